// The application configuration "app-config.yaml": logging, watcher and
// windows-process options, read once at start-up (and again by the configuration watcher,
// which applies only the log level while running).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "meterlo/result.h"

namespace meterlo::settings {

struct LoggerConfig {
  // Maximum log level. Any text is kept here; the logger decides whether it
  // names a level.
  std::string level = "info";
  // Rolled log files to keep. 0 passes here and is refused by the logger.
  std::uint32_t max_backup_files = 5;
  // Also write log lines to standard output.
  bool enable_stdout = true;

  bool operator==(const LoggerConfig&) const = default;
};

struct WatcherConfig {
  // Debounce time of the configuration watcher. 0 passes here and is
  // refused by the watcher.
  std::uint64_t interval_secs = 60;
  // Start the configuration watcher at start-up.
  bool enabled = true;

  bool operator==(const WatcherConfig&) const = default;
};

// The longest grace period accepted, one day: a larger value is refused as
// out of range.
inline constexpr std::uint64_t kMaxWindowsGraceSecs = 86400;

struct WindowsConfig {
  // Seconds the windows process stays after its last window hid; it ends
  // then, and the next window to show starts it again. 0 ends it as soon as
  // no window shows.
  std::uint64_t grace_secs = 60;

  bool operator==(const WindowsConfig&) const = default;
};

struct AppConfig {
  LoggerConfig logger;
  WatcherConfig watcher;
  WindowsConfig windows;

  bool operator==(const AppConfig&) const = default;
};

// The commented file written on first start; its values equal the defaults.
extern const std::string_view kAppConfigTemplate;

// Reads exactly one YAML document into an AppConfig. Every key is optional,
// a section that is empty or null takes its defaults, unknown keys are
// ignored. Refused: no document or more than one, a key given twice in one
// section, and values of the wrong type (booleans are only true/false,
// integers must be whole, non-negative and in range, grace_secs at most
// kMaxWindowsGraceSecs). The error names the
// problem and its line and column, never the text that was read.
meterlo::Result<AppConfig, std::string> parse_app_config(std::string_view yaml);

// Reads a whole file as UTF-8 text. The error is the system's text (or says
// the bytes are not UTF-8).
meterlo::Result<std::string, std::string> read_config_file(const std::filesystem::path& path);

// Start-up: writes the template to app_config_path() when the file is
// missing, then reads and parses it. Never fails: any problem is printed on
// standard error (the logger does not exist yet) and gives the defaults.
// An existing file is never rewritten.
AppConfig load_or_create_app_config();

// The same for a given file path.
AppConfig load_or_create_app_config(const std::filesystem::path& path);

// One line of what loading the file found: the file that was loaded, or a
// problem (the defaults were taken, or the template could not be written).
struct AppConfigNote {
  enum class Kind { loaded, problem };
  Kind kind;
  // "Config loaded(path: …)", "Failed to parse config file(error: …)", …
  std::string text;
};

// The same, with its lines added to `notes` instead of printed, for a
// caller that passes them on once its log exists (meterlo-invoke, whose
// standard streams belong to its answers and events).
AppConfig load_or_create_app_config(const std::filesystem::path& path, std::vector<AppConfigNote>& notes);

}  // namespace meterlo::settings
