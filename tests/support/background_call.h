// A blocking call run on a thread of its own, so that a test waits for it
// with a bound. With std::async, a test that returns early (a failed ASSERT)
// while the call still blocks hangs in the future's destructor until
// CTest's time-out, and the failure shows no message.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>
#include <type_traits>
#include <utility>

namespace meterlo::testing {

template <class T>
class BackgroundCall {
 public:
  static constexpr std::chrono::seconds kBound{30};

  // Starts `call` at once on a new thread. `unblock`, when given, makes a
  // call that still blocks return (a redirect that ends a sign-in, say); it
  // is used when the test stops waiting before the call ended.
  explicit BackgroundCall(std::function<T()> call, std::function<void()> unblock = {})
      : task_(std::move(call)), result_(task_.get_future()), unblock_(std::move(unblock)) {
    thread_ = std::thread([this] { task_(); });
  }
  BackgroundCall(const BackgroundCall&) = delete;
  BackgroundCall& operator=(const BackgroundCall&) = delete;

  // The call's value. A call that has not returned within kBound is a test
  // failure; it is then unblocked and its value (or a stop of the test run,
  // should it still block) follows. Call it once.
  T get() {
    if (result_.wait_for(kBound) != std::future_status::ready) {
      ADD_FAILURE() << "the call did not return within " << kBound.count() << " s";
      end_or_stop();
    }
    return result_.get();
  }

  ~BackgroundCall() {
    if (result_.valid() && result_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) end_or_stop();
    thread_.join();
  }

 private:
  void end_or_stop() {
    if (unblock_) unblock_();
    if (result_.wait_for(kBound) != std::future_status::ready) {
      std::fputs("a call this test waits for still blocks; stopping the test run\n", stderr);
      std::fflush(stderr);
      std::abort();
    }
  }

  std::packaged_task<T()> task_;
  std::future<T> result_;
  std::function<void()> unblock_;
  std::thread thread_;
};

template <class F>
BackgroundCall(F) -> BackgroundCall<std::invoke_result_t<F>>;
template <class F, class U>
BackgroundCall(F, U) -> BackgroundCall<std::invoke_result_t<F>>;

}  // namespace meterlo::testing
