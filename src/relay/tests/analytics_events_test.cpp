/*
 * Pins the byte-exact protobuf encoding of the relay analytics events and checks it against the
 * generated wire messages. A small hex helper turns each encode_to_vec result into lowercase text,
 * so expected bytes can be written as string literals. The helpers common and snapshot_with_window
 * build the event parts that recur across cases. The table cases cover absent versus default
 * fields, signed zero, NaN, negative varints and list order. Later tests check that encoded_len
 * agrees with the bytes actually written, and that the protobuf-generated parser reads every field
 * and enum number back unchanged.
 */
#include "relay/analytics_events.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "relay/analytics.pb.h"

namespace meterlo::relay::analytics {
namespace {

// Writes each byte as two lowercase hex digits, high nibble first, so 0x2a becomes "2a" and an
// empty vector gives an empty string.
std::string hex(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t byte : bytes) {
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0x0f];
  }
  return out;
}

// Hexes only the raw bytes of text, with no key or length prefix; callers put those in front
// themselves.
std::string ascii_hex(std::string_view text) {
  return hex(std::vector<std::uint8_t>(text.begin(), text.end()));
}

// Every event built here carries the same version, so kVersionField can be appended to each
// expected common part; the time stays absent unless at is given.
EventCommon common(EventKind kind, std::optional<Timestamp> at = std::nullopt) {
  return EventCommon{kind, at, "0.5.4"};
}

// "0.5.4" as field 5.
const std::string kVersionField = "2a05" + ascii_hex("0.5.4");

// Builds a snapshot with one entry whose only set part is five_hour. Provider, the other windows
// and the extras stay empty, so the expected bytes show that window alone.
UsageSnapshotEvent snapshot_with_window(double utilization, std::optional<Timestamp> resets_at = std::nullopt) {
  UsageSnapshotEntry entry;
  entry.five_hour = AnalyticsUsageWindow{utilization, resets_at};
  return UsageSnapshotEvent{common(EventKind::USAGE_SNAPSHOT), {entry}};
}

// One table row: name labels a failure, encoded holds the bytes the code under test produced, and
// expected_hex holds their lowercase hex.
struct BytesCase {
  std::string name;
  std::vector<std::uint8_t> encoded;
  std::string expected_hex;
};

