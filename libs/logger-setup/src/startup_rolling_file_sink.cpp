/*
 * Writes log lines to one file through a raw descriptor and rolls that file with a
 * FixedWindowRoller. open creates the folder, opens the file for appending and reads its size. The
 * first record rolls the previous run's file when that size reaches the start-up threshold. Each
 * later record rolls when it would push the known size past the limit. After any roll the
 * descriptor is closed, and the next record reopens the path. Failures are thrown only after the
 * line has been written where possible.
 */
#include "startup_rolling_file_sink.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <spdlog/common.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <limits>
#include <system_error>
#include <utility>

#include "line_format.h"

namespace meterlo::logger {
namespace {

// errno must be read right after the failing call, before anything else can change it.
std::error_code last_error() {
  return {errno, std::generic_category()};
}

// O_CLOEXEC: the program starts browsers and openers, which must not inherit
// the log. Owner-only, as lines may name accounts.
Result<FileDescriptor, std::error_code> open_for_append(const std::filesystem::path& path) {
  int fd = -1;
  // Retried while a signal interrupts the call.
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(last_error());
  return FileDescriptor(fd);
}

std::error_code write_all(int fd, const char* data, std::size_t size) {
  // write may take fewer bytes than asked. For example, 3 of 10 bytes written moves data ahead 3
  // and leaves 7 to write.
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return {};
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  // Stops at UINT64_MAX rather than wrapping. For example, max-1 plus 5 gives max, which is why an
  // unlimited roll_max_size never counts as passed.
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  // The self check keeps self-assignment from closing the descriptor it is about to keep.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::shared_ptr<StartupRollingFileSink>, std::string> StartupRollingFileSink::open(std::filesystem::path path,
                                                                                          FixedWindowRoller roller,
                                                                                          std::uint64_t roll_min_size,
                                                                                          std::uint64_t roll_max_size) {
  const std::filesystem::path folder = path.parent_path();
  // A bare file name has an empty parent, so no folder is created.
  if (!folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail(ec.message());
  }

  auto file = open_for_append(path);
  if (!file) return fail(file.error().message());

  struct stat info {};
  // The size found here becomes size_at_open_, which decides the start-up roll.
  if (::fstat(file->get(), &info) != 0) return fail(last_error().message());

  return std::make_shared<StartupRollingFileSink>(std::move(path), std::move(*file),
                                                  static_cast<std::uint64_t>(info.st_size), std::move(roller),
                                                  roll_min_size, roll_max_size);
}

StartupRollingFileSink::StartupRollingFileSink(std::filesystem::path path, FileDescriptor file,
                                               std::uint64_t size_at_open, FixedWindowRoller roller,
                                               std::uint64_t roll_min_size, std::uint64_t roll_max_size)
    : spdlog::sinks::base_sink<std::mutex>(std::make_unique<LineFormatter>()),
      path_(std::move(path)),
      file_(std::move(file)),
      size_at_open_(size_at_open),
      roller_(std::move(roller)),
      roll_min_size_(roll_min_size),
      roll_max_size_(roll_max_size),
      size_(size_at_open) {}

std::string StartupRollingFileSink::roll() {
  // Closed first so the copy fallback sees the whole file; reopened below
  // whatever happens: a new file after a move, the old one after a failure.
  file_ = FileDescriptor();
  auto rolled = roller_.roll(path_);
  if (!rolled) {
    // After a failure the roll waits until the file has grown by one more limit. For example, size
    // 12 MB with a 5 MB limit retries only from 17 MB.
    retry_roll_above_ = saturating_add(size_, roll_max_size_);
    return fmt::format("failed to roll log file {}: {}", path_.native(), rolled.error());
  }
  // After a successful roll the path holds no file, so the next reopen starts an empty one.
  size_ = 0;
  retry_roll_above_ = 0;
  return {};
}

bool StartupRollingFileSink::over_limit(std::size_t line_size) {
  const auto past = [&] {
    // An empty file is never rolled. A single line larger than the limit is still written to it.
    return size_ > 0 && size_ >= retry_roll_above_ && saturating_add(size_, line_size) > roll_max_size_;
  };
  if (!past()) return false;
  struct stat info {};
  // If the descriptor is closed or fstat fails, the last known size stands and the second check
  // repeats the first.
  if (file_ && ::fstat(file_.get(), &info) == 0) size_ = static_cast<std::uint64_t>(info.st_size);
  return past();
}

void StartupRollingFileSink::sink_it_(const spdlog::details::log_msg& msg) {
  spdlog::memory_buf_t line;
  // The line is formatted first because its size decides the size roll.
  formatter_->format(msg, line);

  std::string roll_failure;
  if (!first_record_handled_) {
    first_record_handled_ = true;
    // The start-up roll happens at most once. With roll_min_size 0 it happens even for an empty
    // file.
    if (size_at_open_ >= roll_min_size_) roll_failure = roll();
  }
  // The size check is skipped when the start-up roll failed. After a successful one, size_ is 0,
  // so it cannot pass.
  if (roll_failure.empty() && over_limit(line.size())) roll_failure = roll();

  if (!file_) {
    // After a roll, or when reopening failed before: try again for every
    // record rather than give up on the log for the rest of the run.
    auto reopened = open_for_append(path_);
    if (!reopened) {
      std::string failure = fmt::format("failed to open log file {}: {}", path_.native(), reopened.error().message());
      if (!roll_failure.empty()) failure = roll_failure + "; " + failure;
      // A roll failure is joined ahead of the open failure, so one exception carries both causes.
      throw spdlog::spdlog_ex(failure);
    }
    file_ = std::move(*reopened);
  }

  if (const std::error_code ec = write_all(file_.get(), line.data(), line.size())) {
    throw spdlog::spdlog_ex(fmt::format("failed to write log file {}: {}", path_.native(), ec.message()));
  }
  size_ += line.size();
  // The roll failure is thrown only after the record has been written, so the line is not lost.
  if (!roll_failure.empty()) throw spdlog::spdlog_ex(roll_failure);
}

}  // namespace meterlo::logger
