// Process-wide logging: a rolling log file (rolled into numbered backups
// once per start and whenever it reaches its size limit), optionally the
// same lines on standard output, and a global maximum level that can change
// while running. A child process installs a forwarder instead of the file,
// so that one process alone writes the log (and ForwardedLog bounds what
// the child's lines may do to it).
//
// Lines read "<local RFC 3339 time> <LEVEL> <target> - <message>\r\n". The
// target is the name of the function that writes the record, given
// explicitly by the log macros (see log.h). Control characters inside a
// message are escaped, so no outside text can forge a line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "meterlo/result.h"

namespace meterlo::logger {

// From quietest to loudest; a maximum level admits its own and quieter ones.
enum class Level { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// "OFF", "ERROR", "WARN", "INFO", "DEBUG", "TRACE" in any letter case.
std::optional<Level> parse_level(std::string_view name);
// "ERROR", "WARN", ... as written in log lines.
std::string_view level_name(Level level);

struct LoggerSettings {
  LoggerSettings(std::filesystem::path log_file, std::filesystem::path backup_file_pattern)
      : log_file_path(std::move(log_file)), backup_pattern(std::move(backup_file_pattern)) {}

  std::filesystem::path log_file_path;
  std::filesystem::path backup_pattern;  // "{}" stands for the backup's index
  std::string level = "info";
  // Roll at start-up only when the file holds at least this many bytes
  // (UINT64_MAX: never roll, for tools that append to the program's log).
  std::uint64_t startup_roll_min_size = 1;
  // While running, roll before a record that would take the file past this
  // many bytes (UINT64_MAX: never; tools that append to the program's log
  // leave the rolling to it, as two processes shifting the backups at once
  // would lose one). With the default five backups the log folder holds at
  // most six such files.
  std::uint64_t roll_max_size = std::uint64_t{10} << 20;
  std::uint32_t max_backup_files = 5;
  bool enable_stdout = false;
};

class LoggerSetupError {
 public:
  enum class Kind {
    InvalidLevel,
    ZeroMaxBackupFiles,
    BackupPatternNotUtf8,
    StartupPolicy,
    FileAppender,
    Configuration,
    InstallLogger,
  };

  LoggerSetupError(Kind kind, std::string subject = {}, std::string cause = {})
      : kind_(kind), subject_(std::move(subject)), cause_(std::move(cause)) {}

  Kind kind() const { return kind_; }
  // The level text, pattern or path the error is about.
  const std::string& subject() const { return subject_; }
  const std::string& cause() const { return cause_; }
  std::string to_string() const;

 private:
  Kind kind_;
  std::string subject_;
  std::string cause_;
};

// Installs the process-wide logger once; a second call fails with
// InstallLogger. Any thread, but meant for start-up.
meterlo::Result<void, LoggerSetupError> init_logger(const LoggerSettings& settings);

// Receives each admitted record on the thread that wrote it, so it may run
// on several threads at once. `target` and `message` are as written
// (control characters not yet escaped: the file logger that finally writes
// them escapes them) and live only for the call. It must not throw: an
// exception leaving it ends the program.
using RecordForwarder = std::function<void(Level level, std::string_view target, std::string_view message)>;

// Installs, instead of a file, a logger that hands every admitted record to
// `forward` (any thread; a record written while `forward` runs on the same
// thread is dropped, so a forwarder that logs cannot loop). The maximum
// level starts at `level`; enabled(), write() and set_max_log_level() then
// work as with the file logger. Like init_logger it installs once per
// process: a second install of either kind fails with InstallLogger. An
// empty `forward` is refused with Configuration and installs nothing. For
// the windows process, which sends its records to the resident program.
meterlo::Result<void, LoggerSetupError> init_forwarding_logger(RecordForwarder forward, Level level);

// Changes the global maximum level. Any thread, any time, with or without
// an installed logger.
meterlo::Result<void, LoggerSetupError> set_max_log_level(std::string_view level_name);

// The global maximum level (one atomic word).
Level max_level();

// Whether a record of `level` would be written (a logger is installed and
// the level is admitted). Cheap: log macros check it first.
bool enabled(Level level);

// Writes one record. `target` and `message` are plain text, never format
// strings; control characters in them are escaped. Dropped when not enabled.
void write(Level level, std::string_view target, std::string_view message);

}  // namespace meterlo::logger
