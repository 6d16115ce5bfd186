// How many requests the program sends a provider that says "slow down",
// simulated on an injected clock (an hour runs in milliseconds) with the
// program's own pacing (provider::RequestPacing) and poll schedule
// (glance::PollSchedule), and the callers as the program has them: its own
// polls, and a shown window's page polling at the refresh interval (a
// retry a second after a failed request, then the interval, or the next try
// when that is later). Every request goes through the pacing, as get_usage
// sends it.
//
// Prints, for each refresh interval the settings offer:
//  - requests in one hour to a provider answering 429 without Retry-After,
//    the program alone (every window hidden) and with a window shown;
//  - after the provider recovers, how long until the first good answer
//    (goal: within the back-off cap plus one interval);
// and for three profiles over a two-hour suspend: the requests before the
// resume signal and in the ten seconds after it (goal: 0 and 3), the
// network coming back a few seconds later included.
//
//   rate_limit_bench [JITTER_RUN]
//
// JITTER_RUN (default 1) picks the random jitter's sequence: the same
// number gives the same figures.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "glance/poll_schedule.h"
#include "provider/request_pacing.h"

namespace {

using namespace std::chrono_literals;
using meterlo::glance::PollSchedule;
using meterlo::provider::Ask;
using meterlo::provider::PacingRules;
using meterlo::provider::PassingFailure;
using meterlo::provider::RequestPacing;
using meterlo::provider::SlowDown;

constexpr std::int64_t kTick = 100;  // ms
constexpr std::int64_t kHour = 3600 * 1000;

// Both clocks of the simulated machine: the wall clock goes on while it
// sleeps, the steady one (GLib's timers) does not.
struct Clocks {
  std::int64_t wall_ms = 1'800'000'000'000;
  std::int64_t steady_ms = 1'000'000;
  PollSchedule::TimePoint steady() const { return PollSchedule::TimePoint(std::chrono::milliseconds(steady_ms)); }
  void advance(std::int64_t ms) {
    wall_ms += ms;
    steady_ms += ms;
  }
};

// A provider that limits requests (429 without Retry-After) until `until_wall_ms`.
struct Provider {
  std::int64_t until_wall_ms = 0;
  std::vector<std::int64_t> requests;  // wall times
  std::optional<std::int64_t> first_good_after_recovery;
  bool answer(std::int64_t wall_ms) {
    requests.push_back(wall_ms);
    const bool good = wall_ms >= until_wall_ms;
    if (good && !first_good_after_recovery && until_wall_ms > 0) first_good_after_recovery = wall_ms;
    return good;
  }
};

// The program's side: get_usage's gate and the usage glance's schedule, as
// the resident wires them.
struct Program {
  Clocks& clocks;
  Provider& provider;
  std::mt19937_64 random;
  RequestPacing pacing;
  PollSchedule schedule{5s, 10s};
  std::map<std::string, std::int64_t> intervals;
  bool asleep = false;

  Program(Clocks& c, Provider& p, std::uint64_t jitter_run)
      : clocks(c),
        provider(p),
        random(jitter_run),
        pacing(
            PacingRules{}, [this] { return clocks.wall_ms; },
            [this] { return std::uniform_real_distribution<double>(0.0, 1.0)(random); }) {}

  struct Outcome {
    bool sent = false;
    bool good = false;
    std::int64_t next_try_ms = 0;
  };

  // get_usage for `id`: held back, or one request.
  Outcome ask(const std::string& id, Ask how) {
    Outcome out;
    if (const auto hold = pacing.admit(id, how)) {
      out.next_try_ms = hold->next_try_ms;
      return out;
    }
    out.sent = true;
    out.good = provider.answer(clocks.wall_ms);
    if (out.good) {
      pacing.succeeded(id);
    } else {
      out.next_try_ms = pacing
                            .failed(id, how, PassingFailure{SlowDown::rate_limited, std::nullopt},
                                    std::chrono::seconds(intervals.at(id)))
                            .state.next_try_ms;
    }
    return out;
  }

  // What the glance does with an answer (UsageGlance::result).
  void answered(const std::string& id, bool ours, const Outcome& out) {
    std::optional<PollSchedule::TimePoint> next_try;
    if (!out.good && out.next_try_ms > clocks.wall_ms) {
      next_try = clocks.steady() + std::chrono::milliseconds(out.next_try_ms - clocks.wall_ms);
    }
    schedule.answered(id, ours, clocks.steady(), false, next_try);
    if (out.good) schedule.usage_came(id, clocks.wall_ms);
  }

  // The glance's timer (UsageGlance::poll_due), paused while asleep.
  void poll_due() {
    if (asleep) return;
    for (const auto& id : schedule.take_due(clocks.steady())) answered(id, true, ask(id, Ask::automatic));
  }

  // A resume or the network back (UsageGlance::catch_up).
  int catch_up() {
    int sent = 0;
    for (const auto& id : schedule.take_stale(clocks.steady(), clocks.wall_ms)) {
      const Outcome out = ask(id, Ask::now);
      sent += out.sent ? 1 : 0;
      answered(id, true, out);
    }
    return sent;
  }
};

// A shown window's page polling one profile (useProviderCard).
struct Page {
  std::int64_t interval_ms;
  std::int64_t next_ms = 0;
  std::int64_t retry_ms = 0;  // the one retry after a failed request; 0: none

