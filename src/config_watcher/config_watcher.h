// Watches app-config.yaml while the program runs and applies the one option
// that can change live, the maximum log level. Everything else in the file
// takes effect at the next start.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "meterlo/result.h"

namespace meterlo::config_watcher {

namespace detail {
class Debouncer;
}

// A running watcher, as start() returns it. Move-only; dropping it stops the
// watcher's thread promptly, also while it waits out a debounce interval
// (a change being handled is finished first).
class WatcherHandle {
 public:
  WatcherHandle(WatcherHandle&& other) noexcept;
  WatcherHandle& operator=(WatcherHandle&& other) noexcept;
  WatcherHandle(const WatcherHandle&) = delete;
  WatcherHandle& operator=(const WatcherHandle&) = delete;
  ~WatcherHandle();

  // For start(): takes over a running debouncer.
  explicit WatcherHandle(std::unique_ptr<detail::Debouncer> debouncer);

 private:
  std::unique_ptr<detail::Debouncer> debouncer_;
};

// Watches the folder of `config_path` (resolved to its canonical path, so
// the file must exist). Once no change to the file has arrived for
// `interval_secs`, the watcher's own thread reads and parses the file again
// and, when `logger_ok` (the logger was installed), sets the maximum log
// level from it. Every step's outcome is logged; a failure keeps the
// current level and the watcher keeps running.
//
// Errors: "Config watcher interval must be greater than zero", the file
// system's text when the path cannot be resolved, "Config path has no parent
// directory", or the notification service's text.
meterlo::Result<WatcherHandle, std::string> start(const std::filesystem::path& config_path, std::uint64_t interval_secs,
                                                  bool logger_ok);

// Parses `text` as app-config.yaml and applies its log level when
// `logger_ok`; logs the outcome. Any thread.
void apply_config(std::string_view text, bool logger_ok);

}  // namespace meterlo::config_watcher
