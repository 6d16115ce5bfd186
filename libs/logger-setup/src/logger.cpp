#include "logger_setup/logger.h"

#include <array>
#include <atomic>
#include <memory>
#include <utility>

#include "installed_logger.h"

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

// Set while this thread runs a forwarder: whatever it logs meanwhile is
// dropped rather than forwarded into itself.
thread_local bool t_forwarding = false;

class ForwardingLogger final : public detail::InstalledLogger {
 public:
  explicit ForwardingLogger(RecordForwarder forward) : forward_(std::move(forward)) {}
  void log_record(Level level, std::string_view target, std::string_view message) override {
    if (t_forwarding) return;
    t_forwarding = true;
    call(level, target, message);
    t_forwarding = false;
  }

 private:
  // noexcept: a forwarder that throws ends the program here, before the
  // exception can unwind through a log call in a C callback.
  void call(Level level, std::string_view target, std::string_view message) noexcept {
    forward_(level, target, message);
  }

  RecordForwarder forward_;
};

// Until a logger is installed nothing is written, whatever the level says.
std::atomic<Level> g_max_level{Level::Off};
// Set once and never cleared: the installed logger lives as long as the
// process, so log calls from any thread, even late at exit, find it alive.
std::atomic<detail::InstalledLogger*> g_installed{nullptr};

static_assert(std::atomic<Level>::is_always_lock_free);

}  // namespace

namespace detail {

Result<void, LoggerSetupError> install(std::unique_ptr<InstalledLogger> logger, Level level) {
  InstalledLogger* expected = nullptr;
  if (!g_installed.compare_exchange_strong(expected, logger.get(), std::memory_order_acq_rel)) {
    return fail(LoggerSetupError(LoggerSetupError::Kind::InstallLogger, {},
                                 "attempted to set a logger after the logging system was already initialized"));
  }
  // Owned by g_installed from here on, for the rest of the process.
  static_cast<void>(logger.release());
  g_max_level.store(level, std::memory_order_relaxed);
  return {};
}

}  // namespace detail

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

Result<void, LoggerSetupError> init_forwarding_logger(RecordForwarder forward, Level level) {
  if (!forward) return fail(LoggerSetupError(LoggerSetupError::Kind::Configuration, {}, "no record forwarder"));
  return detail::install(std::make_unique<ForwardingLogger>(std::move(forward)), level);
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
  return level != Level::Off && level <= max_level() && g_installed.load(std::memory_order_acquire) != nullptr;
}

void write(Level level, std::string_view target, std::string_view message) {
  if (level == Level::Off || level > max_level()) return;
  detail::InstalledLogger* logger = g_installed.load(std::memory_order_acquire);
  if (logger == nullptr) return;
  logger->log_record(level, target, message);
}

}  // namespace meterlo::logger
