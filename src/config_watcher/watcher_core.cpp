/*
 * Starts a config watcher and reacts to its batches. start_with checks the interval, resolves the
 * config path to its canonical form and starts a Debouncer on the folder holding the file, whose
 * callback runs handle_batch with that path. handle_batch keeps only batches that name the file,
 * reads it and passes the text on to apply_config_with, which parses it and sets the log level,
 * reporting every step through Effects. WatcherHandle owns the debouncer.
 */
#include "config_watcher/watcher_core.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <utility>

#include "settings/app_config.h"

namespace meterlo::config_watcher {

WatcherHandle::WatcherHandle(std::unique_ptr<detail::Debouncer> debouncer) : debouncer_(std::move(debouncer)) {}
WatcherHandle::WatcherHandle(WatcherHandle&& other) noexcept = default;
WatcherHandle& WatcherHandle::operator=(WatcherHandle&& other) noexcept = default;
WatcherHandle::~WatcherHandle() = default;

namespace detail {

using meterlo::logger::Level;

meterlo::Result<WatcherHandle, std::string> start_with(const std::filesystem::path& config_path,
                                                       std::uint64_t interval_secs, bool logger_ok,
                                                       std::shared_ptr<Effects> effects,
                                                       std::shared_ptr<DebounceClock> clock) {
  // Checked before the path, so a zero interval is reported even for a missing file.
  if (interval_secs == 0) return meterlo::fail(std::string("Config watcher interval must be greater than zero"));

  std::error_code ec;
  // Follows links and fails for a missing file; the error_code's message is returned as is, e.g.
  // "No such file or directory".
  std::filesystem::path canonical = std::filesystem::canonical(config_path, ec);
  if (ec) return meterlo::fail(ec.message());
  // The root has no folder above it to watch.
  if (!canonical.has_relative_path()) return meterlo::fail(std::string("Config path has no parent directory"));
  // The folder is watched rather than the file, so that a rename over the file is also seen.
  std::filesystem::path folder = canonical.parent_path();

  // Capped before the conversion: UINT64_MAX becomes 1'000'000'000 s, i.e. 10^12 ms, which fits
  // without overflow.
  auto debounce = std::chrono::seconds(std::min(interval_secs, kMaxIntervalSecs));
  auto debouncer = Debouncer::start(
      folder, std::chrono::duration_cast<std::chrono::milliseconds>(debounce),
      [canonical, logger_ok, effects = std::move(effects)](const EventBatch& batch) {
        handle_batch(batch, canonical, logger_ok, *effects);
      },
      std::move(clock));
  if (!debouncer) return meterlo::fail(std::move(debouncer).error());
  return WatcherHandle(std::move(debouncer).value());
}

void handle_batch(const EventBatch& batch, const std::filesystem::path& canonical_path, bool logger_ok,
                  Effects& effects) {
  // A failed batch, such as an overflowed event queue, is logged and nothing is read.
  if (!batch) {
    effects.log(Level::Error, "start", "Config file watch event failed(error: " + batch.error() + ")");
    return;
  }
  // Other files in the folder (settings.json, an editor's temporary copy)
  // are no concern; many events for the file still mean one reading.
  const auto& events = batch.value();
  // Events carry the canonical folder plus a name, so equality with the canonical file path picks
  // out the config file.
  bool names_file =
      std::any_of(events.begin(), events.end(), [&](const FileEvent& e) { return e.path == canonical_path; });
  if (!names_file) return;

  auto text = settings::read_config_file(canonical_path);
  if (!text) {
    effects.log(Level::Error, "start",
                "Failed to read config file(path: " + canonical_path.string() + ", error: " + text.error() + ")");
    return;
  }
  apply_config_with(*text, logger_ok, effects);
}

void apply_config_with(std::string_view text, bool logger_ok, Effects& effects) {
  auto config = settings::parse_app_config(text);
  if (!config) {
    effects.log(Level::Error, "apply_config", "Failed to parse config file(error: " + config.error() + ")");
    return;
  }
  // Only the level can change while running; the rest waits for a restart.
  // The level is set even when unchanged: there is nothing to compare with.
  if (logger_ok) {
    const std::string& level = config->logger.level;
    // The Info line is written after the change, so it shows only if the new level admits Info.
    if (auto set = effects.set_max_log_level(level)) {
      effects.log(Level::Info, "apply_config", "Log level updated(level: " + level + ")");
    } else {
      effects.log(Level::Error, "apply_config", "Failed to update log level(error: " + set.error() + ")");
    }
  }
  // Written even when the level was rejected, since the file itself parsed.
  effects.log(Level::Info, "apply_config", "Config updated successfully");
}

}  // namespace detail
}  // namespace meterlo::config_watcher
