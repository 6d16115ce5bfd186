#include "glance/poll_schedule.h"

#include <gtest/gtest.h>

namespace meterlo::glance {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

class PollScheduleTest : public ::testing::Test {
 protected:
  PollSchedule schedule_{5s, 10s};
  PollSchedule::TimePoint t0_ = PollSchedule::Clock::time_point(1000s);
};

TEST_F(PollScheduleTest, AloneTheProgramPollsEachProfileAtItsInterval) {
  schedule_.watch({{"a", 60}, {"b", 30}, {"never", 0}}, t0_);
  EXPECT_TRUE(schedule_.take_due(t0_ + 4s).empty());
  EXPECT_EQ(schedule_.next_due(), t0_ + 5s);
  EXPECT_EQ(schedule_.take_due(t0_ + 5s), (Strings{"a", "b"}));
  // Asked, not answered: not asked again, however long the answer takes.
  EXPECT_TRUE(schedule_.take_due(t0_ + 500s).empty());
  EXPECT_FALSE(schedule_.next_due().has_value());

  schedule_.answered("a", true, t0_ + 6s);
  schedule_.answered("b", true, t0_ + 7s);
  EXPECT_EQ(schedule_.next_due(), t0_ + 37s);
  EXPECT_EQ(schedule_.take_due(t0_ + 37s), Strings{"b"});
  EXPECT_EQ(schedule_.take_due(t0_ + 66s), Strings{"a"});
  EXPECT_FALSE(schedule_.watching("never"));
}

TEST_F(PollScheduleTest, APagesPollsPutTheProgramsOffUntilThePageStops) {
  schedule_.watch({{"a", 60}}, t0_);
  // The shown window polls every minute: the program never asks.
  for (int minute = 0; minute < 5; ++minute) {
    const auto at = t0_ + 2s + minute * 60s;
    EXPECT_TRUE(schedule_.take_due(at).empty()) << minute;
    schedule_.answered("a", false, at);
  }
  const auto last_page_answer = t0_ + 2s + 4 * 60s;
  // Hidden: the program steps in an interval and the grace after the last answer.
  EXPECT_TRUE(schedule_.take_due(last_page_answer + 69s).empty());
  EXPECT_EQ(schedule_.take_due(last_page_answer + 70s), Strings{"a"});
  schedule_.answered("a", true, last_page_answer + 71s);
  EXPECT_EQ(schedule_.next_due(), last_page_answer + 131s);
}

TEST_F(PollScheduleTest, AProfileWatchedLaterStartsFromTheLastAnswerAnyoneHad) {
  schedule_.answered("a", false, t0_);
  schedule_.watch({{"a", 30}, {"b", 30}}, t0_ + 20s);
  EXPECT_EQ(schedule_.take_due(t0_ + 25s), Strings{"b"});
  EXPECT_EQ(schedule_.take_due(t0_ + 40s), Strings{"a"});

  // A changed interval counts from the last answer too; an unwatched
  // profile is no longer polled.
  schedule_.answered("a", true, t0_ + 41s);
  schedule_.watch({{"a", 300}}, t0_ + 42s);
  EXPECT_EQ(schedule_.next_due(), t0_ + 341s);
  EXPECT_FALSE(schedule_.watching("b"));
  // An unlocked keyring: every watched profile at once.
  schedule_.all_due(t0_ + 50s);
  EXPECT_EQ(schedule_.take_due(t0_ + 50s), Strings{"a"});
  schedule_.watch({}, t0_ + 43s);
  EXPECT_FALSE(schedule_.next_due().has_value());
}

TEST_F(PollScheduleTest, ASignedOutProfileWaitsForASignIn) {
  schedule_.watch({{"a", 2}, {"b", 2}}, t0_);
  EXPECT_EQ(schedule_.take_due(t0_ + 5s), (Strings{"a", "b"}));
  schedule_.answered("a", true, t0_ + 6s, /*signed_out=*/true);
  schedule_.answered("b", true, t0_ + 6s);
  // Thirty seconds at a 2-s interval: only b is asked, and an unlocked
  // keyring does not wake a.
  int asked_a = 0;
  for (auto at = t0_ + 7s; at < t0_ + 36s; at += 1s) {
    if (at == t0_ + 20s) schedule_.all_due(at);
    for (const auto& id : schedule_.take_due(at)) {
      if (id == "a") ++asked_a;
      schedule_.answered(id, true, at);
    }
  }
  EXPECT_EQ(asked_a, 0);
  // A sign-in: asked again after the first wait.
  schedule_.watch({{"a", 2}}, t0_ + 39s);
  schedule_.forgotten("a", t0_ + 40s);
  EXPECT_TRUE(schedule_.take_due(t0_ + 44s).empty());
  EXPECT_EQ(schedule_.take_due(t0_ + 45s), (Strings{"a"}));

  // A page's answer with usage (signed in elsewhere) also wakes it.
  schedule_.answered("a", true, t0_ + 46s, true);
  schedule_.answered("a", false, t0_ + 50s);
  EXPECT_EQ(schedule_.take_due(t0_ + 62s), (Strings{"a"}));
}

TEST_F(PollScheduleTest, WhileTheProviderLimitsRequestsThePollWaitsForItsNextTry) {
  schedule_.watch({{"a", 5}}, t0_);
  EXPECT_EQ(schedule_.take_due(t0_ + 5s), Strings{"a"});
  // Held back until t0 + 45 s: no poll before (it would only be held back).
  schedule_.answered("a", true, t0_ + 6s, false, t0_ + 45s);
  EXPECT_EQ(schedule_.next_due(), t0_ + 45s);
  EXPECT_TRUE(schedule_.take_due(t0_ + 44s).empty());
  EXPECT_EQ(schedule_.take_due(t0_ + 45s), Strings{"a"});
  // A next try sooner than the interval does not make the poll sooner.
  schedule_.answered("a", true, t0_ + 46s, false, t0_ + 47s);
  EXPECT_EQ(schedule_.next_due(), t0_ + 51s);
}

TEST_F(PollScheduleTest, AWakeAsksEachProfileWhoseUsageIsOlderThanItsIntervalOnceForBothEvents) {
  constexpr std::int64_t kWall = 1'700'000'000'000;
  schedule_.watch({{"a", 60}, {"b", 60}, {"c", 300}, {"d", 60}, {"never", 60}}, t0_);
  EXPECT_EQ(schedule_.take_due(t0_ + 5s), (Strings{"a", "b", "c", "d", "never"}));
  for (const char* id : {"a", "b", "c", "d"}) {
    schedule_.answered(id, true, t0_ + 6s);
    schedule_.usage_came(id, kWall);
  }
  schedule_.answered("never", true, t0_ + 6s, true);  // signed out
  // d is asked by its own poll as the machine suspends.
  EXPECT_EQ(schedule_.take_due(t0_ + 66s), (Strings{"a", "b", "d"}));
  schedule_.answered("a", true, t0_ + 67s);
  schedule_.answered("b", true, t0_ + 67s);
  schedule_.usage_came("a", kWall + 61'000);
  schedule_.usage_came("b", kWall + 61'000);

  // Two hours asleep: the steady clock stood still, the wall clock did not.
  const auto woke = t0_ + 70s;
  const std::int64_t wall = kWall + 61'000 + 2 * 3600 * 1000;
  EXPECT_EQ(schedule_.take_stale(woke, wall), (Strings{"a", "b", "c"}));
  // The network comes back a moment later: asked already, nothing more.
  EXPECT_TRUE(schedule_.take_stale(woke + 3s, wall + 3000).empty());
  for (const char* id : {"a", "b", "c"}) schedule_.answered(id, true, woke + 1s);
  // d's own poll from before the suspend failed after it: d, asked by
  // neither event yet, is asked once too.
  schedule_.answered("d", true, woke + 1s);
  EXPECT_EQ(schedule_.take_stale(woke + 5s, wall + 5000), Strings{"d"});
  schedule_.answered("d", true, woke + 6s);
  EXPECT_TRUE(schedule_.take_stale(woke + 7s, wall + 7000).empty());

  // Fresh usage is not stale; a network change long after asks again what is.
  schedule_.usage_came("a", wall + 1000);
  EXPECT_EQ(schedule_.take_stale(woke + 10min, wall + 59'000), (Strings{"b", "c", "d"}));
}

}  // namespace
}  // namespace meterlo::glance
