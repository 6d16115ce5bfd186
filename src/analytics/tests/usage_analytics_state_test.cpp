/*
 * Tests the usage analytics state and its helpers: account id anonymization, RFC 3339 parsing,
 * converting provider usage into snapshot entries, and the bookkeeping between current and
 * reported entries that decides when a snapshot is pending. usage() builds the same fixed data
 * except for the five-hour utilization and the extra windows, so the tests can vary only the
 * values a change check compares. In the state tests, recording a profile replaces its current
 * entry, pending_snapshots returns every current entry once any of them differs from the reported
 * one, and mark_reported copies over only those sent entries that still equal the current ones.
 */
#include "analytics/usage_analytics_state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace meterlo::analytics {
namespace {

using tessun::ExtraUsageWindow;
using tessun::ProviderKind;
using tessun::UsageData;
using tessun::UsageWindow;

// Fixes the plan, the seven-day window at 10 with no reset, and the five-hour reset time, so two
// calls with the same arguments compare equal.
UsageData usage(double five_hour, std::vector<ExtraUsageWindow> extra = {}) {
  UsageData data;
  data.five_hour = UsageWindow{five_hour, "2025-01-31T17:00:00+00:00"};
  data.seven_day = UsageWindow{10.0, std::nullopt};
  data.plan_type = "plus";
  data.extra_windows = std::move(extra);
  return data;
}

std::vector<std::string> ids(const std::vector<UsageSnapshotEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& entry : entries) out.push_back(entry.provider ? entry.provider->provider_profile_id : "<none>");
  return out;
}

TEST(AnonymizeAccountId, HashesDomainKindAndId) {
  // An empty id stays empty rather than being hashed. The same id under another kind gives another
  // digest, and a non-ASCII id is accepted.
  EXPECT_EQ(anonymize_account_id(ProviderKind::openai, ""), "");
  EXPECT_EQ(anonymize_account_id(ProviderKind::openai, "acct-1"),
            "58be969eaad482eddd8d1b1ac9450ea92344a00a75b2ef8244d4cf8ae0f0b5fa");
  EXPECT_EQ(anonymize_account_id(ProviderKind::z_ai, "acct-1"),
            "e37183d5697b6f4a152812d984d733ad1c61494a4d05145e2dddb52d9ab0a4e5");
  EXPECT_EQ(anonymize_account_id(ProviderKind::google, "José@example.com"),
            "6b6fbca45d54e55850c94485b467b226885cd9c3ae124a53e7e89628f9698978");
}

