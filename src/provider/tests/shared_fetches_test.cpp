#include "provider/shared_fetches.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "meterlo/result.h"
#include "poll_until.h"

namespace meterlo::provider {
namespace {

using namespace std::chrono_literals;
using Answer = meterlo::Result<std::string, std::string>;
using TimePoint = std::chrono::steady_clock::time_point;

class SharedFetchesTest : public ::testing::Test {
 protected:
  // Answers "<key> #<n>" for the n-th fetch, or fails when told to.
  Answer fetch_of(const std::string& key) {
    const int n = ++fetches_;
    if (failing_) return meterlo::fail(key + " failed #" + std::to_string(n));
    return key + " #" + std::to_string(n);
  }
  Answer get(const std::string& key, const std::string& caller) {
    return shared_.get(key, caller, [&] { return fetch_of(key); });
  }

  std::atomic<TimePoint> now_{TimePoint{} + 1h};
  std::atomic<int> fetches_{0};
  bool failing_ = false;
  SharedFetches<Answer> shared_{1s, [this] { return now_.load(); }};
};

TEST_F(SharedFetchesTest, AnAnswerGoesToTheOtherCallersForASecond) {
  struct Step {
    std::chrono::milliseconds at;  // since the first call
    const char* key;
    const char* caller;
    const char* answer;
  };
  const Step steps[] = {
      {0ms, "p-1", "main", "p-1 #1"},
      {300ms, "p-1", "widget", "p-1 #1"},  // the other window: the same answer, no fetch
      {600ms, "p-1", "main", "p-1 #2"},    // the window that had it asks anew
      {900ms, "p-1", "widget", "p-1 #2"},
      {999ms, "p-2", "widget", "p-2 #3"},  // keys do not share
      {1599ms, "p-1", "", "p-1 #2"},       // a third caller, within the second
      {1600ms, "p-1", "tool", "p-1 #4"},   // a second old: fetched again
      {2599ms, "p-1", "main", "p-1 #4"},
      {2599ms, "p-2", "main", "p-2 #5"},
  };
  const TimePoint start = now_.load();
  for (const Step& step : steps) {
    now_ = start + step.at;
    Answer answer = get(step.key, step.caller);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, step.answer) << step.key << " for " << step.caller << " at " << step.at.count() << " ms";
  }
}

TEST_F(SharedFetchesTest, AFailureIsNotHandedOutAfterItsFetch) {
  failing_ = true;
  EXPECT_EQ(get("p-1", "main").error(), "p-1 failed #1");
  EXPECT_EQ(get("p-1", "widget").error(), "p-1 failed #2");
  failing_ = false;
  EXPECT_EQ(*get("p-1", "main"), "p-1 #3");
  EXPECT_EQ(*get("p-1", "widget"), "p-1 #3");
}

TEST_F(SharedFetchesTest, ForgetDropsTheRecentAnswer) {
  EXPECT_EQ(*get("p-1", "main"), "p-1 #1");
  EXPECT_EQ(*get("p-2", "main"), "p-2 #2");
  shared_.forget("p-1");
  EXPECT_EQ(*get("p-1", "widget"), "p-1 #3");
  EXPECT_EQ(*get("p-2", "widget"), "p-2 #2");
}

// A fetch held at a gate until the test opens it, for overlapping calls.
class HeldFetch {
 public:
  Answer operator()(const std::string& text) {
    started_.set_value();
    EXPECT_EQ(open_.get_future().wait_for(20s), std::future_status::ready);
    return text;
  }
  void wait_started() { EXPECT_EQ(started_future_.wait_for(20s), std::future_status::ready); }
  void open() { open_.set_value(); }

 private:
  std::promise<void> started_;
  std::future<void> started_future_ = started_.get_future();
  std::promise<void> open_;
};

TEST_F(SharedFetchesTest, OverlappingCallsWaitForTheRunningFetchAndShareItsAnswer) {
  // Failures too: the callers that waited asked while it ran.
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "failure" : "answer");
    shared_.forget("p-1");
    HeldFetch held;
    std::atomic<int> runs{0};
    auto fetch = [&]() -> Answer {
      ++runs;
      Answer answer = held("shared");
      if (fails) return meterlo::fail(std::string("shared failure"));
      return answer;
    };
    // The same caller too (a refresh button pressed during a poll).
    auto first = std::async(std::launch::async, [&] { return shared_.get("p-1", "main", fetch); });
    held.wait_started();
    auto second = std::async(std::launch::async, [&] { return shared_.get("p-1", "widget", fetch); });
    auto third = std::async(std::launch::async, [&] { return shared_.get("p-1", "main", fetch); });
    ASSERT_TRUE(meterlo::testing::poll_until([&] { return shared_.waiting("p-1") == 2; }));
    // Another key does not wait for this one.
    EXPECT_EQ(*get("p-2", "main"), "p-2 #1");
    held.open();
    for (auto* answer : {&first, &second, &third}) {
      Answer a = answer->get();
      if (fails) {
        EXPECT_EQ(a.error(), "shared failure");
      } else {
        EXPECT_EQ(*a, "shared");
      }
    }
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(shared_.waiting("p-1"), 0u);
    fetches_ = 0;
    shared_.forget("p-2");
  }
}

TEST_F(SharedFetchesTest, ACallAfterForgetDoesNotWaitForTheRunningFetch) {
  HeldFetch held;
  auto first = std::async(std::launch::async, [&] { return shared_.get("p-1", "main", [&] { return held("old"); }); });
  held.wait_started();
  auto waiting =
      std::async(std::launch::async, [&] { return shared_.get("p-1", "widget", [&] { return fetch_of("p-1"); }); });
  ASSERT_TRUE(meterlo::testing::poll_until([&] { return shared_.waiting("p-1") == 1; }));
  shared_.forget("p-1");
  // Runs its own fetch while the old one is still held.
  EXPECT_EQ(*get("p-1", "main"), "p-1 #1");
  held.open();
  EXPECT_EQ(*first.get(), "old");
  EXPECT_EQ(*waiting.get(), "old");  // it asked before the change
  // The old fetch's answer did not replace the newer one.
  EXPECT_EQ(*get("p-1", "widget"), "p-1 #1");
}

}  // namespace
}  // namespace meterlo::provider
