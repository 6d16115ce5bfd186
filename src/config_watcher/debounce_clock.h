// The debouncer's sense of time, behind a small interface: the steady clock
// in the program; tests move a manual clock by hand, so that quiet times do
// not race a busy machine. Internal to the configuration watcher.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

namespace meterlo::config_watcher::detail {

class DebounceClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~DebounceClock() = default;
  // The current time. The debouncer reads it once per round of its loop,
  // before that round reads its events. Called on the debouncer's thread.
  virtual TimePoint now() = 0;
  // How long the debouncer may wait for events, in milliseconds, when the
  // earliest pending path is due at `deadline` (nullopt: nothing pending).
  // -1 waits for the next event. Called on the debouncer's thread.
  virtual int wait_ms(std::optional<TimePoint> deadline) = 0;
};

// std::chrono::steady_clock, waiting exactly until the deadline (rounded up
// to whole milliseconds, at most INT_MAX).
std::shared_ptr<DebounceClock> steady_debounce_clock();

}  // namespace meterlo::config_watcher::detail
