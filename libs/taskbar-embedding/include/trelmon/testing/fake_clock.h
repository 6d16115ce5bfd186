// A clock that moves only when a test says so, for the library's and the
// taskbar widget host's tests. Threads started through it are real threads;
// their sleeps end when the test has advanced the time past their wake-up
// time. Waits for other threads are bounded in real time, so a fault reads
// as a failed check, not a hang.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "trelmon/clock.h"

namespace trelmon::testing {

inline constexpr std::chrono::milliseconds kWaitBound{10000};

class FakeClock final : public Clock {
 public:
  FakeClock();
  // Ends every sleep (sleep_for answers false) and waits for the threads
  // started here; aborts when one does not end within kWaitBound.
  ~FakeClock() override;
  FakeClock(const FakeClock&) = delete;
  FakeClock& operator=(const FakeClock&) = delete;

  TimePoint now() override;
  bool sleep_for(std::chrono::milliseconds duration) override;
  meterlo::Result<void, std::string> start_thread(std::string name, std::function<void()> body) override;

  // Moves the time on, wakes the sleepers that are due and waits until each
  // of them has gone back to sleep or ended, so that what they do on waking
  // is done when this returns. Aborts when one has not within kWaitBound.
  void advance(std::chrono::milliseconds duration);
  // Waits until exactly `count` threads sleep with their wake-up time still
  // ahead (so a thread woken by advance has gone back to sleep or on).
  bool wait_for_sleepers(std::size_t count, std::chrono::milliseconds bound = kWaitBound);
  // Waits until no thread named `name` runs.
  bool wait_for_threads_done(std::string_view name, std::chrono::milliseconds bound = kWaitBound);
  // How many threads named `name` run now.
  std::size_t threads_running(std::string_view name);
  // How many threads named `name` were started.
  std::size_t threads_started(std::string_view name);
  // Starting threads named `name` fails with `error` from now on; an empty
  // error lets them start again.
  void fail_thread_start(std::string name, std::string error);

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace trelmon::testing
