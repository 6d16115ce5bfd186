/*
 * Turns the program's event structs into the generated wire messages and then into bytes. Each
 * encode_to_vec builds a fresh wire message and copies its fields through the overloaded fill
 * helpers. The helpers copy every scalar field and create an embedded message only when the
 * matching optional holds a value. serialise then measures the message and writes it into one
 * buffer. encoded_len fills a message in the same way but only measures it. Nothing is shared
 * between calls.
 */
#include "relay/analytics_events.h"

#include "relay/analytics.pb.h"

namespace meterlo::relay::analytics {
namespace {

// libprotobuf writes a double whenever its bits are non-zero; negative zero
// must stay off the wire like positive zero.
double normalised(double value) {
  // -0.0 compares equal to 0.0, so both zeros come back as +0.0. NaN compares unequal to
  // everything, so it is returned unchanged and is still written.
  return value == 0.0 ? 0.0 : value;
}

void fill(google::protobuf::Timestamp& out, const Timestamp& in) {
  out.set_seconds(in.seconds);
  out.set_nanos(in.nanos);
}

void fill(wire::EventCommon& out, const EventCommon& in) {
  // Kinds are carried over by number, so APP_EXITED is written as 3; the wire enum has to use the
  // same numbers.
  out.set_event_kind(static_cast<wire::EventKind>(in.event_kind));
  // Calling mutable_occurred_at creates the embedded message, so it is only called when a
  // timestamp is present. An absent one leaves the field off the wire.
  if (in.occurred_at) fill(*out.mutable_occurred_at(), *in.occurred_at);
  out.set_app_version(in.app_version);
}

void fill(wire::AnalyticsProvider& out, const AnalyticsProvider& in) {
  out.set_provider_kind(in.provider_kind);
  out.set_provider_profile_id(in.provider_profile_id);
  out.set_plan_type(in.plan_type);
  out.set_account_id_hash(in.account_id_hash);
}

void fill(wire::AnalyticsUsageWindow& out, const AnalyticsUsageWindow& in) {
  out.set_utilization(normalised(in.utilization));
  if (in.resets_at) fill(*out.mutable_resets_at(), *in.resets_at);
}

void fill(wire::AnalyticsExtraWindow& out, const AnalyticsExtraWindow& in) {
  out.set_id(in.id);
  out.set_utilization(normalised(in.utilization));
  if (in.resets_at) fill(*out.mutable_resets_at(), *in.resets_at);
}

void fill(wire::UsageSnapshotEntry& out, const UsageSnapshotEntry& in) {
  if (in.provider) fill(*out.mutable_provider(), *in.provider);
  if (in.five_hour) fill(*out.mutable_five_hour(), *in.five_hour);
  if (in.seven_day) fill(*out.mutable_seven_day(), *in.seven_day);
  // Sizes the repeated field once for the windows added on the next line.
  out.mutable_extra_windows()->Reserve(static_cast<int>(in.extra_windows.size()));
  for (const AnalyticsExtraWindow& window : in.extra_windows) fill(*out.add_extra_windows(), window);
}

void fill(wire::ProviderStatisticsEntry& out, const ProviderStatisticsEntry& in) {
  if (in.provider) fill(*out.mutable_provider(), *in.provider);
  out.set_stats_as_of(in.stats_as_of);
  out.set_generated_at(in.generated_at);
  out.set_lifetime_tokens(in.lifetime_tokens);
  out.set_peak_daily_tokens(in.peak_daily_tokens);
  out.set_longest_running_turn_sec(in.longest_running_turn_sec);
  out.set_total_threads(in.total_threads);
  // Both percentages pass through normalised, so a -0.0 from the provider is dropped like 0.0.
  out.set_fast_mode_usage_percentage(normalised(in.fast_mode_usage_percentage));
  out.set_unique_skills_used(in.unique_skills_used);
  out.set_most_used_reasoning_effort(in.most_used_reasoning_effort);
  out.set_most_used_reasoning_effort_percentage(normalised(in.most_used_reasoning_effort_percentage));
}

// The size is computed first, so the buffer is allocated once at its final
// size.
std::vector<std::uint8_t> serialise(const google::protobuf::MessageLite& message) {
  // ByteSizeLong also caches the sizes that SerializeWithCachedSizesToArray relies on. It must
  // therefore run first, on the same message, with nothing changed in between.
  const std::size_t size = message.ByteSizeLong();
  std::vector<std::uint8_t> bytes(size);
  // A message whose fields all hold defaults has size 0 and gives an empty vector. The write is
  // skipped in that case.
  if (size > 0) message.SerializeWithCachedSizesToArray(bytes.data());
  return bytes;
}

}  // namespace

std::size_t ProviderStatisticsEntry::encoded_len() const {
  // Measured by filling a temporary wire message, so each call copies all of the entry's strings
  // once.
  wire::ProviderStatisticsEntry message;
  fill(message, *this);
  return message.ByteSizeLong();
}

std::size_t encoded_len(const UsageSnapshotEntry& entry) {
  wire::UsageSnapshotEntry message;
  fill(message, entry);
  return message.ByteSizeLong();
}

std::vector<std::uint8_t> AppEvent::encode_to_vec() const {
  wire::AppEvent message;
  if (common) fill(*message.mutable_common(), *common);
  return serialise(message);
}

std::vector<std::uint8_t> AppExitedEvent::encode_to_vec() const {
  wire::AppExitedEvent message;
  if (common) fill(*message.mutable_common(), *common);
  // The reason is written by number, like the kind: CRASH becomes 2.
  message.set_exit_reason(static_cast<wire::ExitReason>(exit_reason));
  return serialise(message);
}

std::vector<std::uint8_t> ProviderEvent::encode_to_vec() const {
  wire::ProviderEvent message;
  if (common) fill(*message.mutable_common(), *common);
  if (provider) fill(*message.mutable_provider(), *provider);
  message.set_account_id_hash(account_id_hash);
  return serialise(message);
}

std::vector<std::uint8_t> UsageSnapshotEvent::encode_to_vec() const {
  wire::UsageSnapshotEvent message;
  if (common) fill(*message.mutable_common(), *common);
  message.mutable_entries()->Reserve(static_cast<int>(entries.size()));
  for (const UsageSnapshotEntry& entry : entries) fill(*message.add_entries(), entry);
  return serialise(message);
}

std::vector<std::uint8_t> ProviderStatisticsEvent::encode_to_vec() const {
  wire::ProviderStatisticsEvent message;
  if (common) fill(*message.mutable_common(), *common);
  message.mutable_entries()->Reserve(static_cast<int>(entries.size()));
  for (const ProviderStatisticsEntry& entry : entries) fill(*message.add_entries(), entry);
  return serialise(message);
}

}  // namespace meterlo::relay::analytics
