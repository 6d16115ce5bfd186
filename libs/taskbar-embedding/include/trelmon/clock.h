// Time and the threads that wait on it. The library and the taskbar widget
// host sleep, read the monotonic time and start their detached threads only
// through a Clock, so that tests drive time by hand (FakeClock).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "meterlo/result.h"

namespace trelmon {

class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;

  // The monotonic time. Any thread.
  virtual TimePoint now() = 0;
  // Sleeps on the calling thread. False when the clock is shutting down (only
  // a test clock does that): the caller then ends without acting.
  virtual bool sleep_for(std::chrono::milliseconds duration) = 0;
  // Starts a thread named `name` that runs `body` and is never joined. The
  // system's error text when no thread can be started. Any thread.
  virtual meterlo::Result<void, std::string> start_thread(std::string name, std::function<void()> body) = 0;
};

// The steady clock and real threads, shared by the whole process.
std::shared_ptr<Clock> system_clock();

}  // namespace trelmon
