// Every usage answer of the program, whoever asked for it (a page's poll, a
// tool, the program's own watch), handed to one listener: the tray icon and
// the notifications follow what the pages show without asking the provider
// a second time.
//
// A sign-in or sign-out of a profile (forget()) starts a new generation of
// its answers: an answer of a request that began before it (the old
// account's) is not handed on.
//
// The last answer with usage of each profile is kept (in memory) with the
// time it came, so that a window that opens shows it at once rather than
// asking the provider again; forget() drops it, a failure leaves it and
// notes the failure's kind. At start, recorded() hands in the answers the
// usage history kept from the last run: they stand until the first answer
// of the profile and are marked as such, and they never reach the
// notifications (the listener gets them as Kind::recorded).
//
// Threads: every member from any thread; the listener runs on the
// publishing thread, under the lock that keeps the results in order, so it
// must only hand the result over (the shell posts it to the GTK thread).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "tessun/usage.h"

namespace meterlo::glance {

struct UsageResult {
  enum class Kind {
    answered,   // `usage` holds the profile's usage
    failed,     // the request failed: what was shown stays
    forgotten,  // a sign-in or sign-out: what was shown is no longer the profile's
    recorded,   // `usage` is the profile's last answer from an earlier run, received at `received_at_ms`
  };
  // Why a request failed.
  enum class Failure {
    none,
    signed_out,  // the profile has no credential
    keyring,     // the keyring kept the credential away (locked, unreachable)
    passing,     // the network, a time-out, the provider's 5xx or 429
    other,       // anything else: a rejected credential, an answer that could not be read
  };
  Kind kind = Kind::answered;
  Failure failure = Failure::none;
  std::string profile_id;
  // The window whose page asked ("main", "widget"), the watch's own name, or
  // empty for tools.
  std::string caller;
  std::optional<tessun::UsageData> usage;
  // With an answer: the e-mail of the profile's account, where the
  // provider's sign-in gives one (the notifications and the tooltip name a
  // profile without a nickname by it).
  std::optional<std::string> account_email;
  // With Kind::recorded, and Kind::failed after an answer: when the usage
  // the profile shows came.
  std::int64_t received_at_ms = 0;
  // With Kind::failed for a passing cause while the provider says "slow
  // down": when the next automatic request may go out, in milliseconds
  // since the epoch; 0 when nothing holds it back.
  std::int64_t next_try_ms = 0;
};

// A profile's last usage answer and when it came, in milliseconds since
// the Unix epoch (the pages' Date.now()).
struct LastUsage {
  tessun::UsageData usage;
  std::int64_t received_at_ms = 0;
  // Read from the usage history at start; no answer has come since.
  bool recorded = false;
  // The latest request of the profile failed after this answer, and why.
  std::optional<UsageResult::Failure> last_failure;
  // The e-mail of the profile's account that came with the answer, where the
  // provider's sign-in gives one; none with a recorded answer.
  std::optional<std::string> account_email;
};

class UsageResults {
 public:
  using Listener = std::function<void(UsageResult)>;

  // Replaces the listener; an empty one drops the results.
  void set_listener(Listener listener) {
    std::lock_guard<std::mutex> guard(mutex_);
    listener_ = std::move(listener);
  }

  // The profile's generation now: taken before a request, handed back with
  // its answer.
  std::uint64_t generation(const std::string& profile_id) const {
    std::lock_guard<std::mutex> guard(mutex_);
    const auto found = generations_.find(profile_id);
    return found == generations_.end() ? 0 : found->second;
  }

  void answered(std::string profile_id, std::string caller, tessun::UsageData usage, std::uint64_t generation,
                std::optional<std::string> account_email = std::nullopt) {
    publish({UsageResult::Kind::answered, UsageResult::Failure::none, std::move(profile_id), std::move(caller),
             std::move(usage), std::move(account_email)},
            generation);
  }
  // An answer of an earlier run, kept while the profile has none of this
  // run; ignored once it has one (or a sign-in or sign-out happened).
  void recorded(std::string profile_id, tessun::UsageData usage, std::int64_t received_at_ms) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (last_.count(profile_id) != 0 || generations_.count(profile_id) != 0) return;
    last_[profile_id] = LastUsage{usage, received_at_ms, true, std::nullopt, std::nullopt};
    if (listener_) {
      UsageResult result{UsageResult::Kind::recorded, UsageResult::Failure::none, std::move(profile_id),
                         std::string(), std::move(usage), std::nullopt};
      result.received_at_ms = received_at_ms;
      listener_(std::move(result));
    }
  }
  // `next_try_ms`: see UsageResult::next_try_ms.
  void failed(std::string profile_id, std::string caller, UsageResult::Failure failure, std::uint64_t generation,
              std::int64_t next_try_ms = 0) {
    UsageResult result{UsageResult::Kind::failed, failure,      std::move(profile_id),
                       std::move(caller),         std::nullopt, std::nullopt};
    result.next_try_ms = next_try_ms;
    publish(std::move(result), generation);
  }
  void forget(std::string profile_id) {
    std::lock_guard<std::mutex> guard(mutex_);
    ++generations_[profile_id];
    last_.erase(profile_id);
    if (listener_) {
      listener_({UsageResult::Kind::forgotten, UsageResult::Failure::none, std::move(profile_id), std::string(),
                 std::nullopt, std::nullopt});
    }
  }

  // The profile's last answer with usage of its current generation; nullopt
  // when none came since the start or its last forget().
  std::optional<LastUsage> last_usage(const std::string& profile_id) const {
    std::lock_guard<std::mutex> guard(mutex_);
    const auto found = last_.find(profile_id);
    if (found == last_.end()) return std::nullopt;
    return found->second;
  }

 private:
  void publish(UsageResult result, std::uint64_t generation) {
    std::lock_guard<std::mutex> guard(mutex_);
    const auto found = generations_.find(result.profile_id);
    if (generation != (found == generations_.end() ? 0 : found->second)) return;  // the old sign-in's
    if (result.kind == UsageResult::Kind::answered && result.usage) {
      const auto now = std::chrono::system_clock::now().time_since_epoch();
      last_[result.profile_id] = {*result.usage, std::chrono::duration_cast<std::chrono::milliseconds>(now).count(),
                                  false, std::nullopt, result.account_email};
    } else if (result.kind == UsageResult::Kind::failed) {
      const auto found_last = last_.find(result.profile_id);
      if (found_last != last_.end()) found_last->second.last_failure = result.failure;
      if (found_last != last_.end()) result.received_at_ms = found_last->second.received_at_ms;
    }
    if (listener_) listener_(std::move(result));
  }

  mutable std::mutex mutex_;
  Listener listener_;
  std::map<std::string, std::uint64_t> generations_;
  std::map<std::string, LastUsage> last_;
};

}  // namespace meterlo::glance
