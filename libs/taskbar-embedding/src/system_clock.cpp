/*
 * Provides the production Clock: steady_clock time, real sleeps, and named detached threads.
 * system_clock hands out one shared instance, built on first use.
 */
#include <system_error>
#include <thread>
#include <utility>

#include "thread_name.h"
#include "trelmon/clock.h"

namespace trelmon {
namespace {

class SystemClock final : public Clock {
 public:
  TimePoint now() override { return std::chrono::steady_clock::now(); }

  // A real sleep is never cut short, so this always answers true.
  bool sleep_for(std::chrono::milliseconds duration) override {
    std::this_thread::sleep_for(duration);
    return true;
  }

  meterlo::Result<void, std::string> start_thread(std::string name, std::function<void()> body) override {
    try {
      // The name and body are moved into the thread, which names itself before running the body.
      std::thread thread([name = std::move(name), body = std::move(body)] {
        detail::set_current_thread_name(name);
        body();
      });
      // Detached: nothing joins it, so whatever the body captures has to outlive it.
      thread.detach();
    } catch (const std::system_error& e) {
      // std::thread reports a failed start as system_error, and its message becomes the error.
      return meterlo::fail(e.code().message());
    }
    return {};
  }
};

}  // namespace

std::shared_ptr<Clock> system_clock() {
  static const std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
  return clock;
}

}  // namespace trelmon