TEST(AnalyticsEventsTest, EncodesTheseEventsToExactlyTheseBytes) {
  // These entries are filled in field by field because the cases need a provider with only a kind
  // and a profile id, and two extra windows whose utilizations are zero and negative zero, the
  // second of which also has a reset time at the epoch.
  UsageSnapshotEntry provider_only;
  provider_only.provider = AnalyticsProvider{1, "p", "", ""};
  ProviderStatisticsEntry statistics_provider_only;
  statistics_provider_only.provider = AnalyticsProvider{1, "p", "", ""};
  UsageSnapshotEntry with_extra;
  with_extra.extra_windows = {AnalyticsExtraWindow{"a", 0.0, std::nullopt},
                              AnalyticsExtraWindow{"b", -0.0, Timestamp{}}};

  // Each case compares the whole encoding, so a field written out of order, an extra default value
  // or a wrong length prefix fails it. An AppEvent with no common part must encode to nothing. The
  // 0.0 and -0.0 windows expect identical bytes, while NaN is written out. Where kVersionField is
  // placed shows that the version follows the kind and any time inside the common part.
  const std::vector<BytesCase> cases = {
      {"app started without time", AppEvent{common(EventKind::APP_STARTED)}.encode_to_vec(),
       "0a09"
       "0802" +
           kVersionField},
      {"update install requested at the epoch",
       AppEvent{common(EventKind::APP_UPDATE_INSTALL_REQUESTED, Timestamp{})}.encode_to_vec(),
       "0a0b"
       "0801"
       "1200" +
           kVersionField},
      {"time with seconds and nanos", AppEvent{common(EventKind::APP_STARTED, Timestamp{1, 100})}.encode_to_vec(),
       "0a0f"
       "0802"
       "1204"
       "0801"
       "1064" +
           kVersionField},
      {"no common part", AppEvent{}.encode_to_vec(), ""},
      {"common part with defaults only",
       AppEvent{EventCommon{EventKind::APP_STARTED, std::nullopt, ""}}.encode_to_vec(),
       "0a02"
       "0802"},
      {"app exited by a crash", AppExitedEvent{common(EventKind::APP_EXITED), ExitReason::CRASH}.encode_to_vec(),
       "0a09"
       "0803" +
           kVersionField + "1002"},
      {"app exited normally", AppExitedEvent{common(EventKind::APP_EXITED), ExitReason::NORMAL}.encode_to_vec(),
       "0a09"
       "0803" +
           kVersionField + "1001"},
      {"provider with unknown account id",
       ProviderEvent{common(EventKind::PROVIDER_ADDED), AnalyticsProvider{4, "z", "pro", ""}, ""}.encode_to_vec(),
       "0a09"
       "0804" +
           kVersionField +
           "120a"
           "0804"
           "12017a"
           "1a03" +
           ascii_hex("pro")},
      {"provider with an account id hash sent twice",
       ProviderEvent{common(EventKind::PROVIDER_REMOVED), AnalyticsProvider{2, "", "", "ab"}, "ab"}.encode_to_vec(),
       "0a09"
       "0805" +
           kVersionField +
           "1206"
           "0802"
           "2202" +
           ascii_hex("ab") + "1a02" + ascii_hex("ab")},
      {"provider with nothing known",
       ProviderEvent{common(EventKind::PROVIDER_ADDED), AnalyticsProvider{}, ""}.encode_to_vec(),
       "0a09"
       "0804" +
           kVersionField + "1200"},
      {"negative int32 takes ten bytes",
       ProviderEvent{std::nullopt, AnalyticsProvider{-1, "", "", ""}, ""}.encode_to_vec(),
       "120b"
       "08ffffffffffffffffff01"},
      {"empty usage snapshot", UsageSnapshotEvent{common(EventKind::USAGE_SNAPSHOT), {}}.encode_to_vec(),
       "0a09"
       "0806" +
           kVersionField},
      {"zero window without reset time", snapshot_with_window(0.0).encode_to_vec(),
       "0a09"
       "0806" +
           kVersionField +
           "1202"
           "1200"},
      {"negative zero is left out", snapshot_with_window(-0.0).encode_to_vec(),
       "0a09"
       "0806" +
           kVersionField +
           "1202"
           "1200"},
      {"NaN is written", snapshot_with_window(std::numeric_limits<double>::quiet_NaN()).encode_to_vec(),
       "0a09"
       "0806" +
           kVersionField +
           "120b"
           "1209"
           "09000000000000f87f"},
      {"window at the epoch", snapshot_with_window(50.0, Timestamp{}).encode_to_vec(),
       "0a09"
       "0806" +
           kVersionField +
           "120d"
           "120b"
           "090000000000004940"
           "1200"},
      {"entries in list order", UsageSnapshotEvent{std::nullopt, {provider_only, UsageSnapshotEntry{}}}.encode_to_vec(),
       "1207"
       "0a05"
       "0801"
       "120170"
       "1200"},
      {"extra windows in list order", UsageSnapshotEvent{std::nullopt, {with_extra}}.encode_to_vec(),
       "120c"
       "2203"
       "0a0161"
       "2205"
       "0a0162"
       "1a00"},
      {"statistics entry with nothing sent",
       ProviderStatisticsEvent{common(EventKind::PROVIDER_STATISTICS), {statistics_provider_only}}.encode_to_vec(),
       "0a09"
       "0807" +
           kVersionField +
           "1207"
           "0a05"
           "0801"
           "120170"},
  };
  // A mismatch is reported with its case name and the loop keeps going, so one run lists every
  // failing case.
  for (const BytesCase& c : cases) EXPECT_EQ(hex(c.encoded), c.expected_hex) << c.name;
}

