/*
 * Keeps each profile's run of passing failures in a map of this process, mirrored to an optional
 * PaceStore that other processes share. load and keep are the only paths between the two: load
 * lets the store's answer overwrite the local copy unless the store last refused a write for the
 * profile, and keep updates the local copy first, then writes the store outside the lock and notes
 * whether it took the state. admit, failed, succeeded and forget each run load, or keep, or both,
 * against the clock injected at construction.
 */
#include "provider/request_pacing.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "http/retry_after.h"
#include "meterlo/endpoints.h"
#include "meterlo/strict_json.h"

namespace meterlo::provider {
namespace {

using std::chrono::milliseconds;

std::int64_t wall_now_ms() {
  return std::chrono::duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

double uniform() {
  // One engine per thread, seeded once, so concurrent callers never share an engine and no lock is
  // needed.
  thread_local std::mt19937_64 engine{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.0, 1.0)(engine);
}

// Aborting makes a mistyped test setting fail loudly instead of quietly running with the defaults.
[[noreturn]] void bad_test_rules(const std::string& why) {
  std::fprintf(stderr, "METERLO_TEST_PACING: %s\n", why.c_str());
  std::abort();
}

}  // namespace

std::string_view slow_down_name(SlowDown cause) {
  switch (cause) {
    case SlowDown::rate_limited:
      return "rateLimited";
    case SlowDown::not_answering:
      return "notAnswering";
    case SlowDown::no_connection:
      return "noConnection";
  }
  // Reached only for a value outside the enum's named cases.
  return "notAnswering";
}

PacingRules PacingRules::in_force() {
  PacingRules rules;
  // Outside test builds the variable is never read; an unset or empty variable gives the defaults.
  const char* text = meterlo::endpoints::is_test_build() ? std::getenv("METERLO_TEST_PACING") : nullptr;
  if (text == nullptr || *text == '\0') return rules;
  const auto parsed = json::parse_strict(text);
  if (!parsed || !parsed->is_object()) bad_test_rules("must hold one JSON object");
  for (const auto& [key, value] : parsed->items()) {
    if (key == "jitter") {
      // Jitter must lie in [0, 1) so the spread factor 1 ± jitter stays positive.
      if (!value.is_number() || value.get<double>() < 0 || value.get<double>() >= 1) bad_test_rules("bad jitter");
      rules.jitter = value.get<double>();
      continue;
    }
    // Every other member needs a positive integer; this check runs before the key is matched, so
    // an unknown key with a bad value reports the value.
    if (!value.is_number_unsigned() || value.get<std::uint64_t>() == 0) bad_test_rules(key + " must be positive");
    const milliseconds ms(static_cast<std::int64_t>(value.get<std::uint64_t>()));
    if (key == "firstWaitMs") {
      rules.first_wait = ms;
    } else if (key == "capMs") {
      rules.cap = ms;
    } else if (key == "networkCapMs") {
      rules.network_cap = ms;
    } else if (key == "retryAfterCapMs") {
      rules.retry_after_cap = ms;
    } else {
      bad_test_rules("unknown member " + key);
    }
  }
  return rules;
}

PassingFailure passing_failure(std::uint16_t status, const std::optional<std::string>& retry_after,
                               std::chrono::system_clock::time_point now) {
  PassingFailure failure;
  // Status 0 means no answer came; 429 is the rate limit; any other status, such as 408 or 5xx,
  // counts as not answering.
  failure.cause = status == 0     ? SlowDown::no_connection
                  : status == 429 ? SlowDown::rate_limited
                                  : SlowDown::not_answering;
  // A Retry-After on any other status is ignored.
  if ((status == 429 || status == 503) && retry_after) failure.retry_after = http::retry_after_wait(*retry_after, now);
  return failure;
}

RequestPacing::RequestPacing(PacingRules rules, WallClock clock, Random random)
    : rules_(rules),
      clock_(clock ? std::move(clock) : WallClock(&wall_now_ms)),
      random_(random ? std::move(random) : Random(&uniform)) {}

void RequestPacing::set_store(std::shared_ptr<PaceStore> store) {
  std::lock_guard<std::mutex> guard(mutex_);
  store_ = std::move(store);
}

std::optional<PaceState> RequestPacing::load(const std::string& profile_id) {
  std::shared_ptr<PaceStore> store;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // A state the store did not take holds here, whatever the store still says.
    if (unshared_.count(profile_id) == 0) store = store_;
  }
  std::optional<PaceState> stored;
  // A false return means the store could not be read, and the local copy answers instead.
  if (store && store->load(profile_id, stored)) {
    // What every process shares is what holds; this process's copy follows it.
    std::lock_guard<std::mutex> guard(mutex_);
    // Checked again because a keep may have marked the profile unshared between the two locks.
    if (unshared_.count(profile_id) == 0) {
      if (stored) {
        known_[profile_id] = *stored;
      } else {
        known_.erase(profile_id);
      }
      return stored;
    }
  }
  return current(profile_id);
}

void RequestPacing::keep(const std::string& profile_id, const std::optional<PaceState>& state) {
  std::shared_ptr<PaceStore> store;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    store = store_;
    if (state) {
      known_[profile_id] = *state;
    } else {
      known_.erase(profile_id);
    }
  }
  if (!store) return;
  // The store is called without the lock held, as the header promises.
  const bool written = state ? store->save(profile_id, *state) : store->clear(profile_id);
  std::lock_guard<std::mutex> guard(mutex_);
  if (written) {
    unshared_.erase(profile_id);
  } else {
    // Until a later write succeeds, load ignores the store for this profile.
    unshared_.insert(profile_id);
  }
}

