// The log file appender: appends to the log file, rolls the previous run's
// file into the backups once, just before the first record, and rolls again
// whenever a record would take the file past its size limit, so a run that
// logs a lot keeps at most the backups and one file of that size.
//
// spdlog's rotating_file_sink does not fit: it rolls in its constructor,
// numbers backups from 1 (ours are Meterlo.0.log up, newest first), and
// truncates the live log when a rename fails.
#pragma once

#include <spdlog/sinks/base_sink.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <string>

#include "fixed_window_roller.h"
#include "meterlo/result.h"

namespace meterlo::logger {

// Owns a file descriptor.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor();

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

class StartupRollingFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Creates the file's folder with all missing parents and opens the file
  // for appending, creating it when missing. Fails with the file system's
  // cause text.
  // `roll_min_size`: the start-up roll's threshold; `roll_max_size`: the
  // size the file may not grow past while running (UINT64_MAX: no limit).
  static Result<std::shared_ptr<StartupRollingFileSink>, std::string> open(
      std::filesystem::path path, FixedWindowRoller roller, std::uint64_t roll_min_size,
      std::uint64_t roll_max_size = std::numeric_limits<std::uint64_t>::max());

  StartupRollingFileSink(std::filesystem::path path, FileDescriptor file, std::uint64_t size_at_open,
                         FixedWindowRoller roller, std::uint64_t roll_min_size, std::uint64_t roll_max_size);

  const std::filesystem::path& path() const { return path_; }

 protected:
  // Errors thrown here (a failed roll or write) end in spdlog's error
  // handler; they never reach the code that logs.
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override {}  // every line is written straight to the file

 private:
  // The cause text when the roll failed; the record is written anyway.
  std::string roll();
  // Whether writing `line_size` more bytes would take the file past its
  // limit; asks the file system for the size before it says yes, as
  // another process (meterlo-invoke) may append to the file too.
  bool over_limit(std::size_t line_size);

  const std::filesystem::path path_;
  FileDescriptor file_;
  const std::uint64_t size_at_open_;
  const FixedWindowRoller roller_;
  const std::uint64_t roll_min_size_;
  const std::uint64_t roll_max_size_;
  bool first_record_handled_ = false;
  // The file's size as far as this sink knows (what it found and wrote).
  std::uint64_t size_ = 0;
  // A failed size roll is tried again only once the file has grown by
  // another limit's worth, not at every record.
  std::uint64_t retry_roll_above_ = 0;
};

}  // namespace meterlo::logger
