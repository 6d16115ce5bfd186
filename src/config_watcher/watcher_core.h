// The watcher's logic with its outside effects (log lines, the global log
// level) behind a small interface, so that it runs and is tested without the
// process logger. config_watcher.h binds it to the real logger.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "config_watcher/config_watcher.h"
#include "config_watcher/debouncer.h"
#include "logger_setup/logger.h"
#include "meterlo/result.h"

namespace meterlo::config_watcher::detail {

// Called from the watcher's thread; implementations must be thread-safe.
class Effects {
 public:
  virtual ~Effects() = default;
  // Writes one record if the current maximum level admits it.
  virtual void log(meterlo::logger::Level level, std::string_view target, std::string_view message) = 0;
  // Sets the global maximum level; the error is the logger's display text.
  virtual meterlo::Result<void, std::string> set_max_log_level(std::string_view level) = 0;
};

// The longest debounce time honoured; larger intervals are cut to it
// (about 31 years, far beyond any process's life).
inline constexpr std::uint64_t kMaxIntervalSecs = 1'000'000'000;

// start() with the given effects and clock; `effects` lives as long as the
// watcher.
meterlo::Result<WatcherHandle, std::string> start_with(const std::filesystem::path& config_path,
                                                       std::uint64_t interval_secs, bool logger_ok,
                                                       std::shared_ptr<Effects> effects,
                                                       std::shared_ptr<DebounceClock> clock = steady_debounce_clock());

// One debounced batch: reads the file and applies it when any event names
// `canonical_path`.
void handle_batch(const EventBatch& batch, const std::filesystem::path& canonical_path, bool logger_ok,
                  Effects& effects);

void apply_config_with(std::string_view text, bool logger_ok, Effects& effects);

}  // namespace meterlo::config_watcher::detail