  void step(Program& program, const std::string& id) {
    const std::int64_t now = program.clocks.wall_ms;
    const bool retrying = retry_ms != 0 && now >= retry_ms;
    if (!retrying && now < next_ms) return;
    if (retrying) retry_ms = 0;
    const auto out = program.ask(id, Ask::automatic);
    program.answered(id, false, out);
    if (out.good) {
      next_ms = now + interval_ms;
      return;
    }
    // One retry a second after a request that failed (not after one held back).
    if (out.sent && !retrying) retry_ms = now + 1000;
    next_ms = now + std::max(interval_ms, out.next_try_ms - now);
  }
};

struct HourResult {
  std::size_t requests_in_hour = 0;
  std::int64_t recovery_ms = -1;
};

HourResult limited_hour(std::int64_t interval_s, bool window_shown, std::uint64_t jitter_run) {
  Clocks clocks;
  Provider provider;
  Program program(clocks, provider, jitter_run);
  const std::string id = "profile";
  program.intervals[id] = interval_s;
  program.schedule.watch({{id, static_cast<std::uint64_t>(interval_s)}}, clocks.steady());
  // The last good answer came just before the provider began to limit.
  program.answered(id, true, Program::Outcome{true, true, 0});
  const std::int64_t start = clocks.wall_ms;
  provider.until_wall_ms = start + kHour;
  Page page{interval_s * 1000, start + interval_s * 1000};
  // The hour, and long enough after it for the first good answer.
  while (clocks.wall_ms < start + kHour + 2 * kHour) {
    program.poll_due();
    if (window_shown) page.step(program, id);
    if (provider.first_good_after_recovery) break;
    clocks.advance(kTick);
  }
  HourResult result;
  for (std::int64_t at : provider.requests) result.requests_in_hour += at < start + kHour ? 1 : 0;
  if (provider.first_good_after_recovery) result.recovery_ms = *provider.first_good_after_recovery - (start + kHour);
  return result;
}

struct SuspendResult {
  std::size_t before_signal = 0;
  std::size_t after_signal = 0;
  std::size_t after_network = 0;
};

SuspendResult suspend_two_hours(std::uint64_t jitter_run) {
  Clocks clocks;
  Provider provider;  // answers well throughout
  Program program(clocks, provider, jitter_run);
  const std::vector<std::pair<std::string, std::uint64_t>> profiles = {{"a", 60}, {"b", 300}, {"c", 15}};
  for (const auto& [id, interval] : profiles) program.intervals[id] = static_cast<std::int64_t>(interval);
  program.schedule.watch(profiles, clocks.steady());
  // Ten minutes awake.
  for (std::int64_t t = 0; t < 10 * 60 * 1000; t += kTick) {
    program.poll_due();
    clocks.advance(kTick);
  }
  // logind's PrepareForSleep(true); the machine sleeps two hours: the wall
  // clock moves on, the steady clock and the program stand still.
  program.asleep = true;
  const std::size_t before = provider.requests.size();
  clocks.wall_ms += 2 * kHour;
  // Awake again: the program runs a few seconds before the resume signal
  // comes (its timers would fire meanwhile).
  for (std::int64_t t = 0; t < 3000; t += kTick) {
    program.poll_due();
    clocks.advance(kTick);
  }
  SuspendResult result;
  result.before_signal = provider.requests.size() - before;
  // PrepareForSleep(false).
  program.asleep = false;
  const std::size_t at_signal = provider.requests.size();
  program.catch_up();
  for (std::int64_t t = 0; t < 10'000; t += kTick) {
    if (t == 4000) result.after_network = static_cast<std::size_t>(program.catch_up());  // the network is back
    program.poll_due();
    clocks.advance(kTick);
  }
  // In those ten seconds, profile c (15 s) is not due again by its interval.
  result.after_signal = provider.requests.size() - at_signal;
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t jitter_run = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1;
  const PacingRules rules;
  const auto cap_s = std::chrono::duration_cast<std::chrono::seconds>(rules.cap).count();
  std::printf("Rate-limited for an hour, 429 without Retry-After, by refresh interval (jitter run %llu)\n",
              static_cast<unsigned long long>(jitter_run));
  std::printf("%9s %14s %14s %10s %22s\n", "interval", "hidden: reqs", "shown: reqs", "naive", "first good after (s)");
  bool goals = true;
  for (const std::int64_t interval : {1, 3, 5, 15, 30, 60, 300}) {
    const HourResult hidden = limited_hour(interval, false, jitter_run);
    const HourResult shown = limited_hour(interval, true, jitter_run + 1);
    const double recovery_s = static_cast<double>(std::max(hidden.recovery_ms, shown.recovery_ms)) / 1000.0;
    const bool ok = hidden.requests_in_hour <= 10 && shown.requests_in_hour <= 10 && hidden.recovery_ms >= 0 &&
                    shown.recovery_ms >= 0 && recovery_s <= static_cast<double>(cap_s + interval);
    goals = goals && ok;
    std::printf("%8llds %14zu %14zu %10lld %22.1f%s\n", static_cast<long long>(interval), hidden.requests_in_hour,
                shown.requests_in_hour, static_cast<long long>(3600 / interval), recovery_s,
                ok ? "" : "  (goal missed)");
  }
  std::printf("(naive: one request per interval; goal <= 10 requests, first good answer <= %llds + interval)\n\n",
              static_cast<long long>(cap_s));

  const SuspendResult suspend = suspend_two_hours(jitter_run);
  std::printf("Three profiles (60 s, 300 s, 15 s) over a two-hour suspend\n");
  std::printf("  requests after waking, before the resume signal: %zu (goal 0)\n", suspend.before_signal);
  std::printf("  requests in the 10 s after the resume signal:    %zu (goal 3)\n", suspend.after_signal);
  std::printf("  of those, for the network coming back 4 s later: %zu (goal 0)\n", suspend.after_network);
  goals = goals && suspend.before_signal == 0 && suspend.after_signal == 3 && suspend.after_network == 0;
  std::printf("\n%s\n", goals ? "every goal met" : "A GOAL WAS MISSED");
  return goals ? 0 : 1;
}
