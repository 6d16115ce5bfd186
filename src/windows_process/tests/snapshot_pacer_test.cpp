#include "windows_process/snapshot_pacer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace meterlo::shell {
namespace {

constexpr std::int64_t kGap = 80;

// What a run of the painter did: the times it asked for snapshots, and the
// page's version the window shows at the end (0: none shown).
struct PainterRun {
  std::vector<std::int64_t> asks;
  int shown = 0;
  bool stale_shown = false;  // a snapshot asked for before a hide was shown
};

// Drives a pacer as the painter does. The page changes (and the window
// draws) at `changes`; a snapshot takes the page as it is when asked and
// answers `latency` later; a new snapshot draws the window once more; a
// hide at `hide` drops the planned ask (the painter stops its timer) and a
// draw at `show` follows it.
PainterRun run(const std::vector<std::int64_t>& changes, std::int64_t latency, std::optional<std::int64_t> hide = {},
               std::optional<std::int64_t> show = {}) {
  enum class Event { change, draw, due, answer, hidden };
  std::multimap<std::int64_t, Event> events;
  for (auto at : changes) events.emplace(at, Event::change);
  if (hide) events.emplace(*hide, Event::hidden);
  if (show) events.emplace(*show, Event::draw);
  SnapshotPacer pacer(kGap);
  PainterRun result;
  int version = 0;
  int taken = 0;
  std::int64_t last_hide = -1;
  std::int64_t asked_at = 0;
  auto take = [&](SnapshotPacer::Step step, std::int64_t now) {
    if (step.kind == SnapshotPacer::Step::Kind::ask_now) {
      result.asks.push_back(now);
      taken = version;
      asked_at = now;
      events.emplace(now + latency, Event::answer);
    } else if (step.kind == SnapshotPacer::Step::Kind::ask_at) {
      EXPECT_GT(step.at, now);
      events.emplace(step.at, Event::due);
    }
  };
  while (!events.empty()) {
    const auto [now, event] = *events.begin();
    events.erase(events.begin());
    switch (event) {
      case Event::change:
        ++version;
        take(pacer.drawn(now), now);
        break;
      case Event::draw:
        take(pacer.drawn(now), now);
        break;
      case Event::due:
        take(pacer.due(now), now);
        break;
      case Event::answer: {
        const auto answer = pacer.answered(now);
        if (answer.show) {
          if (asked_at < last_hide) result.stale_shown = true;
          if (taken != result.shown) {
            result.shown = taken;
            events.emplace(now, Event::draw);
          }
        }
        take(answer.next, now);
        break;
      }
      case Event::hidden:
        pacer.hidden();
        last_hide = now;
        result.shown = 0;
        for (auto it = events.begin(); it != events.end();) {
          it = it->second == Event::due ? events.erase(it) : std::next(it);
        }
        break;
    }
  }
  return result;
}

std::vector<std::int64_t> every(std::int64_t step, std::int64_t from, std::int64_t to) {
  std::vector<std::int64_t> times;
  for (auto t = from; t <= to; t += step) times.push_back(t);
  return times;
}

TEST(SnapshotPacer, OneChangeIsTakenAtOnceAndConfirmedOnce) {
  const PainterRun one = run({1000}, 5);
  EXPECT_EQ(one.asks, (std::vector<std::int64_t>{1000, 1000 + kGap}));
  EXPECT_EQ(one.shown, 1);
  EXPECT_TRUE(run({}, 5).asks.empty());
}

// An animation at 60 frames a second, with fast and with slow snapshots:
// asks keep their distance, one at a time, and the last frame is shown in
// the end, with nothing asked after the round that confirmed it.
TEST(SnapshotPacer, AnAnimationIsTakenAtTheCappedRateAndItsLastFrameShows) {
  const auto frames = every(16, 0, 2000);
  for (std::int64_t latency : {5, 30, 200}) {
    const PainterRun animation = run(frames, latency);
    SCOPED_TRACE(latency);
    for (size_t i = 1; i < animation.asks.size(); ++i) {
      EXPECT_GE(animation.asks[i] - animation.asks[i - 1], std::max(kGap, latency));
    }
    EXPECT_LE(animation.asks.size(), 2000 / kGap + 3);
    EXPECT_EQ(animation.shown, static_cast<int>(frames.size()));
    EXPECT_GE(animation.asks.back(), frames.back());
    EXPECT_LE(animation.asks.back(), frames.back() + 2 * std::max(kGap, latency) + latency);
  }
}

// A hide while a snapshot is on its way, and one while an ask is planned:
// neither shows anything from before the hide, and the show is taken at once.
TEST(SnapshotPacer, NothingFromBeforeAHideShowsAfterIt) {
  const PainterRun in_flight = run({0}, 40, /*hide=*/10, /*show=*/20);
  EXPECT_FALSE(in_flight.stale_shown);
  EXPECT_EQ(in_flight.asks.at(1), 40);  // when the stale one came back
  EXPECT_EQ(in_flight.shown, 1);

  const PainterRun planned = run(every(16, 0, 48), 5, /*hide=*/60, /*show=*/70);
  EXPECT_FALSE(planned.stale_shown);
  EXPECT_EQ(std::count(planned.asks.begin(), planned.asks.end(), 70), 1);
  EXPECT_EQ(planned.shown, 4);
}

}  // namespace
}  // namespace meterlo::shell
