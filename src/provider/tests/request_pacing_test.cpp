#include "provider/request_pacing.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace meterlo::provider {
namespace {

using namespace std::chrono_literals;
using std::chrono::seconds;

constexpr std::int64_t kStart = 1'700'000'000'000;  // a wall-clock time in ms

// A PaceStore another process would see: a plain map, which can be made
// unreadable or unwritable.
class MapStore : public PaceStore {
 public:
  bool load(const std::string& id, std::optional<PaceState>& out) override {
    if (unreadable) return false;
    const auto found = states.find(id);
    out = found == states.end() ? std::nullopt : std::optional<PaceState>(found->second);
    return true;
  }
  bool save(const std::string& id, const PaceState& state) override {
    if (unwritable) return false;
    states[id] = state;
    return true;
  }
  bool clear(const std::string& id) override {
    if (unwritable) return false;
    states.erase(id);
    return true;
  }

  std::map<std::string, PaceState> states;
  bool unreadable = false;
  bool unwritable = false;
};

class RequestPacingTest : public ::testing::Test {
 protected:
  RequestPacing make(double random = 0.5) {
    return RequestPacing(
        PacingRules{}, [this] { return now_; }, [random] { return random; });
  }

  PassingFailure limited(std::optional<seconds> hint = std::nullopt) {
    return PassingFailure{SlowDown::rate_limited, hint};
  }

