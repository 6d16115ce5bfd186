/*
 * Checks FakeClock in three ways. Advancing time wakes sleepers whose deadline has passed, and
 * advance waits until they sleep again or end. Thread starts fail on request, per name. Destroying
 * the clock ends pending sleeps.
 */
#include "trelmon/testing/fake_clock.h"

#include <gtest/gtest.h>

#include <atomic>

namespace trelmon::testing {
namespace {

using std::chrono::milliseconds;

TEST(FakeClockTest, SleepersWakeWhenTheTimeIsAdvancedPastThem) {
  FakeClock clock;
  const Clock::TimePoint start = clock.now();
  std::atomic<int> woke{0};
  ASSERT_TRUE(clock.start_thread("sleeper", [&] {
    if (clock.sleep_for(milliseconds(100))) woke = 1;
    if (clock.sleep_for(milliseconds(100))) woke = 2;
  }));
  // Waits for the sleeper first, so the advance below cannot come before the sleep starts.
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(milliseconds(99));
  EXPECT_EQ(woke, 0);
  // 99 plus 1 reaches the 100 ms deadline exactly.
  clock.advance(milliseconds(1));  // returns once the thread sleeps again
  EXPECT_EQ(woke, 1);
  EXPECT_TRUE(clock.wait_for_sleepers(1));
  // The second deadline sits 100 ms after the first wake; 500 ms passes it by far.
  clock.advance(milliseconds(500));  // returns once the thread has ended
  EXPECT_EQ(woke, 2);
  EXPECT_EQ(clock.threads_running("sleeper"), 0u);
  // 99 + 1 + 500 = 600.
  EXPECT_EQ(clock.now() - start, milliseconds(600));
  EXPECT_EQ(clock.threads_started("sleeper"), 1u);
}

TEST(FakeClockTest, StartsCanBeMadeToFail) {
  FakeClock clock;
  clock.fail_thread_start("worker", "Resource temporarily unavailable");
  auto refused = clock.start_thread("worker", [] {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Resource temporarily unavailable");
  EXPECT_TRUE(clock.start_thread("other", [] {}));
  clock.fail_thread_start("worker", "");
  EXPECT_TRUE(clock.start_thread("worker", [] {}));
  EXPECT_TRUE(clock.wait_for_threads_done("worker"));
}

TEST(FakeClockTest, DestroyingTheClockEndsSleeps) {
  std::atomic<bool> slept{true};
  {
    FakeClock clock;
    ASSERT_TRUE(clock.start_thread("sleeper", [&] { slept = clock.sleep_for(milliseconds(100)); }));
    ASSERT_TRUE(clock.wait_for_sleepers(1));
  }
  // sleep_for returned false: destroying the clock cut the sleep short.
  EXPECT_FALSE(slept);
}

}  // namespace
}  // namespace trelmon::testing
