// Waiting on a condition in tests, never on a fixed sleep.
#pragma once

#include <chrono>
#include <thread>

namespace meterlo::testing {

// Polls `done` every 10 ms until it is true or `bound` has passed; whether it became true.
template <class F>
bool poll_until(F&& done, std::chrono::seconds bound = std::chrono::seconds(30)) {
  const auto give_up = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace meterlo::testing
