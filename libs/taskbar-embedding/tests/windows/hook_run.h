// Runs one hook source's run() on a thread of its own, as the library's
// callers do, and waits, with a bound, for it to report and to return.
// The waits pump the calling thread's messages (call them on the thread of
// the test's windows): a window of the test that is sent a message, say by
// the taskbar it is embedded in, must not keep the sender waiting.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "test_window.h"

namespace trelmon::wintest {

class HookThread {
 public:
  // `body` gets a callback to report the run id (0: the hook failed);
  // `stop` ends a run that is still going when the object goes.
  // `name` starts the progress lines about the thread ("mouse hook").
  HookThread(std::string name, std::function<void(const std::function<void(std::uint32_t)>&)> body,
             std::function<void(std::uint32_t)> stop)
      : name_(std::move(name)), stop_(std::move(stop)) {
    thread_ = std::thread([this, body = std::move(body)] {
      body([this](std::uint32_t id) {
        std::lock_guard<std::mutex> lock(mutex_);
        id_ = id;
      });
      std::lock_guard<std::mutex> lock(mutex_);
      returned_ = true;
    });
  }
  ~HookThread() {
    std::optional<std::uint32_t> running;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!returned_ && id_.value_or(0) != 0) running = id_;
    }
    if (running) {
      // A test that ended early.
      step(name_ + ": stopping the hook thread the test left running");
      stop_(*running);
    }
    // A run that never returns must not hang the tests: it is left behind.
    if (wait_returned()) {
      thread_.join();
    } else {
      step(name_ + ": the hook thread did not return " + within_bound() + "; left behind");
      thread_.detach();
    }
  }
  HookThread(const HookThread&) = delete;
  HookThread& operator=(const HookThread&) = delete;

  // The reported run id; nullopt when none came within the bound.
  std::optional<std::uint32_t> wait_ready(std::chrono::milliseconds bound = kStepBound) {
    pump_until(
        [&] {
          std::lock_guard<std::mutex> lock(mutex_);
          return id_.has_value() || returned_;
        },
        bound);
    std::lock_guard<std::mutex> lock(mutex_);
    return id_;
  }
  bool wait_returned(std::chrono::milliseconds bound = kStepBound) {
    return pump_until([&] { return returned(); }, bound);
  }
  bool returned() {
    std::lock_guard<std::mutex> lock(mutex_);
    return returned_;
  }

 private:
  const std::string name_;
  std::function<void(std::uint32_t)> stop_;
  std::mutex mutex_;
  std::optional<std::uint32_t> id_;
  bool returned_ = false;
  std::thread thread_;  // last: starts after the members it uses
};

}  // namespace trelmon::wintest
