// A fake relay on 127.0.0.1 for the sender tests, and the process's logger
// writing into a folder of its own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>

#include "fake_server.h"
#include "meterlo/endpoints_testing.h"

namespace meterlo::relay::testing {

// Holds handlers until released (or until a generous bound passes, so a
// failing test cannot hang).
class Gate {
 public:
  void wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    released_cv_.wait_for(lock, std::chrono::seconds(10), [this] { return released_; });
  }
  bool released() {
    std::lock_guard<std::mutex> lock(mutex_);
    return released_;
  }
  void release() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      released_ = true;
    }
    released_cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_cv_;
  bool released_ = false;
};

// Points the relay endpoint at a fresh fake server for the test's lifetime.
class FakeRelay {
 public:
  FakeRelay() { meterlo::endpoints::testing::set_base_url(meterlo::endpoints::Endpoint::relay, server.base_url()); }
  ~FakeRelay() {
    gate.release();  // before the server stops and waits for its handlers
    // Any address that refuses connections, so no later test reaches this one.
    meterlo::endpoints::testing::set_base_url(meterlo::endpoints::Endpoint::relay, "http://127.0.0.1:1");
  }

  Gate gate;  // outlives the server, whose handlers may wait on it
  meterlo::testing::FakeServer server;
};

}  // namespace meterlo::relay::testing
