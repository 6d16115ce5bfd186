/*
 * Tests the analytics logger helpers: converting system time into protobuf timestamps, building
 * the common event part, hashing account ids, numbering provider kinds and sending the exit event
 * synchronously to a fake relay. Log output is read from the process-wide LogCapture, so warning
 * checks compare counts taken before and after rather than absolute totals. Account hashes are
 * checked against fixed digests and also against an independent OpenSSL SHA-256 over the build's
 * domain string, so changing either the domain or the input layout fails.
 */
#include "relay/analytics_logger.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <chrono>
#include <string>
#include <vector>

#include "accounts_test_support.h"
#include "relay/analytics.pb.h"
#include "relay/analytics_build_config.h"
#include "test_relay.h"

namespace meterlo::relay::analytics::logger {
namespace {

using meterlo::relay::testing::FakeRelay;
using std::chrono::nanoseconds;
using std::chrono::system_clock;
using tessun::ProviderKind;

// How often `line` stands in the process log.
std::size_t log_count(const std::string& line) {
  // Overlapping matches are counted too, because each search restarts one character after the
  // previous hit.
  const std::string all = meterlo::testing::LogCapture::instance().text();
  std::size_t found = 0;
  for (auto at = all.find(line); at != std::string::npos; at = all.find(line, at + 1)) ++found;
  return found;
}

// The exact line create_common logs when a time cannot become a timestamp, including its level
// prefix and CRLF ending.
const std::string kClockWarning =
    " WARN create_common - Failed to create analytics timestamp(error: second time provided was later than self)\r\n";

// Builds a time point from nanoseconds since the epoch; duration_cast truncates toward zero if
// system_clock is coarser than a nanosecond.
system_clock::time_point at_nanos(std::int64_t since_epoch) {
  return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(nanoseconds(since_epoch)));
}

TEST(AnalyticsLoggerTest, TimestampsAreCutToHundredNanosecondSteps) {
  struct Case {
    std::int64_t since_epoch_ns;
    std::optional<Timestamp> expected;
  };
  // Nanos are truncated down to a multiple of 100, so 150 ns gives 100 and 1'999'999'999 ns gives
  // 1 second and 999'999'900 nanos. Any time before the epoch, even by 1 ns, gives no timestamp.
  const std::vector<Case> cases = {
      {0, Timestamp{0, 0}},
      {99, Timestamp{0, 0}},
      {150, Timestamp{0, 100}},
      {1'999'999'999, Timestamp{1, 999'999'900}},
      {1'767'225'600'123'456'789, Timestamp{1'767'225'600, 123'456'700}},
      {-1, std::nullopt},
      {-86'400'000'000'000, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(timestamp_from_system_time(at_nanos(c.since_epoch_ns)), c.expected) << c.since_epoch_ns;
  }
}

TEST(AnalyticsLoggerTest, CommonPartCarriesKindVersionAndNow) {
  const auto before = system_clock::now();
  const EventCommon common = create_common(EventKind::PROVIDER_REMOVED);
  const auto after = system_clock::now();

  EXPECT_EQ(common.event_kind, EventKind::PROVIDER_REMOVED);
  EXPECT_EQ(common.app_version, build_config::kAppVersion);
  ASSERT_TRUE(common.occurred_at);
  // The 100-nanosecond step must also hold for the current time.
  EXPECT_EQ(common.occurred_at->nanos % 100, 0);
  const auto stamped = system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(
      std::chrono::seconds(common.occurred_at->seconds) + nanoseconds(common.occurred_at->nanos)));
  EXPECT_LE(stamped, after);
  // Allows one microsecond of slack below before, since truncating to 100 ns steps can put the
  // stamp slightly earlier than the first clock reading.
  EXPECT_GT(stamped, before - std::chrono::microseconds(1));
}

// Only counts dots and checks that every other character is a digit; exactly two dots are
// required.
TEST(AnalyticsLoggerTest, VersionIsMajorMinorPatch) {
  const std::string version(build_config::kAppVersion);
  int dots = 0;
  for (char c : version) {
    if (c == '.') {
      ++dots;
    } else {
      EXPECT_TRUE(c >= '0' && c <= '9') << version;
    }
  }
  EXPECT_EQ(dots, 2) << version;
}

TEST(AnalyticsLoggerTest, ClockBefore1970LeavesTheTimeOutAndWarnsEachTime) {
  const std::size_t before = log_count(kClockWarning);
  // Thirty days before the epoch. Each call with this time must log the warning again, so the
  // count rises by two, while the epoch itself adds none.
  const auto in_1969 = system_clock::time_point() - std::chrono::hours(24 * 30);

  const EventCommon first = create_common(EventKind::APP_STARTED, in_1969);
  const EventCommon second = create_common(EventKind::APP_STARTED, in_1969);

  EXPECT_FALSE(first.occurred_at);
  EXPECT_FALSE(second.occurred_at);
  EXPECT_EQ(log_count(kClockWarning), before + 2);
  // The event still encodes, without field 2 in its common part.
  wire::AppEvent decoded;
  const std::vector<std::uint8_t> bytes = AppEvent{first}.encode_to_vec();
  ASSERT_TRUE(decoded.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())));
  EXPECT_FALSE(decoded.common().has_occurred_at());
  EXPECT_EQ(decoded.common().event_kind(), wire::APP_STARTED);

  create_common(EventKind::APP_STARTED, system_clock::time_point());
  EXPECT_EQ(log_count(kClockWarning), before + 2);
}

// SHA-256 of domain, 0, kind id, 0, account id, done here without the code
// under test.
std::string reference_hash(std::string_view kind_id, std::string_view account_id) {
  // Domain and ids are separated by single zero bytes, which std::string appends keep as embedded
  // nulls.
  std::string input(build_config::kAccountIdDomain);
  input += '\0';
  input += kind_id;
  input += '\0';
  input += account_id;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // A failing digest call is recorded as a test failure, and the helper still returns whatever it
  // built.
  EXPECT_EQ(EVP_Digest(input.data(), input.size(), digest, &size, EVP_sha256(), nullptr), 1);
  std::string out;
  char pair[3];
  for (unsigned int i = 0; i < size; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", digest[i]);
    out += pair;
  }
  return out;
}

TEST(AnalyticsLoggerTest, AccountIdHashesOfKnownIds) {
  struct Case {
    ProviderKind kind;
    std::string account_id;
    std::string expected;
  };
  // An empty account id maps to an empty string rather than a hash, whatever the kind. The same id
  // under two kinds gives different digests because the kind name is hashed in.
  const std::vector<Case> cases = {
      {ProviderKind::openai, "user-123", "05c708b4f353ef24b8caa2997709ed204455cff2017292b7360235bc1c130252"},
      {ProviderKind::z_ai, "user-123", "93c5975eb37e8b17775b352f5b11ad252c5de9ae980f7008341c0aa57cb14d40"},
      // UTF-8 bytes eab384 eca0952d c3bc
      {ProviderKind::anthropic, "\xea\xb3\x84\xec\xa0\x95-\xc3\xbc",
       "1c57f49ed699c1f03e5aa0a6b99c183a7e2cd0b1791f9ff23df8fd1ef6471109"},
      {ProviderKind::google, "", ""},
      {ProviderKind::openai, "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(anonymize_account_id(c.kind, c.account_id), c.expected) << c.account_id;
  }
}

TEST(AnalyticsLoggerTest, AccountIdHashFollowsTheBuildDomain) {
  // Every provider kind is hashed with its json_name as the kind id, matching the reference
  // helper.
  for (ProviderKind kind : tessun::kAllProviderKinds) {
    EXPECT_EQ(anonymize_account_id(kind, "acct-42"), reference_hash(tessun::json_name(kind), "acct-42"))
        << tessun::json_name(kind);
  }
  // Pins the length of the build's domain, so a changed domain is noticed here as well as in the
  // digests.
  EXPECT_EQ(build_config::kAccountIdDomain.size(), 29u);
}

// Provider kinds are numbered from 1 in this order, and the other three arguments pass through
// unchanged.
TEST(AnalyticsLoggerTest, ProviderPartNumbersKindsFromOne) {
  const std::vector<std::pair<ProviderKind, std::int32_t>> kinds = {
      {ProviderKind::openai, 1}, {ProviderKind::anthropic, 2}, {ProviderKind::google, 3}, {ProviderKind::z_ai, 4}};
  for (const auto& [kind, number] : kinds) {
    const AnalyticsProvider provider = create_analytics_provider(kind, "id", "plan", "hash");
    EXPECT_EQ(provider, (AnalyticsProvider{number, "id", "plan", "hash"}));
  }
}

// Against the fake relay's local server, the exit sender must post exactly one protobuf body that
// carries a timestamp, the build version and the reason.
TEST(AnalyticsLoggerTest, BlockingExitEventReachesTheRelay) {
  FakeRelay relay;
  relay.server.reply("POST", "/v1/analytics", 200, "", "text/plain");

  auto sent = log_app_exited_blocking(ExitReason::CRASH);

  ASSERT_TRUE(sent) << sent.error();
  const auto requests = relay.server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("Content-Type"), "application/x-protobuf");
  wire::AppExitedEvent decoded;
  ASSERT_TRUE(decoded.ParseFromString(requests[0].body));
  EXPECT_EQ(decoded.common().event_kind(), wire::APP_EXITED);
  EXPECT_TRUE(decoded.common().has_occurred_at());
  EXPECT_EQ(decoded.common().app_version(), build_config::kAppVersion);
  EXPECT_EQ(decoded.exit_reason(), wire::CRASH);
}

TEST(AnalyticsLoggerTest, BlockingExitEventFailures) {
  {
    FakeRelay relay;
    // A non-2xx status becomes an error naming the status and its reason phrase.
    relay.server.reply("POST", "/v1/analytics", 503, "", "text/plain");
    auto sent = log_app_exited_blocking(ExitReason::NORMAL);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), "Analytics relay returned HTTP 503 Service Unavailable");
  }
  {
    FakeRelay relay;
    // The handler blocks on the gate, which is not released in this block, so the sender must give
    // up on its own within three seconds. It must then report a timeout under the blocking-log
    // prefix.
    relay.server.on("POST", "/v1/analytics", [&relay](const httplib::Request&, httplib::Response& response) {
      relay.gate.wait();
      response.status = 204;
    });
    const auto started = std::chrono::steady_clock::now();
    auto sent = log_app_exited_blocking(ExitReason::NORMAL);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().rfind("Failed to send blocking analytics log: Timeout was reached", 0), 0u) << sent.error();
  }
}

}  // namespace
}  // namespace meterlo::relay::analytics::logger
