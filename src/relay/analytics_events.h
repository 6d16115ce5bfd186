// The analytics events as the program fills them, and their encoding into
// the Protocol Buffers messages of analytics.proto: one encoded event is the
// whole body of one POST to the relay.
//
// Embedded messages are optional values: a present one is written even when
// all of its fields hold defaults, an absent one is not. A double that is
// negative zero is not written; NaN is. Encoding cannot fail and is pure:
// any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analytics/usage_analytics_state.h"

namespace meterlo::relay::analytics {

// The profile and usage parts are shared with the usage analytics state.
using meterlo::analytics::AnalyticsExtraWindow;
using meterlo::analytics::AnalyticsProvider;
using meterlo::analytics::AnalyticsUsageWindow;
using meterlo::analytics::Timestamp;
using meterlo::analytics::UsageSnapshotEntry;

enum class EventKind : std::int32_t {
  APP_UPDATE_INSTALL_REQUESTED = 1,
  APP_STARTED = 2,
  APP_EXITED = 3,
  PROVIDER_ADDED = 4,
  PROVIDER_REMOVED = 5,
  USAGE_SNAPSHOT = 6,
  PROVIDER_STATISTICS = 7,
};

enum class ExitReason : std::int32_t {
  NORMAL = 1,  // the event loop ended
  CRASH = 2,   // a panic was reported
};

// The common part of every event.
struct EventCommon {
  EventKind event_kind = EventKind::APP_STARTED;
  std::optional<Timestamp> occurred_at;  // absent when the clock lies before 1970
  std::string app_version;               // major.minor.patch
  bool operator==(const EventCommon&) const = default;
};

// The OpenAI usage statistics of one profile. Numbers the provider did not
// send are 0, texts it did not send are empty.
struct ProviderStatisticsEntry {
  std::optional<AnalyticsProvider> provider;  // always set in entries built here
  std::string stats_as_of;
  std::string generated_at;
  std::uint64_t lifetime_tokens = 0;
  std::uint64_t peak_daily_tokens = 0;
  std::uint64_t longest_running_turn_sec = 0;
  std::uint64_t total_threads = 0;
  double fast_mode_usage_percentage = 0.0;
  std::uint64_t unique_skills_used = 0;
  std::string most_used_reasoning_effort;
  double most_used_reasoning_effort_percentage = 0.0;

  // Bytes of the entry's own fields, without its key and length.
  std::size_t encoded_len() const;
  bool operator==(const ProviderStatisticsEntry&) const = default;
};

// Bytes of the entry's own fields, without its key and length.
std::size_t encoded_len(const UsageSnapshotEntry& entry);

// APP_UPDATE_INSTALL_REQUESTED and APP_STARTED.
struct AppEvent {
  std::optional<EventCommon> common;
  std::vector<std::uint8_t> encode_to_vec() const;
};

// APP_EXITED.
struct AppExitedEvent {
  std::optional<EventCommon> common;
  ExitReason exit_reason = ExitReason::NORMAL;
  std::vector<std::uint8_t> encode_to_vec() const;
};

// PROVIDER_ADDED and PROVIDER_REMOVED. `account_id_hash` repeats the
// provider's own.
struct ProviderEvent {
  std::optional<EventCommon> common;
  std::optional<AnalyticsProvider> provider;
  std::string account_id_hash;
  std::vector<std::uint8_t> encode_to_vec() const;
};

// USAGE_SNAPSHOT.
struct UsageSnapshotEvent {
  std::optional<EventCommon> common;
  std::vector<UsageSnapshotEntry> entries;
  std::vector<std::uint8_t> encode_to_vec() const;
};

// PROVIDER_STATISTICS.
struct ProviderStatisticsEvent {
  std::optional<EventCommon> common;
  std::vector<ProviderStatisticsEntry> entries;
  std::vector<std::uint8_t> encode_to_vec() const;
};

}  // namespace meterlo::relay::analytics
