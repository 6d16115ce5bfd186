// Runs one hook source's run() on a thread of its own, as the library's
// callers do, and waits, with a bound, for it to report and to return.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace trelmon::wintest {

class HookThread {
 public:
  // `body` gets a callback to report the run id (0: the hook failed);
  // `stop` ends a run that is still going when the object goes.
  HookThread(std::function<void(const std::function<void(std::uint32_t)>&)> body,
             std::function<void(std::uint32_t)> stop)
      : stop_(std::move(stop)) {
    thread_ = std::thread([this, body = std::move(body)] {
      body([this](std::uint32_t id) {
        std::lock_guard<std::mutex> lock(mutex_);
        id_ = id;
        changed_.notify_all();
      });
      std::lock_guard<std::mutex> lock(mutex_);
      returned_ = true;
      changed_.notify_all();
    });
  }
  ~HookThread() {
    std::optional<std::uint32_t> running;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!returned_ && id_.value_or(0) != 0) running = id_;
    }
    if (running) stop_(*running);  // a test that ended early
    // A run that never returns must not hang the tests: it is left behind.
    if (wait_returned()) {
      thread_.join();
    } else {
      thread_.detach();
    }
  }
  HookThread(const HookThread&) = delete;
  HookThread& operator=(const HookThread&) = delete;

  // The reported run id; nullopt when none came within the bound.
  std::optional<std::uint32_t> wait_ready(std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, bound, [&] { return id_.has_value() || returned_; });
    return id_;
  }
  bool wait_returned(std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, bound, [&] { return returned_; });
  }
  bool returned() {
    std::lock_guard<std::mutex> lock(mutex_);
    return returned_;
  }

 private:
  std::function<void(std::uint32_t)> stop_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::uint32_t> id_;
  bool returned_ = false;
  std::thread thread_;  // last: starts after the members it uses
};

}  // namespace trelmon::wintest
