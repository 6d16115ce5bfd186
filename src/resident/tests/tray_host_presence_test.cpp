// Whether a tray host is there, with the settle time before one counts as gone.
#include "resident/tray_host_presence.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace meterlo::shell {
namespace {

using std::chrono::milliseconds;

// Fires only when the test says the time has come.
class ManualTimer final : public OneShotTimer {
 public:
  // The timer's state lives in the fixture, not in the timer, because the timer itself is moved
  // into TrayHostPresence; the test reads and fires it through this struct.
  struct State {
    // Set by start and cleared by cancel, so a value here means a settle time is running.
    std::optional<milliseconds> delay;  // while started
    std::function<void()> fire;
    // Counts every start and is never lowered by cancel, so a restarted settle time shows up as a
    // second start.
    int starts = 0;
  };
  explicit ManualTimer(State& state) : state_(state) {}
  void start(milliseconds delay, std::function<void()> fire) override {
    state_.delay = delay;
    state_.fire = std::move(fire);
    ++state_.starts;
  }
  void cancel() override {
    state_.delay.reset();
    state_.fire = nullptr;
  }

 private:
  // The fixture declares `timer_` before `presence_`, so this referenced state is built before the
  // timer and outlives it.
  State& state_;
};

class TrayHostPresenceTest : public ::testing::Test {
 protected:
  TrayHostPresenceTest()
      : presence_(milliseconds(5000), std::make_unique<ManualTimer>(timer_),
                  [this](bool present) { told_.push_back(present); }) {}

  // Moves the callback out and clears `delay` before calling it, so a start made from inside the
  // callback is recorded rather than wiped.
  void settle_time_passes() {
    ASSERT_TRUE(timer_.delay.has_value()) << "no settle time running";
    auto fire = std::move(timer_.fire);
    timer_.delay.reset();
    fire();
  }

  ManualTimer::State timer_;
  std::vector<bool> told_;
  TrayHostPresence presence_;
};

// Hiding the icon only starts the 5000 ms wait; `present()` stays true and nothing is told until
// the timer fires. Showing it again reports at once.
TEST_F(TrayHostPresenceTest, NoHostCountsOnlyAfterTheSettleTimeAndAHostCountsAtOnce) {
  EXPECT_TRUE(presence_.present());
  presence_.icon_shown(false);
  EXPECT_EQ(timer_.delay, milliseconds(5000));
  EXPECT_TRUE(presence_.present());
  settle_time_passes();
  EXPECT_FALSE(presence_.present());
  EXPECT_EQ(told_, std::vector<bool>{false});

  presence_.icon_shown(true);
  EXPECT_TRUE(presence_.present());
  EXPECT_EQ(told_, (std::vector<bool>{false, true}));
}

// Showing the icon again inside the wait cancels the timer, so `told_` stays empty.
TEST_F(TrayHostPresenceTest, AHostThatComesWithinTheSettleTimeChangesNothing) {
  // A panel that starts just after the program, and one that restarts.
  presence_.icon_shown(false);
  presence_.icon_shown(true);
  EXPECT_FALSE(timer_.delay.has_value());
  presence_.icon_shown(false);
  presence_.icon_shown(true);
  EXPECT_TRUE(told_.empty());
  EXPECT_TRUE(presence_.present());
}

// A second `false` while the wait runs does not restart it, and a `false` after the host is
// already gone starts nothing.
TEST_F(TrayHostPresenceTest, TheSettleTimeCountsFromTheFirstMomentWithoutAHost) {
  presence_.icon_shown(false);
  presence_.icon_shown(false);
  EXPECT_EQ(timer_.starts, 1);
  settle_time_passes();
  presence_.icon_shown(false);
  EXPECT_EQ(timer_.starts, 1);
  EXPECT_EQ(told_, std::vector<bool>{false});
}

}  // namespace
}  // namespace meterlo::shell
