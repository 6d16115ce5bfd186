// The usage snapshots that analytics reports: the latest snapshot of every
// profile whose usage was read since start, and the snapshot the relay last
// accepted for each. Kept in AppState behind the analytics lock; nothing is
// saved.
//
// Threads: the state has no lock of its own. Callers hold AppState's
// analytics lock for one call at a time and never across a request. The
// free functions are pure and may run anywhere.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tessun/provider_kind.h"
#include "tessun/usage.h"

namespace meterlo::analytics {

// An instant as whole seconds since 1970-01-01T00:00:00Z and the
// nanoseconds within that second.
struct Timestamp {
  std::int64_t seconds = 0;
  std::int32_t nanos = 0;
  bool operator==(const Timestamp&) const = default;
};

// The profile a snapshot or event is about.
struct AnalyticsProvider {
  std::int32_t provider_kind = 0;  // ProviderKind + 1: openai 1, anthropic 2, google 3, z_ai 4
  std::string provider_profile_id;
  std::string plan_type;        // empty when unknown
  std::string account_id_hash;  // 64 lower-case hex digits, or empty
  bool operator==(const AnalyticsProvider&) const = default;
};

struct AnalyticsUsageWindow {
  double utilization = 0.0;
  std::optional<Timestamp> resets_at;
  // Plain IEEE comparison: a NaN utilization never equals itself.
  bool operator==(const AnalyticsUsageWindow&) const = default;
};

struct AnalyticsExtraWindow {
  std::string id;
  double utilization = 0.0;
  std::optional<Timestamp> resets_at;
  bool operator==(const AnalyticsExtraWindow&) const = default;
};

// The usage of one profile.
struct UsageSnapshotEntry {
  std::optional<AnalyticsProvider> provider;  // always set in entries built here
  std::optional<AnalyticsUsageWindow> five_hour;
  std::optional<AnalyticsUsageWindow> seven_day;
  std::vector<AnalyticsExtraWindow> extra_windows;  // sorted by id
  // The change test: equal providers, windows and extra windows element by
  // element (NaN never equal).
  bool operator==(const UsageSnapshotEntry&) const = default;
};

// SHA-256 over the domain text, a zero byte, the kind's JSON name, a zero
// byte and the account id's bytes, as 64 lower-case hex digits; empty for
// an empty account id.
std::string anonymize_account_id(tessun::ProviderKind kind, std::string_view account_id);

AnalyticsProvider create_analytics_provider(tessun::ProviderKind kind, std::string profile_id, std::string plan_type,
                                            std::string account_id_hash);

// An RFC 3339 date-time (fraction and offset allowed) as a Timestamp;
// nullopt when the text does not parse.
std::optional<Timestamp> parse_rfc3339_timestamp(std::string_view text);

// The snapshot of one usage read: windows converted, extra windows sorted
// by id (labels dropped), the account id hashed.
UsageSnapshotEntry build_usage_snapshot_entry(tessun::ProviderKind kind, std::string profile_id,
                                              std::string_view account_id, const tessun::UsageData& usage);

// Stable sort by profile id, bytewise; entries without a provider first.
void sort_entries(std::vector<UsageSnapshotEntry>& entries);

class UsageAnalyticsState {
 public:
  // Stores the snapshot of a successful usage read as the profile's current
  // entry, replacing an earlier one. No input or output; cannot fail.
  void record_usage(tessun::ProviderKind kind, std::string profile_id, std::string account_id,
                    const tessun::UsageData& usage);

  // Forgets the profile in both maps.
  void remove_profile(const std::string& profile_id);

  // Copies of every current entry, sorted by profile id, when any of them
  // is missing from or differs from the reported ones; nullopt otherwise.
  std::optional<std::vector<UsageSnapshotEntry>> pending_snapshots() const;

  // Marks the sent entries reported, each only while the current entry of
  // its profile still equals it.
  void mark_reported(const std::vector<UsageSnapshotEntry>& sent);

  // The plan type of the profile's current entry.
  std::optional<std::string> plan_type_of(const std::string& profile_id) const;

  const std::unordered_map<std::string, UsageSnapshotEntry>& current() const { return current_; }
  const std::unordered_map<std::string, UsageSnapshotEntry>& reported() const { return reported_; }

 private:
  std::unordered_map<std::string, UsageSnapshotEntry> current_;
  std::unordered_map<std::string, UsageSnapshotEntry> reported_;
};

}  // namespace meterlo::analytics
