#include "logger_setup/logger.h"

#include <array>
#include <atomic>
#include <memory>
#include <utility>

#include "root_logger.h"

namespace meterlo::logger {
namespace {

constexpr std::array<std::pair<std::string_view, Level>, 6> kLevelNames{{
    {"OFF", Level::Off},
    {"ERROR", Level::Error},
    {"WARN", Level::Warn},
    {"INFO", Level::Info},
    {"DEBUG", Level::Debug},
    {"TRACE", Level::Trace},
}};

bool equals_ignoring_ascii_case(std::string_view text, std::string_view upper) {
  if (text.size() != upper.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != upper[i]) return false;
  }
  return true;
}

// Until init_logger runs nothing is written, whatever the level says.
std::atomic<Level> g_max_level{Level::Off};
// Set once and never cleared: the installed logger lives as long as the
// process, so log calls from any thread, even late at exit, find it alive.
std::atomic<RootLogger*> g_root{nullptr};

static_assert(std::atomic<Level>::is_always_lock_free);

}  // namespace

std::optional<Level> parse_level(std::string_view name) {
  for (const auto& [text, level] : kLevelNames) {
    if (equals_ignoring_ascii_case(name, text)) return level;
  }
  return std::nullopt;
}

std::string_view level_name(Level level) {
  for (const auto& [text, candidate] : kLevelNames) {
    if (candidate == level) return text;
  }
  return "OFF";
}

std::string LoggerSetupError::to_string() const {
  switch (kind_) {
    case Kind::InvalidLevel:
      return "invalid log level `" + subject_ +
             "`: attempted to convert a string that doesn't match an existing log level";
    case Kind::ZeroMaxBackupFiles:
      return "max_backup_files must be greater than zero";
    case Kind::BackupPatternNotUtf8:
      return "backup pattern path is not valid UTF-8: " + subject_;
    case Kind::StartupPolicy:
      return "failed to build startup backup policy for " + subject_ + ": " + cause_;
    case Kind::FileAppender:
      return "failed to build file appender for " + subject_ + ": " + cause_;
    case Kind::Configuration:
      return "failed to build logger configuration: " + cause_;
    case Kind::InstallLogger:
      return "failed to install global logger: " + cause_;
  }
  return {};
}

Result<void, LoggerSetupError> init_logger(const LoggerSettings& settings) {
  auto configuration = build_logger_configuration(settings);
  if (!configuration) return fail(std::move(configuration).error());

  RootLogger* expected = nullptr;
  if (!g_root.compare_exchange_strong(expected, configuration->root.get(), std::memory_order_acq_rel)) {
    return fail(LoggerSetupError(LoggerSetupError::Kind::InstallLogger, {},
                                 "attempted to set a logger after the logging system was already initialized"));
  }
  // Owned by g_root from here on, for the rest of the process.
  static_cast<void>(configuration->root.release());
  g_max_level.store(configuration->level, std::memory_order_relaxed);
  return {};
}

Result<void, LoggerSetupError> set_max_log_level(std::string_view level_name) {
  const std::optional<Level> level = parse_level(level_name);
  if (!level) return fail(LoggerSetupError(LoggerSetupError::Kind::InvalidLevel, std::string(level_name)));
  g_max_level.store(*level, std::memory_order_relaxed);
  return {};
}

Level max_level() {
  return g_max_level.load(std::memory_order_relaxed);
}

bool enabled(Level level) {
  return level != Level::Off && level <= max_level() && g_root.load(std::memory_order_acquire) != nullptr;
}

void write(Level level, std::string_view target, std::string_view message) {
  if (level == Level::Off || level > max_level()) return;
  RootLogger* root = g_root.load(std::memory_order_acquire);
  if (root == nullptr) return;
  root->log_record(level, target, message);
}

}  // namespace meterlo::logger
