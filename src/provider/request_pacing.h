// How often a profile's usage may be asked of its provider while the
// provider says "slow down". The usage endpoints are rate limited, and a
// client that keeps asking at its interval keeps the limit going, so:
//
// - A Retry-After on a 429 or 503 answer (capped at an hour) sets a "not
//   before" time: until then no request of the profile goes out, whoever
//   asks (the program's polls, the pages', a Retry click, a wake).
// - Without a usable hint (none, 0, unreadable), after a 429, a 5xx or a
//   failure to reach the provider, the next automatic request waits the
//   refresh interval doubled at each failure in a row (the first wait at
//   least rules.first_wait), with +-rules.jitter, at most rules.cap
//   (rules.network_cap when the provider could not be reached).
// - A request asked for now (a person's Retry) goes at once unless a
//   Retry-After holds, and leaves the back-off as it was unless it
//   succeeds. The catch-ups after a wake or a network change are polls:
//   a profile whose requests keep failing is not asked at every flap.
// - The first answer ends the run: the next poll comes at the interval.
//
// The state may live in a PaceStore shared with other processes (the
// usage history's file), so that meterlo-invoke honours what the resident
// program learnt and the other way round; without one it is this
// process's alone. A state the store could not take (a full disk, a
// read-only folder, a history of a newer version) stays this process's:
// what the store still holds does not overrule it until a later state of
// the profile is written. Times are wall-clock milliseconds since the epoch, which
// every process reads alike and which go on while the machine sleeps.
//
// Threads: every member from any thread. The store is called without this
// object's lock held.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace meterlo::provider {

// Why a profile's requests wait.
enum class SlowDown {
  rate_limited,   // HTTP 429
  not_answering,  // HTTP 5xx or 408: the provider is down or overloaded
  no_connection,  // the provider could not be reached (DNS, connect, time-out)
};

// "rateLimited", "notAnswering", "noConnection" (the pages' names).
std::string_view slow_down_name(SlowDown cause);

// How a request was asked for.
enum class Ask {
  automatic,  // a poll: the program's (the catch-up after a wake too), a page's, the widget's, a tool's
  now,        // a person's Retry
};

struct PacingRules {
  std::chrono::milliseconds first_wait{std::chrono::seconds(30)};  // the least first back-off wait
  std::chrono::milliseconds cap{std::chrono::minutes(30)};
  std::chrono::milliseconds network_cap{std::chrono::minutes(15)};
  std::chrono::milliseconds retry_after_cap{std::chrono::hours(1)};
  double jitter = 0.1;  // each wait is spread by +-this share

  // The rules in force: the defaults, or in test builds the overrides of
  // the JSON object named by METERLO_TEST_PACING ({"firstWaitMs": 3000,
  // "capMs": 12000, "networkCapMs": 6000, "retryAfterCapMs": ..., "jitter": 0.1};
  // each member optional), so end-to-end tests need not wait minutes.
  static PacingRules in_force();
};

// A profile's run of passing failures, and what it holds back.
struct PaceState {
  SlowDown cause = SlowDown::not_answering;  // of the latest failure
  std::uint32_t failures = 0;                // in a row
  std::int64_t next_try_ms = 0;              // no automatic request before
  std::int64_t not_before_ms = 0;            // a Retry-After: no request at all before (0: none)
  std::int64_t wait_ms = 0;                  // the wait chosen at the latest failure (for the log)
  bool operator==(const PaceState&) const = default;

  // Whether a Retry-After holds every request at `now_ms`.
  bool retry_after_holds(std::int64_t now_ms) const { return not_before_ms > now_ms; }
};

// Where the state is kept for every process. Any thread.
class PaceStore {
 public:
  virtual ~PaceStore() = default;
  // The profile's state (nullopt in `out`: none); false when it could not
  // be read, and the caller goes by what it knows itself.
  virtual bool load(const std::string& profile_id, std::optional<PaceState>& out) = 0;
  // Replace or remove the profile's state; false when it was not written.
  virtual bool save(const std::string& profile_id, const PaceState& state) = 0;
  virtual bool clear(const std::string& profile_id) = 0;
};

// The facts of a failed request that pacing goes by.
struct PassingFailure {
  SlowDown cause = SlowDown::not_answering;
  std::optional<std::chrono::seconds> retry_after;  // a usable Retry-After of a 429 or 503
};

// A failure that passes (the provider's 408, 429 or 5xx, or no answer at
// all: `status` 0) as pacing sees it; `retry_after` is the answer's field
// as sent, read only on a 429 or 503.
PassingFailure passing_failure(std::uint16_t status, const std::optional<std::string>& retry_after,
                               std::chrono::system_clock::time_point now);

class RequestPacing {
 public:
  using WallClock = std::function<std::int64_t()>;  // milliseconds since the epoch
  using Random = std::function<double()>;           // uniform in [0, 1)

  explicit RequestPacing(PacingRules rules = PacingRules::in_force(), WallClock clock = {}, Random random = {});
  RequestPacing(const RequestPacing&) = delete;
  RequestPacing& operator=(const RequestPacing&) = delete;

  // Shares the state through `store` from now on (once, at start).
  void set_store(std::shared_ptr<PaceStore> store);

  const PacingRules& rules() const { return rules_; }
  std::int64_t now_ms() const { return clock_(); }

  // nullopt when a request asked as `ask` may go out now; else the state
  // that holds it back.
  std::optional<PaceState> admit(const std::string& profile_id, Ask ask);

  struct Failed {
    PaceState state;
    bool first = false;  // the run of failures starts here
  };
  // A request that went out failed for a reason that passes. `interval`:
  // the profile's refresh interval.
  Failed failed(const std::string& profile_id, Ask ask, const PassingFailure& failure, std::chrono::seconds interval);

  // A request that went out was answered: the run ends. The number of
  // failures it had (0: there was none).
  std::uint32_t succeeded(const std::string& profile_id);

  // What this process last knew of the profile's run, without reading the
  // store (for callers on the GTK thread); nullopt when none.
  std::optional<PaceState> current(const std::string& profile_id) const;

  // A sign-in or sign-out: the run is the old account's.
  void forget(const std::string& profile_id);

  // The back-off wait after `failures` failures in a row, before jitter.
  std::chrono::milliseconds backoff(std::uint32_t failures, SlowDown cause, std::chrono::seconds interval) const;

 private:
  std::optional<PaceState> load(const std::string& profile_id);
  void keep(const std::string& profile_id, const std::optional<PaceState>& state);

  const PacingRules rules_;
  const WallClock clock_;
  const Random random_;
  mutable std::mutex mutex_;
  std::shared_ptr<PaceStore> store_;
  std::map<std::string, PaceState> known_;
  std::set<std::string> unshared_;  // profiles whose latest state the store did not take
};

}  // namespace meterlo::provider