// Sets every statistics field except provider, so the expected bytes show them in ascending field
// order. most_used_reasoning_effort_percentage is -0.0 and does not appear in fields, so it must
// be left out.
TEST(AnalyticsEventsTest, StatisticsFieldsAreWrittenInFieldOrder) {
  ProviderStatisticsEntry entry;
  entry.stats_as_of = "s";
  entry.generated_at = "g";
  entry.lifetime_tokens = 1;
  entry.peak_daily_tokens = 2;
  entry.longest_running_turn_sec = 3;
  entry.total_threads = 4;
  entry.fast_mode_usage_percentage = 0.5;
  entry.unique_skills_used = 5;
  entry.most_used_reasoning_effort = "m";
  entry.most_used_reasoning_effort_percentage = -0.0;
  const std::string fields =
      "120173"
      "1a0167"
      "2001"
      "2802"
      "3003"
      "3804"
      "41000000000000e03f"
      "4805"
      "52016d";
  // The event wraps the entry in one length-delimited field, so the whole message is a two-byte
  // prefix followed by the entry's own bytes.
  EXPECT_EQ(hex(ProviderStatisticsEvent{std::nullopt, {entry}}.encode_to_vec()), "121c" + fields);
  // There are two hex digits per byte, so fields.size() / 2 is the byte count that the entry's
  // encoded_len must report, without the prefix.
  EXPECT_EQ(entry.encoded_len(), fields.size() / 2);
}

