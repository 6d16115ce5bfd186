// The lines another process of the program hands this one for its log: the
// windows process's, which the resident writes (the windows process installs
// init_forwarding_logger). That process runs web pages and is not trusted
// to write the log as it likes, so each of its lines:
//   - is marked as its own: the writer's name it gave follows the source's
//     name and a colon ("windows:WindowsShell::show"), so it can never pass
//     for a line of this process (its level stays the one it gave: its
//     errors are still errors, marked as its);
//   - is cut to a bounded size, as written (escaped), with a note of how
//     long it was;
//   - counts against a rate: past the limit within one second the lines are
//     dropped and counted, and the count is written as one line when the
//     next line comes after that second, or when this object goes (the
//     process ended).
// Lines the log's level does not admit are neither written nor counted.
//
// Threads: write() from one thread at a time (the resident's GTK thread);
// the destructor on any.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "logger_setup/logger.h"

namespace meterlo::logger {

class ForwardedLog {
 public:
  using Clock = std::chrono::steady_clock;

  struct Limits {
    // Bytes of the writer's name and of the message, once escaped.
    std::size_t max_target_bytes = 256;
    std::size_t max_message_bytes = 8 * 1024;
    std::uint32_t lines_per_second = 200;
  };

  // Where the lines go; empty functions: this process's log (enabled() and
  // write() of logger.h). Tests pass their own.
  struct Destination {
    std::function<bool(Level level)> admits;
    std::function<void(Level level, std::string_view target, std::string_view message)> write;
  };

  // `source` names the other process in its lines' writer names and in the
  // count of dropped lines ("windows"). The default limits, into this
  // process's log.
  explicit ForwardedLog(std::string source);
  ForwardedLog(std::string source, Limits limits, Destination destination);
  // Writes the count of lines dropped since the last one written, if any.
  ~ForwardedLog();
  ForwardedLog(const ForwardedLog&) = delete;
  ForwardedLog& operator=(const ForwardedLog&) = delete;

  // One line of the other process, as it sent it (control characters not
  // yet escaped); `now`: when it arrived.
  void write(Level level, std::string_view target, std::string_view message, Clock::time_point now = Clock::now());

 private:
  void write_dropped_count();

  std::string source_;
  Limits limits_;
  Destination destination_;
  bool counting_ = false;  // a second of lines has begun
  Clock::time_point second_start_{};
  std::uint32_t written_this_second_ = 0;
  std::uint64_t dropped_ = 0;
};

}  // namespace meterlo::logger
