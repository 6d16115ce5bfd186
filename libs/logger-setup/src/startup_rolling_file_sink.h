// The log file appender: appends to one file for the whole run and rolls the
// previous run's file into the backups once, just before the first record.
//
// spdlog's rotating_file_sink does not fit: it rolls in its constructor and
// by size, numbers backups from 1, and truncates the live log when a rename
// fails.
#pragma once

#include <spdlog/sinks/base_sink.h>

#include <cstdint>
#include <filesystem>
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
  static Result<std::shared_ptr<StartupRollingFileSink>, std::string> open(std::filesystem::path path,
                                                                           FixedWindowRoller roller,
                                                                           std::uint64_t roll_min_size);

  StartupRollingFileSink(std::filesystem::path path, FileDescriptor file, std::uint64_t size_at_open,
                         FixedWindowRoller roller, std::uint64_t roll_min_size);

  const std::filesystem::path& path() const { return path_; }

 protected:
  // Errors thrown here (a failed roll or write) end in spdlog's error
  // handler; they never reach the code that logs.
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override {}  // every line is written straight to the file

 private:
  // The cause text when the roll failed; the record is written anyway.
  std::string roll();

  const std::filesystem::path path_;
  FileDescriptor file_;
  const std::uint64_t size_at_open_;
  const FixedWindowRoller roller_;
  const std::uint64_t roll_min_size_;
  bool first_record_handled_ = false;
};

}  // namespace meterlo::logger