  std::int64_t now_ = kStart;
};

TEST(PassingFailureTest, RetryAfterCountsOnlyOn429And503AndOnlyWhenUsable) {
  const auto now = std::chrono::system_clock::time_point(std::chrono::milliseconds(kStart));
  struct Case {
    std::uint16_t status;
    std::optional<std::string> header;
    SlowDown cause;
    std::optional<seconds> hint;
  };
  const Case cases[] = {
      {429, "40", SlowDown::rate_limited, 40s},
      {429, "0", SlowDown::rate_limited, std::nullopt},
      {429, "-1", SlowDown::rate_limited, std::nullopt},
      {429, "tomorrow", SlowDown::rate_limited, std::nullopt},
      {429, std::nullopt, SlowDown::rate_limited, std::nullopt},
      {429, "Tue, 14 Nov 2023 22:15:00 GMT", SlowDown::rate_limited, 100s},  // kStart is 22:13:20 UTC
      {429, "Tue, 14 Nov 2023 22:13:00 GMT", SlowDown::rate_limited, std::nullopt},
      {503, "120", SlowDown::not_answering, 120s},
      {500, "120", SlowDown::not_answering, std::nullopt},
      {502, std::nullopt, SlowDown::not_answering, std::nullopt},
      {408, std::nullopt, SlowDown::not_answering, std::nullopt},
      {0, std::nullopt, SlowDown::no_connection, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto failure = passing_failure(c.status, c.header, now);
    EXPECT_EQ(failure.cause, c.cause) << c.status << " " << c.header.value_or("-");
    EXPECT_EQ(failure.retry_after, c.hint) << c.status << " " << c.header.value_or("-");
  }
}

TEST_F(RequestPacingTest, ARetryAfterHoldsEveryRequestUntilItsTimeAndIsCappedAtAnHour) {
  struct Case {
    const char* what;
    seconds hint;
    std::int64_t held_ms;
  };
  const Case cases[] = {
      {"40 s", 40s, 40'000},
      {"an hour", 3600s, 3'600'000},
      {"a day: capped", 86400s, 3'600'000},
      {"2^31 s: capped", seconds(std::int64_t{1} << 31), 3'600'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    now_ = kStart;
    RequestPacing pacing = make();
    const auto failed = pacing.failed("p", Ask::automatic, limited(c.hint), 5s);
    EXPECT_TRUE(failed.first);
    EXPECT_EQ(failed.state.not_before_ms, kStart + c.held_ms);
    EXPECT_EQ(failed.state.next_try_ms, kStart + c.held_ms);
    // Inside it: neither a poll nor a Retry click goes out.
    now_ = kStart + c.held_ms - 1;
    EXPECT_TRUE(pacing.admit("p", Ask::automatic));
    EXPECT_TRUE(pacing.admit("p", Ask::now));
    // From it on, both.
    now_ = kStart + c.held_ms;
    EXPECT_FALSE(pacing.admit("p", Ask::automatic));
    EXPECT_FALSE(pacing.admit("p", Ask::now));
    // Another profile was never held.
    EXPECT_FALSE(pacing.admit("q", Ask::automatic));
  }
}

TEST_F(RequestPacingTest, WithoutAHintTheWaitDoublesFromTwiceTheIntervalAndAtLeast30sUpToTheCap) {
  // The back-off before jitter, failure after failure, at each interval.
  struct Case {
    seconds interval;
    SlowDown cause;
    std::vector<std::int64_t> waits_s;
  };
  const Case cases[] = {
      {1s, SlowDown::rate_limited, {30, 60, 120, 240, 480, 960, 1800, 1800}},
      {5s, SlowDown::not_answering, {30, 60, 120, 240, 480, 960, 1800, 1800}},
      {30s, SlowDown::rate_limited, {60, 120, 240, 480, 960, 1800, 1800}},
      {300s, SlowDown::rate_limited, {600, 1200, 1800, 1800}},
      {0s, SlowDown::rate_limited, {30, 60}},
      // Network failures stop at 15 minutes.
      {5s, SlowDown::no_connection, {30, 60, 120, 240, 480, 900, 900}},
      {3600s, SlowDown::no_connection, {900}},
  };
  RequestPacing pacing = make();
  for (const Case& c : cases) {
    std::vector<std::int64_t> waits;
    for (std::uint32_t n = 1; n <= c.waits_s.size(); ++n) {
      waits.push_back(std::chrono::duration_cast<seconds>(pacing.backoff(n, c.cause, c.interval)).count());
    }
    EXPECT_EQ(waits, c.waits_s) << c.interval.count() << " s";
  }
  EXPECT_EQ(pacing.backoff(1000, SlowDown::rate_limited, 1s), 30min) << "no overflow";
}

TEST_F(RequestPacingTest, EachWaitIsSpreadByTenPercentAndNeverPassesTheCap) {
  // Random 0 and just under 1 are the spread's two ends.
  for (const double random : {0.0, 0.5, 0.999999}) {
    SCOPED_TRACE(random);
    now_ = kStart;
    RequestPacing pacing = make(random);
    std::vector<std::int64_t> waits;
    for (int i = 0; i < 9; ++i) {
      const auto failed = pacing.failed("p", Ask::automatic, limited(), 5s);
      EXPECT_EQ(failed.first, i == 0);
      EXPECT_EQ(failed.state.failures, static_cast<std::uint32_t>(i + 1));
      EXPECT_EQ(failed.state.next_try_ms, now_ + failed.state.wait_ms);
      waits.push_back(failed.state.wait_ms);
      // The next poll comes when it is due, not a moment before.
      now_ = failed.state.next_try_ms - 1;
      EXPECT_TRUE(pacing.admit("p", Ask::automatic));
      now_ += 1;
      EXPECT_FALSE(pacing.admit("p", Ask::automatic));
    }
    const std::int64_t bases[] = {30'000, 60'000, 120'000, 240'000, 480'000, 960'000, 1'800'000, 1'800'000, 1'800'000};
    for (std::size_t i = 0; i < waits.size(); ++i) {
      EXPECT_GE(waits[i], bases[i] * 9 / 10) << i;
      EXPECT_LE(waits[i], std::min<std::int64_t>(bases[i] * 11 / 10, 1'800'000)) << i;
    }
    if (random == 0.5) {
      EXPECT_EQ(waits[0], 30'000);
    } else if (random == 0.0) {
      EXPECT_EQ(waits[0], 27'000);
    }
  }
}

TEST_F(RequestPacingTest, TheFirstAnswerEndsTheRunAndTheNextFailureStartsAgain) {
  RequestPacing pacing = make();
  for (int i = 0; i < 4; ++i) {
    const auto failed = pacing.failed("p", Ask::automatic, limited(), 5s);
    now_ = failed.state.next_try_ms;
  }
  EXPECT_EQ(pacing.current("p")->failures, 4u);
  EXPECT_EQ(pacing.succeeded("p"), 4u);
  EXPECT_FALSE(pacing.current("p"));
  EXPECT_FALSE(pacing.admit("p", Ask::automatic));
  EXPECT_EQ(pacing.succeeded("p"), 0u);
  const auto again = pacing.failed("p", Ask::automatic, limited(), 5s);
  EXPECT_TRUE(again.first);
  EXPECT_EQ(again.state.wait_ms, 30'000);
}

TEST_F(RequestPacingTest, ARetryGoesAtOnceOutsideARetryAfterAndLeavesTheBackOffUnlessItWorks) {
  RequestPacing pacing = make();
  pacing.failed("p", Ask::automatic, limited(), 5s);
  const auto second = pacing.failed("p", Ask::automatic, limited(), 5s);  // waits 60 s
  now_ += 10'000;
  // The back-off holds the polls, not a Retry click.
  EXPECT_TRUE(pacing.admit("p", Ask::automatic));
  EXPECT_FALSE(pacing.admit("p", Ask::now));
  // The click fails: the back-off goes on as it was.
  const auto clicked = pacing.failed("p", Ask::now, limited(), 5s);
  EXPECT_FALSE(clicked.first);
  EXPECT_EQ(clicked.state.failures, 2u);
  EXPECT_EQ(clicked.state.next_try_ms, second.state.next_try_ms);
  EXPECT_TRUE(pacing.admit("p", Ask::automatic));
  // The provider names a time in its answer to the click: it holds everything.
  const auto hinted = pacing.failed("p", Ask::now, limited(40s), 5s);
  EXPECT_EQ(hinted.state.not_before_ms, now_ + 40'000);
  EXPECT_TRUE(pacing.admit("p", Ask::now));
  // A click that works ends it all.
  now_ += 40'000;
  EXPECT_FALSE(pacing.admit("p", Ask::now));
  EXPECT_EQ(pacing.succeeded("p"), 2u);
  EXPECT_FALSE(pacing.admit("p", Ask::automatic));

  // A failed click with no run going starts one.
  const auto fresh = pacing.failed("p", Ask::now, PassingFailure{SlowDown::no_connection, std::nullopt}, 5s);
  EXPECT_TRUE(fresh.first);
  EXPECT_EQ(fresh.state.cause, SlowDown::no_connection);
  EXPECT_TRUE(pacing.admit("p", Ask::automatic));
}

TEST_F(RequestPacingTest, ARunWhoseNextTryPassedLongAgoIsOver) {
  RequestPacing pacing = make();
  for (int i = 0; i < 5; ++i) pacing.failed("p", Ask::automatic, limited(), 5s);
  // Nothing asked for a day (the program was not running).
  now_ += 24LL * 3600 * 1000;
  const auto failed = pacing.failed("p", Ask::automatic, limited(), 5s);
  EXPECT_TRUE(failed.first);
  EXPECT_EQ(failed.state.failures, 1u);
}

TEST_F(RequestPacingTest, AClockSetBackDoesNotHoldLongerThanTheRulesAllow) {
  RequestPacing pacing = make();
  pacing.failed("p", Ask::automatic, limited(3600s), 5s);
  now_ -= 10LL * 3600 * 1000;  // the clock goes back ten hours
  const auto hold = pacing.admit("p", Ask::now);
  ASSERT_TRUE(hold);
  EXPECT_EQ(hold->not_before_ms, now_ + 3'600'000);
  now_ += 3'600'000;
  EXPECT_FALSE(pacing.admit("p", Ask::now));
}

TEST_F(RequestPacingTest, TheStoreSharesTheStateWithAnotherProcess) {
  auto store = std::make_shared<MapStore>();
  RequestPacing resident = make();
  RequestPacing tool = make();
  resident.set_store(store);
  tool.set_store(store);

  // The tool meets the Retry-After; the resident honours it.
  tool.failed("p", Ask::automatic, limited(40s), 5s);
  EXPECT_TRUE(resident.admit("p", Ask::now));
  EXPECT_EQ(resident.current("p")->not_before_ms, kStart + 40'000);
  // The resident's answer ends it for the tool too.
  now_ += 40'000;
  EXPECT_FALSE(resident.admit("p", Ask::automatic));
  EXPECT_EQ(resident.succeeded("p"), 1u);
  EXPECT_TRUE(store->states.empty());
  EXPECT_FALSE(tool.admit("p", Ask::automatic));
  EXPECT_FALSE(tool.current("p"));

  // A store that cannot be read: each goes by what it knows.
  resident.failed("p", Ask::automatic, limited(), 5s);
  store->unreadable = true;
  EXPECT_TRUE(resident.admit("p", Ask::automatic));
  EXPECT_FALSE(tool.admit("p", Ask::automatic));
}

TEST_F(RequestPacingTest, AHoldTheStoreCannotTakeStillHoldsThisProcess) {
  // A history that cannot be written (a newer version's after a downgrade,
  // a full disk, a read-only folder) still answers reads: "no hold".
  auto store = std::make_shared<MapStore>();
  store->unwritable = true;
  RequestPacing pacing = make();
  pacing.set_store(store);

  pacing.failed("p", Ask::automatic, limited(600s), 300s);
  now_ += 1'000;
  EXPECT_TRUE(pacing.admit("p", Ask::automatic));
  EXPECT_TRUE(pacing.admit("p", Ask::now));
  EXPECT_EQ(pacing.current("p")->not_before_ms, kStart + 600'000);

  // An answer the store cannot record ends the run here, though the file
  // still names an older hold.
  store->states["p"] = PaceState{SlowDown::rate_limited, 1, kStart + 3'600'000, kStart + 3'600'000, 3'600'000};
  now_ += 600'000;
  EXPECT_FALSE(pacing.admit("p", Ask::automatic));
  EXPECT_EQ(pacing.succeeded("p"), 1u);
  EXPECT_FALSE(pacing.admit("p", Ask::automatic));

  // Once the store takes a state again, what it holds is shared once more.
  store->unwritable = false;
  pacing.failed("p", Ask::automatic, limited(40s), 300s);
  EXPECT_EQ(store->states["p"].not_before_ms, now_ + 40'000);
  store->states.erase("p");  // another process's answer
  EXPECT_FALSE(pacing.admit("p", Ask::now));
}

}  // namespace
}  // namespace meterlo::provider
