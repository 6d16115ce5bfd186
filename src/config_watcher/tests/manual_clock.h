// A debounce clock that a test moves by hand. The debouncer reads it once
// per round of its loop; settle() waits until a whole round has run after
// the call, so every file change and clock move made before it has been
// taken up and every batch then due has been handed over.
#pragma once

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "config_watcher/debounce_clock.h"

namespace meterlo::config_watcher::detail {

class ManualClock final : public DebounceClock {
 public:
  // Each wait of the debouncer lasts at most `longest_wait` of real time
  // (nullopt: as long as the manual time asks), so that its rounds keep
  // coming and see the clock move.
  explicit ManualClock(std::optional<std::chrono::milliseconds> longest_wait = std::chrono::milliseconds(5))
      : longest_wait_(longest_wait) {}

  TimePoint now() override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++rounds_;
    in_round_ = true;
    changed_.notify_all();
    return now_;
  }

  int wait_ms(std::optional<TimePoint> deadline) override {
    std::lock_guard<std::mutex> lock(mutex_);
    in_round_ = false;
    changed_.notify_all();
    if (deadline) {
      last_deadline_ = deadline;
      changed_.notify_all();
    }
    long long wanted = -1;
    if (deadline) {
      wanted = std::max<long long>(0, std::chrono::ceil<std::chrono::milliseconds>(*deadline - now_).count());
      wanted = std::min<long long>(wanted, INT_MAX);
    }
    if (!longest_wait_) return static_cast<int>(wanted);
    const long long cap = longest_wait_->count();
    return static_cast<int>(wanted < 0 ? cap : std::min(wanted, cap));
  }

  TimePoint time() {
    std::lock_guard<std::mutex> lock(mutex_);
    return now_;
  }
  // Moves the time between two rounds (waiting at most 20 s for the round
  // under way to end): a round that read the time before the move would
  // otherwise read file changes made after it with the older time.
  void advance(std::chrono::milliseconds by) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(20), [&] { return !in_round_; });
    now_ += by;
  }

  // Waits (at most 20 s of real time) until two more rounds have begun: the
  // first reads everything that happened before the call, the second
  // begins only after the first has handed over what was due.
  bool settle() {
    std::unique_lock<std::mutex> lock(mutex_);
    const long long target = rounds_ + 2;
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return rounds_ >= target; });
  }

  // Waits (at most 20 s) until the debouncer asked to wait for a pending
  // path, and returns that path's deadline.
  std::optional<TimePoint> wait_for_pending() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(20), [&] { return last_deadline_.has_value(); });
    return last_deadline_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  const std::optional<std::chrono::milliseconds> longest_wait_;
  // Far from the steady clock's epoch, so that no deadline lies before it.
  TimePoint now_ = TimePoint() + std::chrono::hours(24);
  long long rounds_ = 0;
  bool in_round_ = false;  // between the round's reading of the time and its next wait
  std::optional<TimePoint> last_deadline_;
};

}  // namespace meterlo::config_watcher::detail
