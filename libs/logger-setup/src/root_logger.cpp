/*
 * Builds the program's root logger from LoggerSettings and sends records straight to its sinks.
 * build_logger_configuration checks the settings in a fixed order (backup count, level, backup
 * pattern, roller) before it touches the file system, then opens the rolling log file and, when
 * asked, a stdout sink. Each Appender pairs a name with a sink. RootLogger passes the sinks to
 * spdlog and keeps the names for appender_names(). log_record turns a Level into spdlog's level
 * and hands the record to every sink.
 */
#include "root_logger.h"

#include <spdlog/common.h>
#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <utility>

#include "fixed_window_roller.h"
#include "line_format.h"
#include "meterlo/utf8.h"
#include "startup_rolling_file_sink.h"

namespace meterlo::logger {
namespace {

std::vector<spdlog::sink_ptr> sinks_of(const std::vector<Appender>& appenders) {
  std::vector<spdlog::sink_ptr> sinks;
  sinks.reserve(appenders.size());
  for (const Appender& appender : appenders) sinks.push_back(appender.sink);
  return sinks;
}

std::vector<std::string> names_of(const std::vector<Appender>& appenders) {
  std::vector<std::string> names;
  names.reserve(appenders.size());
  for (const Appender& appender : appenders) names.push_back(appender.name);
  return names;
}

// The return after the switch covers values outside the listed enumerators, which map to off.
spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::Off:
      return spdlog::level::off;
    case Level::Error:
      return spdlog::level::err;
    case Level::Warn:
      return spdlog::level::warn;
    case Level::Info:
      return spdlog::level::info;
    case Level::Debug:
      return spdlog::level::debug;
    case Level::Trace:
      return spdlog::level::trace;
  }
  return spdlog::level::off;
}

// Path texts in error messages: the bytes as they are when they are UTF-8.
std::string display(const std::filesystem::path& path) {
  return to_valid_utf8(path.native());
}

}  // namespace

// Delegates to the private constructor with two parallel lists, so the sinks and names share an
// order, with the file appender first.
RootLogger::RootLogger(std::vector<Appender> appenders) : RootLogger(sinks_of(appenders), names_of(appenders)) {}

RootLogger::RootLogger(const std::vector<spdlog::sink_ptr>& sinks, std::vector<std::string> appender_names)
    : spdlog::logger("zq_logger", sinks.begin(), sinks.end()), appender_names_(std::move(appender_names)) {
  set_level(spdlog::level::trace);
  flush_on(spdlog::level::off);  // both sinks write each line through at once
}

void RootLogger::log_record(Level level, std::string_view target, std::string_view message) {
  if (level == Level::Off) return;
  // The record carries no source location, and its time is taken here.
  const spdlog::details::log_msg record(spdlog::source_loc{}, target, to_spdlog(level), message);
  // Passing log_enabled true goes past spdlog's own level check. The global maximum level has
  // already filtered the record.
  log_it_(record, /*log_enabled=*/true, /*traceback_enabled=*/false);
}

Result<LoggerConfiguration, LoggerSetupError> build_logger_configuration(const LoggerSettings& settings) {
  using Kind = LoggerSetupError::Kind;

  // A window of no backups is refused before anything else, even before the level text is read.
  if (settings.max_backup_files == 0) return fail(LoggerSetupError(Kind::ZeroMaxBackupFiles));

  const std::optional<Level> level = parse_level(settings.level);
  if (!level) return fail(LoggerSetupError(Kind::InvalidLevel, settings.level));

  // The backup pattern is checked as raw bytes because FixedWindowRoller::create takes it as text.
  const std::string& pattern = settings.backup_pattern.native();
  if (!is_valid_utf8(pattern)) return fail(LoggerSetupError(Kind::BackupPatternNotUtf8, display(pattern)));

  auto roller = FixedWindowRoller::create(pattern, settings.max_backup_files);
  if (!roller) return fail(LoggerSetupError(Kind::StartupPolicy, pattern, roller.error()));

  // The file is opened only after every check has passed. Creating its folder is the first change
  // this function makes on disk.
  auto file_sink = StartupRollingFileSink::open(settings.log_file_path, std::move(*roller),
                                                settings.startup_roll_min_size, settings.roll_max_size);
  if (!file_sink) {
    return fail(LoggerSetupError(Kind::FileAppender, display(settings.log_file_path), file_sink.error()));
  }

  // Building the appenders and the logger can throw spdlog_ex. That exception becomes a
  // Configuration error rather than leaving this function.
  try {
    std::vector<Appender> appenders;
    appenders.push_back(Appender{std::string(kFileAppenderName), std::move(*file_sink)});
    if (settings.enable_stdout) {
      auto console = std::make_shared<spdlog::sinks::stdout_sink_mt>();
      console->set_formatter(std::make_unique<LineFormatter>());
      appenders.push_back(Appender{std::string(kStdoutAppenderName), std::move(console)});
    }
    return LoggerConfiguration{std::make_unique<RootLogger>(std::move(appenders)), *level};
  } catch (const spdlog::spdlog_ex& error) {
    return fail(LoggerSetupError(Kind::Configuration, {}, error.what()));
  }
}

}  // namespace meterlo::logger