// Uses values that need multi-byte varints, a trillion-token count and a timestamp in the billions
// of seconds, plus a 64-character hash. This makes encoded_len count nested lengths properly
// rather than assume one byte each.
TEST(AnalyticsEventsTest, EncodedLengthIsTheEntrysOwnFields) {
  UsageSnapshotEntry usage;
  usage.provider = AnalyticsProvider{3, "google-1", "free", std::string(64, 'a')};
  usage.seven_day = AnalyticsUsageWindow{12.5, Timestamp{1'700'000'000, 5}};
  usage.extra_windows = {AnalyticsExtraWindow{"x", 1.0, std::nullopt}};
  ProviderStatisticsEntry statistics;
  statistics.provider = usage.provider;
  statistics.lifetime_tokens = 1'000'000'000'000;

  const std::vector<std::uint8_t> usage_bytes = UsageSnapshotEvent{std::nullopt, {usage}}.encode_to_vec();
  const std::vector<std::uint8_t> statistics_bytes =
      ProviderStatisticsEvent{std::nullopt, {statistics}}.encode_to_vec();
  // One entry: key, one-byte length (all are below 128 here), the fields.
  ASSERT_LT(usage_bytes.size(), 130u);
  // Subtracting 2 drops the entry's key byte and its one-byte length, which only holds because the
  // assert above keeps the entry under 128 bytes.
  EXPECT_EQ(encoded_len(usage), usage_bytes.size() - 2);
  // The second byte is the length prefix itself, so it must equal encoded_len.
  EXPECT_EQ(usage_bytes[1], encoded_len(usage));
  EXPECT_EQ(statistics.encoded_len(), statistics_bytes.size() - 2);
  // An entry with nothing set writes no field bytes of its own.
  EXPECT_EQ(encoded_len(UsageSnapshotEntry{}), 0u);
  EXPECT_EQ(ProviderStatisticsEntry{}.encoded_len(), 0u);
}

// Round-trips a fully populated event through the protobuf-generated parser. The entry is listed
// twice, so the second decoded entry can be compared with the first as serialized bytes.
TEST(AnalyticsEventsTest, GeneratedMessagesReadBackEveryField) {
  UsageSnapshotEntry entry;
  entry.provider = AnalyticsProvider{2, "anthropic-1", "max", std::string(64, 'f')};
  entry.five_hour = AnalyticsUsageWindow{42.5, Timestamp{1'767'225'600, 123'456'700}};
  entry.seven_day = AnalyticsUsageWindow{7.0, std::nullopt};
  entry.extra_windows = {AnalyticsExtraWindow{"opus", 3.25, Timestamp{10, 0}}};
  const UsageSnapshotEvent event{common(EventKind::USAGE_SNAPSHOT, Timestamp{1'767'225'601, 900}), {entry, entry}};

  const std::vector<std::uint8_t> bytes = event.encode_to_vec();
  wire::UsageSnapshotEvent decoded;
  ASSERT_TRUE(decoded.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())));
  EXPECT_EQ(decoded.common().event_kind(), wire::USAGE_SNAPSHOT);
  EXPECT_EQ(decoded.common().occurred_at().seconds(), 1'767'225'601);
  EXPECT_EQ(decoded.common().occurred_at().nanos(), 900);
  EXPECT_EQ(decoded.common().app_version(), "0.5.4");
  ASSERT_EQ(decoded.entries_size(), 2);
  const wire::UsageSnapshotEntry& first = decoded.entries(0);
  EXPECT_EQ(first.provider().provider_kind(), 2);
  EXPECT_EQ(first.provider().provider_profile_id(), "anthropic-1");
  EXPECT_EQ(first.provider().plan_type(), "max");
  EXPECT_EQ(first.provider().account_id_hash(), std::string(64, 'f'));
  EXPECT_EQ(first.five_hour().utilization(), 42.5);
  EXPECT_EQ(first.five_hour().resets_at().seconds(), 1'767'225'600);
  EXPECT_EQ(first.five_hour().resets_at().nanos(), 123'456'700);
  // seven_day is present but has no reset time, so the window message is written even though its
  // resets_at is absent.
  EXPECT_TRUE(first.has_seven_day());
  EXPECT_FALSE(first.seven_day().has_resets_at());
  ASSERT_EQ(first.extra_windows_size(), 1);
  EXPECT_EQ(first.extra_windows(0).id(), "opus");
  EXPECT_EQ(first.extra_windows(0).utilization(), 3.25);
  EXPECT_EQ(first.extra_windows(0).resets_at().seconds(), 10);
  // ByteSizeLong of the decoded entry must equal encoded_len, which ties the hand-written length
  // to the generated code's own count.
  EXPECT_EQ(first.ByteSizeLong(), encoded_len(entry));
  EXPECT_EQ(decoded.entries(1).SerializeAsString(), first.SerializeAsString());
}

// Encodes an AppEvent for each kind with no time or version and checks the decoded enum value, so
// renumbering either EventKind or the wire enum fails here.
TEST(AnalyticsEventsTest, EveryEventKindKeepsItsNumber) {
  const std::vector<std::pair<EventKind, int>> kinds = {
      {EventKind::APP_UPDATE_INSTALL_REQUESTED, 1},
      {EventKind::APP_STARTED, 2},
      {EventKind::APP_EXITED, 3},
      {EventKind::PROVIDER_ADDED, 4},
      {EventKind::PROVIDER_REMOVED, 5},
      {EventKind::USAGE_SNAPSHOT, 6},
      {EventKind::PROVIDER_STATISTICS, 7},
  };
  for (const auto& [kind, number] : kinds) {
    const std::vector<std::uint8_t> bytes = AppEvent{EventCommon{kind, std::nullopt, ""}}.encode_to_vec();
    wire::AppEvent decoded;
    ASSERT_TRUE(decoded.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())));
    EXPECT_EQ(static_cast<int>(decoded.common().event_kind()), number);
    // EventKind_IsValid also confirms that the wire enum declares each number.
    EXPECT_TRUE(wire::EventKind_IsValid(number));
  }
}

}  // namespace
}  // namespace meterlo::relay::analytics
