/*
 * Tests TaskRunner: that a posted task still runs while twenty earlier tasks block, and that
 * wait_idle returns only after every posted task has finished.
 */
#include "app/task_runner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

namespace {

TEST(TaskRunnerTest, ABlockedTaskDoesNotHoldUpTheOthers) {
  meterlo::app::TaskRunner runner;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> done{0};
  // More blocked tasks than any fixed pool would have.
  for (int i = 0; i < 20; ++i) runner.post([released] { released.wait(); });
  std::promise<void> quick;
  runner.post([&] {
    ++done;
    quick.set_value();
  });
  // The ten-second bound turns a runner that queues the task behind the blocked ones into a
  // failure instead of a hang.
  EXPECT_EQ(quick.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // Released before wait_idle; otherwise wait_idle would wait on the twenty blocked tasks forever.
  release.set_value();
  runner.wait_idle();
  EXPECT_EQ(done.load(), 1);
}

TEST(TaskRunnerTest, WaitIdleWaitsForEveryTask) {
  meterlo::app::TaskRunner runner;
  std::atomic<int> count{0};
  for (int i = 0; i < 100; ++i) runner.post([&] { ++count; });
  runner.wait_idle();
  EXPECT_EQ(count.load(), 100);
}

}  // namespace