std::optional<PaceState> RequestPacing::current(const std::string& profile_id) const {
  std::lock_guard<std::mutex> guard(mutex_);
  const auto found = known_.find(profile_id);
  if (found == known_.end()) return std::nullopt;
  return found->second;
}

std::optional<PaceState> RequestPacing::admit(const std::string& profile_id, Ask ask) {
  auto state = load(profile_id);
  if (!state) return std::nullopt;
  const std::int64_t now = clock_();
  // A clock set back since the times were written leaves no wait longer
  // than the rules allow; the shortened times are kept, or the next call
  // would measure the cap from its own later now.
  const PaceState before = *state;
  // With now 1,000 and a one-hour cap, a stored not_before of 10,000,000 becomes 3,601,000.
  state->not_before_ms = std::min(state->not_before_ms, now + rules_.retry_after_cap.count());
  state->next_try_ms = std::min(state->next_try_ms, now + std::max(rules_.cap, rules_.retry_after_cap).count());
  // Written back only when something was clamped, so a plain check does not write the store.
  if (*state != before) keep(profile_id, state);
  if (now < state->not_before_ms) return state;
  // A Retry asked for now passes next_try_ms but never a Retry-After.
  if (ask == Ask::automatic && now < state->next_try_ms) return state;
  return std::nullopt;
}

std::chrono::milliseconds RequestPacing::backoff(std::uint32_t failures, SlowDown cause,
                                                 std::chrono::seconds interval) const {
  const milliseconds cap = cause == SlowDown::no_connection ? rules_.network_cap : rules_.cap;
  milliseconds wait = std::max<milliseconds>(rules_.first_wait, 2 * interval);
  // With interval 60 s and first_wait 30 s the start is 120 s; three failures give 480 s. Doubling
  // stops at the cap, so a long run cannot overflow.
  for (std::uint32_t i = 1; i < failures && wait < cap; ++i) wait *= 2;
  return std::min(wait, cap);
}

RequestPacing::Failed RequestPacing::failed(const std::string& profile_id, Ask ask, const PassingFailure& failure,
                                            std::chrono::seconds interval) {
  const std::optional<PaceState> before = load(profile_id);
  const std::int64_t now = clock_();
  PaceState next = before.value_or(PaceState{});
  // A run whose next try passed long ago without a request (nothing polled
  // the profile, or the program was not running) is over.
  if (next.failures > 0 && now - std::max(next.next_try_ms, next.not_before_ms) > rules_.cap.count()) {
    next = PaceState{};
  }
  next.cause = failure.cause;
  const bool running = next.failures > 0;
  // A request asked for now that fails leaves a running back-off as it was.
  if (ask == Ask::automatic || !running) {
    next.failures += 1;
    const milliseconds cap = failure.cause == SlowDown::no_connection ? rules_.network_cap : rules_.cap;
    // random_ is in [0, 1), so the factor is in [1 - jitter, 1 + jitter): 480 s with jitter 0.1
    // becomes 432 s to just under 528 s, then clamped to the cap.
    const double spread = 1.0 + rules_.jitter * (2.0 * random_() - 1.0);
    const auto wait = static_cast<std::int64_t>(
        static_cast<double>(backoff(next.failures, failure.cause, interval).count()) * spread);
    next.wait_ms = std::clamp<std::int64_t>(wait, 0, cap.count());
    next.next_try_ms = now + next.wait_ms;
  }
  // This holds whatever the ask, so a provider's hint also overrides a wait just computed.
  if (failure.retry_after) {
    // The provider's own word: no request before it, and the next automatic one then.
    const auto hint = std::min<milliseconds>(*failure.retry_after, rules_.retry_after_cap);
    next.not_before_ms = now + hint.count();
    next.next_try_ms = next.not_before_ms;
    next.wait_ms = hint.count();
  }
  keep(profile_id, next);
  // first is true when no run was going before this failure, including after a stale run was
  // reset.
  return Failed{next, !running};
}

std::uint32_t RequestPacing::succeeded(const std::string& profile_id) {
  const auto before = load(profile_id);
  // With no run held, nothing is written and 0 is returned.
  if (!before) return 0;
  keep(profile_id, std::nullopt);
  return before->failures;
}

void RequestPacing::forget(const std::string& profile_id) {
  keep(profile_id, std::nullopt);
}

}  // namespace meterlo::provider