TEST(ParseRfc3339Timestamp, Table) {
  const std::pair<const char*, std::optional<Timestamp>> cases[] = {
      {"2025-01-31T17:00:00+00:00", Timestamp{1738342800, 0}},
      {"2025-01-31T17:00:00Z", Timestamp{1738342800, 0}},
      {"2025-02-01T02:00:00+09:00", Timestamp{1738342800, 0}},
      {"2025-01-31T12:30:00-04:30", Timestamp{1738342800, 0}},
      {"2025-01-31t17:00:00.5z", Timestamp{1738342800, 500000000}},
      {"2025-01-31 17:00:00.123456789123+00:00", Timestamp{1738342800, 123456789}},
      {"2024-02-29T08:30:00Z", Timestamp{1709195400, 0}},
      {"1970-01-01T00:00:00+00:00", Timestamp{0, 0}},
      {"1969-12-31T23:59:59.25Z", Timestamp{-1, 250000000}},
      {"2025-02-29T00:00:00Z", std::nullopt},
      {"2025-01-31T24:00:00Z", std::nullopt},
      {"2025-01-31T17:00:60Z", std::nullopt},
      {"2025-01-31T17:00:00", std::nullopt},
      {"2025-01-31T17:00:00.Z", std::nullopt},
      {"2025-01-31T17:00:00+0000", std::nullopt},
      {"2025-01-31T17:00:00Z ", std::nullopt},
      {"2025-1-31T17:00:00Z", std::nullopt},
      {"tomorrow", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_rfc3339_timestamp(text), expected) << text;
}

TEST(BuildUsageSnapshotEntry, ConvertsWindowsAndSortsExtraWindows) {
  // An unparseable reset becomes nullopt and does not fail the entry. The extra windows keep only
  // their id, utilization and reset.
  UsageData data = usage(12.5, {ExtraUsageWindow{"web", "Web Searches", "Search", 3.0, "not a time"},
                                ExtraUsageWindow{"Spark", "Spark 5h", std::nullopt, 7.0, "1970-01-01T00:00:01Z"},
                                ExtraUsageWindow{"spark", "x", std::nullopt, 8.0, std::nullopt}});
  data.seven_day.reset();
  const UsageSnapshotEntry entry = build_usage_snapshot_entry(ProviderKind::google, "g-1", "", data);
  ASSERT_TRUE(entry.provider);
  // The test expects kind 3 for google, and an empty account hash for an empty account id.
  EXPECT_EQ(*entry.provider, (AnalyticsProvider{3, "g-1", "plus", ""}));
  EXPECT_EQ(entry.five_hour, (AnalyticsUsageWindow{12.5, Timestamp{1738342800, 0}}));
  EXPECT_FALSE(entry.seven_day);
  EXPECT_EQ(entry.extra_windows,
            (std::vector<AnalyticsExtraWindow>{
                {"Spark", 7.0, Timestamp{1, 0}}, {"spark", 8.0, std::nullopt}, {"web", 3.0, std::nullopt}}));

  data.plan_type.reset();
  const UsageSnapshotEntry z_ai = build_usage_snapshot_entry(ProviderKind::z_ai, "z-1", "acct-1", data);
  EXPECT_EQ(z_ai.provider->provider_kind, 4);
  // A missing plan type becomes the empty string.
  EXPECT_EQ(z_ai.provider->plan_type, "");
  EXPECT_EQ(z_ai.provider->account_id_hash, anonymize_account_id(ProviderKind::z_ai, "acct-1"));
}

TEST(UsageAnalyticsState, RecordReplacesTheProfilesEntry) {
  UsageAnalyticsState state;
  EXPECT_FALSE(state.pending_snapshots());
  EXPECT_FALSE(state.plan_type_of("o-1"));

  state.record_usage(ProviderKind::openai, "o-1", "", usage(1.0));
  // The second record replaces the first, and the new account id now yields a non-empty hash.
  // Nothing has been reported yet.
  state.record_usage(ProviderKind::openai, "o-1", "acct", usage(2.0));
  ASSERT_EQ(state.current().size(), 1u);
  EXPECT_EQ(state.current().at("o-1").five_hour->utilization, 2.0);
  EXPECT_FALSE(state.current().at("o-1").provider->account_id_hash.empty());
  EXPECT_TRUE(state.reported().empty());
  EXPECT_EQ(state.plan_type_of("o-1"), "plus");
}

TEST(UsageAnalyticsState, PendingUntilReportedAndAgainAfterAChange) {
  UsageAnalyticsState state;
  state.record_usage(ProviderKind::openai, "o-b", "", usage(1.0));
  state.record_usage(ProviderKind::z_ai, "o-a", "", usage(5.0));
  auto pending = state.pending_snapshots();
  ASSERT_TRUE(pending);
  // Pending entries come sorted by profile id, not in recording order.
  EXPECT_EQ(ids(*pending), (std::vector<std::string>{"o-a", "o-b"}));
  state.mark_reported(*pending);
  EXPECT_FALSE(state.pending_snapshots());

  // The same values again, or extra windows in another order: no change.
  state.record_usage(ProviderKind::openai, "o-b", "", usage(1.0, {{"b", "", {}, 1.0, {}}, {"a", "", {}, 2.0, {}}}));
  state.mark_reported(*state.pending_snapshots());
  // Extra windows are compared without regard to their order, so the reordered list counts as
  // unchanged and nothing is pending.
  state.record_usage(ProviderKind::openai, "o-b", "", usage(1.0, {{"a", "", {}, 2.0, {}}, {"b", "", {}, 1.0, {}}}));
  EXPECT_FALSE(state.pending_snapshots());

  // One profile changes: both go out.
  state.record_usage(ProviderKind::z_ai, "o-a", "", usage(6.0));
  pending = state.pending_snapshots();
  ASSERT_TRUE(pending);
  // A change in one profile resends both entries.
  EXPECT_EQ(ids(*pending), (std::vector<std::string>{"o-a", "o-b"}));
}

TEST(UsageAnalyticsState, ChangeDuringASendStaysPending) {
  UsageAnalyticsState state;
  state.record_usage(ProviderKind::openai, "o-1", "", usage(1.0));
  state.record_usage(ProviderKind::openai, "o-2", "", usage(1.0));
  const auto sent = *state.pending_snapshots();
  state.record_usage(ProviderKind::openai, "o-2", "", usage(9.0));
  // o-2 changed after the snapshot was taken, so mark_reported skips it and it stays pending; o-1
  // is recorded as reported.
  state.mark_reported(sent);
  EXPECT_EQ(state.reported().count("o-1"), 1u);
  EXPECT_EQ(state.reported().count("o-2"), 0u);
  ASSERT_TRUE(state.pending_snapshots());
}

TEST(UsageAnalyticsState, NaNIsNeverEqual) {
  UsageAnalyticsState state;
  state.record_usage(ProviderKind::openai, "o-1", "", usage(std::numeric_limits<double>::quiet_NaN()));
  state.mark_reported(*state.pending_snapshots());
  // NaN is unequal to itself, so the entry never matches and stays pending on every call.
  EXPECT_TRUE(state.reported().empty());
  EXPECT_TRUE(state.pending_snapshots());
}

TEST(UsageAnalyticsState, RemoveProfileForgetsBothMaps) {
  UsageAnalyticsState state;
  state.record_usage(ProviderKind::openai, "o-1", "", usage(1.0));
  state.record_usage(ProviderKind::openai, "o-2", "", usage(1.0));
  state.mark_reported(*state.pending_snapshots());
  state.record_usage(ProviderKind::openai, "o-2", "", usage(2.0));
  // Removing a profile drops both its current and its reported entry. An unknown id is ignored.
  state.remove_profile("o-2");
  state.remove_profile("unknown");
  EXPECT_EQ(state.current().size(), 1u);
  EXPECT_EQ(state.reported().size(), 1u);
  // The only profile that had changed is gone, so nothing is left to send.
  EXPECT_FALSE(state.pending_snapshots());
}

TEST(SortEntries, EntriesWithoutProviderFirstThenBytewise) {
  // entries[3] is left without a provider and must sort first.
  std::vector<UsageSnapshotEntry> entries(4);
  entries[0].provider = AnalyticsProvider{1, "b", "", ""};
  entries[1].provider = AnalyticsProvider{1, "ab", "", ""};
  entries[2].provider = AnalyticsProvider{1, "a", "", ""};
  sort_entries(entries);
  // "a" sorts before "ab" because it is a prefix of it.
  EXPECT_EQ(ids(entries), (std::vector<std::string>{"<none>", "a", "ab", "b"}));
}

}  // namespace
}  // namespace meterlo::analytics
