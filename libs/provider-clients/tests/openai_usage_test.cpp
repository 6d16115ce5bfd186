/*
 * Tests the OpenAI usage client: how rate-limit windows are sorted into five-hour and seven-day
 * slots by their length, how reset times are filtered, how extra windows are built from additional
 * limits, how strictly the JSON is read, and the HTTP calls made against a fake server. The pure
 * mapping tests pass the fixed kNow so reset times are judged against a known clock. The backend
 * tests point the openai_backend endpoint at the fixture's FakeServer, queue replies by method and
 * path, call the fetch or consume function and then inspect the recorded requests. A usage fetch
 * asks for usage first and reset credits second, and it stops at the first failure.
 */
#include "tessun/openai/usage.h"

#include <gtest/gtest.h>

#include "fake_server.h"
#include "meterlo/endpoints_testing.h"

namespace {

using meterlo::endpoints::Endpoint;
using meterlo::testing::FakeServer;
using tessun::ProviderApiError;
using namespace tessun::openai;

// When the answers of the tables came, in Unix seconds (2025-01-31T12:00:00Z).
constexpr std::int64_t kNow = 1738324800;

// Takes the length first because it is what most cases vary, then reorders the arguments into
// RateLimitWindow's field order of used, length and reset; used defaults to 10 so cases about
// length alone need not set it.
RateLimitWindow window(std::optional<std::int64_t> seconds, double used = 10.0,
                       std::optional<std::int64_t> reset = std::nullopt) {
  return RateLimitWindow{used, seconds, reset};
}

// A window goes to a slot according to its limit_window_seconds, whether it sits in primary or
// secondary. The cases pin both edges of the accepted range: 17100 and 18900 are 18000 minus and
// plus 5%, 574560 and 635040 are 604800 minus and plus 5%, and one second beyond any of these
// bounds leaves both slots empty.
TEST(OpenAiWindowsTest, RecognisedByLength) {
  struct Case {
    std::optional<std::int64_t> primary;
    std::optional<std::int64_t> secondary;
    bool five;  // five-hour window found
    bool seven;
  };
  const Case cases[] = {
      {18000, 604800, true, true},   {604800, 18000, true, true},    {17100, 574560, true, true},
      {18900, 635040, true, true},   {17099, 574559, false, false},  {18901, 635041, false, false},
      {86400, std::nullopt, false, false}, {std::nullopt, std::nullopt, false, false},
  };
  for (const auto& c : cases) {
    RateLimitInfo info;
    if (c.primary) info.primary_window = window(*c.primary, 1.0);
    if (c.secondary) info.secondary_window = window(*c.secondary, 2.0);
    // The result is a pair of optionals, unpacked as five-hour first and seven-day second.
    const auto [five, seven] = map_openai_rate_limit_windows(info, kNow);
    // The lengths, with -1 for an absent one, are streamed so a failure message names its case.
    EXPECT_EQ(five.has_value(), c.five) << c.primary.value_or(-1) << "/" << c.secondary.value_or(-1);
    EXPECT_EQ(seven.has_value(), c.seven) << c.primary.value_or(-1) << "/" << c.secondary.value_or(-1);
  }
  // Of two five-hour windows the first counts; a window without a length is never chosen.
  RateLimitInfo two{window(18000, 1.0), window(18000, 2.0)};
  // Both windows are five-hour ones; the result 1.0 is the primary's, so the secondary's 2.0 did
  // not replace it.
  EXPECT_EQ(map_openai_rate_limit_windows(two, kNow).first->utilization, 1.0);
  // The primary has no length, so the five-hour slot can only come from the secondary, and the
  // expected 7.0 is its utilization.
  RateLimitInfo no_length{RateLimitWindow{5.0, std::nullopt, 0}, window(18000, 7.0)};
  EXPECT_EQ(map_openai_rate_limit_windows(no_length, kNow).first->utilization, 7.0);
}

// A window nobody has used yet comes with reset_at 0: no reset time, as
// is one older than the window's length (it would have reset again since).
TEST(OpenAiWindowsTest, ResetTimes) {
  struct Case {
    std::optional<std::int64_t> length;
    std::optional<std::int64_t> reset_at;
    std::optional<std::string> resets_at;
  };
  // Each case gives a window length, the raw reset_at in Unix seconds and the expected RFC 3339
  // text. With a length of 18000, kNow - 18000 is exactly one window ago and is still shown, while
  // kNow - 18001 is dropped; the seven-day length gets the same boundary check. INT64_MAX is let
  // through as a reset time but cannot be formatted, so it also gives no text.
  const Case cases[] = {
      {18000, 1738342800, "2025-01-31T17:00:00+00:00"},
      {18000, kNow - 18000, "2025-01-31T07:00:00+00:00"},  // just passed, not moved on yet
      {18000, kNow - 18001, std::nullopt},
      {604800, kNow - 604800, "2025-01-24T12:00:00+00:00"},
      {604800, kNow - 604801, std::nullopt},
      {18000, 0, std::nullopt},
      {604800, 0, std::nullopt},
      {std::nullopt, 0, std::nullopt},
      {std::nullopt, 1, "1970-01-01T00:00:01+00:00"},  // without a length, only 0 and below are refused
      {18000, -1, std::nullopt},
      {18000, std::nullopt, std::nullopt},
      {18000, INT64_MAX, std::nullopt},  // no year it could be written in
  };
  for (const auto& c : cases) {
    // Utilization is passed through unchanged whatever becomes of the reset time.
    const auto mapped = map_openai_rate_limit_window(window(c.length, 12.0, c.reset_at), kNow);
    EXPECT_EQ(mapped.resets_at, c.resets_at) << c.length.value_or(-1) << " " << c.reset_at.value_or(-1);
    EXPECT_EQ(mapped.utilization, 12.0);
  }
}

// The cases keep apart what qualifies a limit from what names it. An exactly matching lowercase
// feature key, or a qualifying limit name, lets a limit through. Once it is through, the ids are
// slugified from the feature when there is one and from the name otherwise. An uppercase feature
// alone, a non-qualifying name paired with another feature, or a missing rate_limit yields no
// windows.
TEST(OpenAiWindowsTest, SparkLimits) {
  // Every case shares these windows: the five-hour one is unused (reset 0) and the seven-day one
  // has a real reset, so only the seven-day window should get resets_at.
  const RateLimitInfo both{window(18000, 1.0, 0), window(604800, 2.0, 1738342800)};
  auto limit = [&](std::optional<std::string> name, std::optional<std::string> feature) {
    return AdditionalRateLimit{std::move(name), std::move(feature), both};
  };
  struct Case {
    AdditionalRateLimit limit;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {limit(std::nullopt, "codex_bengalfox"), {"codex-bengalfox-five-hour-window", "codex-bengalfox-seven-day-window"}},
      {limit("GPT-5.3-Codex-Spark", std::nullopt),
       {"gpt-5-3-codex-spark-five-hour-window", "gpt-5-3-codex-spark-seven-day-window"}},
      {limit("GPT-5.3-Codex-Spark", "plus_usage"), {"plus-usage-five-hour-window", "plus-usage-seven-day-window"}},
      {limit(std::nullopt, "CODEX_BENGALFOX"), {}},
      {limit("spark of codex", "CODEX_BENGALFOX"), {"codex-bengalfox-five-hour-window", "codex-bengalfox-seven-day-window"}},
      {limit("gpt-5", "plus_usage"), {}},
      {AdditionalRateLimit{std::nullopt, "codex_bengalfox", std::nullopt}, {}},
  };
  for (const auto& c : cases) {
    // A one-element list goes in; the windows come back with five-hour before seven-day, or the
    // list is empty.
    const auto windows = map_openai_additional_rate_limits({c.limit}, kNow);
    std::vector<std::string> ids;
    for (const auto& w : windows) ids.push_back(w.id);
    EXPECT_EQ(ids, c.ids) << c.limit.limit_name.value_or("-") << " " << c.limit.metered_feature.value_or("-");
  }
  // Labels are fixed for each slot and do not depend on the id slug, while resets_at follows the
  // same reset rule as the main windows.
  const auto w = map_openai_additional_rate_limits({limit(std::nullopt, "codex_bengalfox")}, kNow);
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0].label, "Spark 5h");
  EXPECT_EQ(w[0].short_label, "Spark5");
  EXPECT_EQ(w[0].resets_at, std::nullopt) << "unused: reset_at 0";
  EXPECT_EQ(w[1].label, "Spark 7d");
  EXPECT_EQ(w[1].short_label, "Spark7");
  EXPECT_EQ(w[1].utilization, 2.0);
  EXPECT_EQ(w[1].resets_at, "2025-01-31T17:00:00+00:00");
}

// Reading is strict. rate_limit must be present and be an object, a length written as 18000.0 is
// refused even though it is whole, a reset of 9223372036854775808 (INT64_MAX + 1) fails,
// used_percent is required, duplicate keys are refused and a plan_type that is not a string fails.
// Null is accepted where a field is optional, and an empty rate_limit object is enough.
TEST(OpenAiParseTest, ReadingRules) {
  struct Case {
    const char* json;
    bool ok;
  };
  const Case cases[] = {
      {R"({"rate_limit":{}})", true},
      {R"({"plan_type":null,"rate_limit":{"primary_window":null},"additional_rate_limits":null})", true},
      {R"({"rate_limit":{"primary_window":{"used_percent":12,"limit_window_seconds":18000}}})", true},
      {R"({"plan_type":"plus"})", false},
      {R"({"rate_limit":null})", false},
      {R"({"rate_limit":{"primary_window":{"used_percent":1,"limit_window_seconds":18000.0}}})", false},
      {R"({"rate_limit":{"primary_window":{"used_percent":1,"reset_at":9223372036854775808}}})", false},
      {R"({"rate_limit":{"primary_window":{"limit_window_seconds":18000}}})", false},
      {R"({"rate_limit":{},"rate_limit":{}})", false},
      {R"({"rate_limit":{},"plan_type":5})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_usage_api_response(c.json).has_value(), c.ok) << c.json;

  // available_count is required, and a credit with only id and title is refused.
  EXPECT_FALSE(parse_rate_limit_reset_credits(R"({"credits":[]})"));
  EXPECT_TRUE(parse_rate_limit_reset_credits(R"({"credits":[],"available_count":0})"));
  EXPECT_FALSE(parse_rate_limit_reset_credits(R"({"credits":[{"id":"a","title":"t"}],"available_count":1})"));
  // A missing windows_reset reads as 0, but an explicit null is refused.
  EXPECT_EQ(parse_consume_rate_limit_reset_credit_response(R"({"code":"ok"})")->windows_reset, 0);
  EXPECT_FALSE(parse_consume_rate_limit_reset_credit_response(R"({"code":"ok","windows_reset":null})"));
}

// Each test gets its own FakeServer, and SetUp routes the openai_backend endpoint to it before the
// test body runs, so the client's requests reach the fake server.
class OpenAiBackendTest : public ::testing::Test {
 protected:
  void SetUp() override { meterlo::endpoints::testing::set_base_url(Endpoint::openai_backend, server_.base_url()); }

  // The access token is access-1, so requests carry Bearer access-1; the account, when given, is
  // sent as the ChatGPT-Account-Id header.
  tessun::AuthCredential credential(std::optional<std::string> account) {
    return {tessun::ProviderKind::openai, tessun::AuthCredentialType::oauth, "access-1", "r", 0, std::move(account)};
  }

  FakeServer server_;
};

// In this reply the seven-day window arrives as primary and the five-hour window as secondary, and
// unknown keys are skipped. The extra window's reset of 0 becomes null, and the second additional
// limit adds no window.
TEST_F(OpenAiBackendTest, UsageReadsBothEndpointsWithTheirHeaders) {
  server_.reply("GET", "/backend-api/wham/usage", 200, R"({
    "plan_type": "Plus",
    "rate_limit": {
      "primary_window": {"used_percent": 42.5, "limit_window_seconds": 604800, "reset_at": 4102444800},
      "secondary_window": {"used_percent": 12, "limit_window_seconds": 18000}
    },
    "additional_rate_limits": [
      {"metered_feature": "codex_bengalfox",
       "rate_limit": {"primary_window": {"used_percent": 3, "limit_window_seconds": 18000, "reset_at": 0}}},
      {"limit_name": "other", "rate_limit": {}}
    ],
    "ignored": {"deep": [1, 2, 3]}
  })");
  server_.reply("GET", "/backend-api/wham/rate-limit-reset-credits", 200,
                R"({"credits":[{"id":"cr_1","title":"Usage reset","expires_at":"2026-02-01T00:00:00Z"}],"available_count":1})");

  // Usage is requested first and credits second; both answers end up in one UsageData.
  auto usage = fetch_openai_usage(credential("acct-9"));
  ASSERT_TRUE(usage) << usage.error().to_string();
  // The keys come out in a fixed order, 12 is written as 12.0 and the secondary's missing reset_at
  // as null.
  EXPECT_EQ(
      tessun::serialize_usage_data(*usage),
      R"({"five_hour":{"utilization":12.0,"resets_at":null},)"
      R"("seven_day":{"utilization":42.5,"resets_at":"2100-01-01T00:00:00+00:00"},"plan_type":"Plus",)"
      R"("rate_limit_reset_credits":{"credits":[{"id":"cr_1","title":"Usage reset","expires_at":"2026-02-01T00:00:00Z"}],)"
      R"("available_count":1},"extra_windows":[{"id":"codex-bengalfox-five-hour-window","label":"Spark 5h",)"
      R"("short_label":"Spark5","utilization":3.0,"resets_at":null}]})");

  // Both calls carry the same headers, including a referer built from the base URL, and neither
  // has a body.
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& r : requests) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.header("accept"), "*/*");
    EXPECT_EQ(r.header("Authorization"), "Bearer access-1");
    EXPECT_EQ(r.header("oai-language"), "en-US");
    EXPECT_EQ(r.header("referer"), server_.base_url() + "/codex/settings/usage");
    EXPECT_EQ(r.header("ChatGPT-Account-Id"), "acct-9");
    EXPECT_TRUE(r.body.empty());
  }
  EXPECT_EQ(requests[0].target, "/backend-api/wham/usage");
  EXPECT_EQ(requests[1].target, "/backend-api/wham/rate-limit-reset-credits");
}

// With no account on the credential, the account header is left out of both calls.
TEST_F(OpenAiBackendTest, AccountHeaderOnlyWithAnAccount) {
  server_.reply("GET", "/backend-api/wham/usage", 200, R"({"rate_limit":{}})");
  server_.reply("GET", "/backend-api/wham/rate-limit-reset-credits", 200, R"({"credits":[],"available_count":0})");
  ASSERT_TRUE(fetch_openai_usage(credential(std::nullopt)));
  // (An empty account id is sent as an empty header; the fake server here
  // drops empty headers, so the tool test checks that case.)
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header_count("ChatGPT-Account-Id"), 0u);
  EXPECT_EQ(requests[1].header_count("ChatGPT-Account-Id"), 0u);
}

// Each reply sets the answer for its method and path, and that answer stays for later fetches
// until it is replaced; the last fetch therefore reuses the 200 usage answer set before it.
TEST_F(OpenAiBackendTest, UsageFailures) {
  server_.reply("GET", "/backend-api/wham/usage", 401, R"({"detail":"expired"})");
  auto rejected = fetch_openai_usage(credential(std::nullopt));
  ASSERT_FALSE(rejected);
  EXPECT_EQ(rejected.error().to_string(), R"(OpenAI usage request rejected(status: 401, body: {"detail":"expired"}))");
  EXPECT_EQ(server_.requests().size(), 1u) << "the credits are not asked for after a failure";

  // A 200 without rate_limit fails to parse and is reported as an invalid response of the OpenAI
  // usage operation.
  server_.reply("GET", "/backend-api/wham/usage", 200, R"({"plan_type":"plus"})");
  auto invalid = fetch_openai_usage(credential(std::nullopt));
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().kind(), ProviderApiError::Kind::InvalidResponse);
  EXPECT_EQ(invalid.error().operation(), "OpenAI usage");

  server_.reply("GET", "/backend-api/wham/usage", 200, R"({"rate_limit":{}})");
  server_.reply("GET", "/backend-api/wham/rate-limit-reset-credits", 500, "down");
  auto credits = fetch_openai_usage(credential(std::nullopt));
  ASSERT_FALSE(credits);
  // A failed credits call fails the whole fetch even though usage succeeded, and the error names
  // the credits operation.
  EXPECT_EQ(credits.error().to_string(), "OpenAI usage reset credits request rejected(status: 500, body: down)");

  server_.reply("GET", "/backend-api/wham/rate-limit-reset-credits", 200, R"({"credits":[]})");
  // A credits body without available_count is an invalid response as well.
  EXPECT_EQ(fetch_openai_usage(credential(std::nullopt)).error().kind(), ProviderApiError::Kind::InvalidResponse);
}

// A 409 that carries a code counts as an answer, not an error, while 401 and 400 are rejections
// and an empty 200 body fails to parse. Failure texts are compared by prefix through rfind(..., 0)
// because the invalid-response text goes on with parser detail.
TEST_F(OpenAiBackendTest, ConsumeAnswers) {
  struct Case {
    int status;
    std::string body;
    bool ok;
    std::string code_or_error;
    std::int64_t windows_reset;
  };
  const Case cases[] = {
      {200, R"({"code":"success","windows_reset":2})", true, "success", 2},
      {200, R"({"code":"success"})", true, "success", 0},
      {409, R"({"code":"already_redeemed"})", true, "already_redeemed", 0},
      {401, "Unauthorized", false, "OpenAI usage reset request rejected(status: 401, body: Unauthorized)", 0},
      {200, "", false, "OpenAI usage reset response invalid(", 0},
      {400, R"({"detail":"bad"})", false, R"(OpenAI usage reset request rejected(status: 400, body: {"detail":"bad"}))", 0},
  };
  for (const auto& c : cases) {
    server_.reply("POST", "/backend-api/wham/rate-limit-reset-credits/consume", c.status, c.body);
    auto result = consume_openai_reset_credit(credential("acct"), "idem-1", "cr_1");
    ASSERT_EQ(result.has_value(), c.ok) << c.body;
    if (c.ok) {
      EXPECT_EQ(result->code, c.code_or_error);
      EXPECT_EQ(result->windows_reset, c.windows_reset);
    } else {
      EXPECT_EQ(result.error().to_string().rfind(c.code_or_error, 0), 0u) << result.error().to_string();
    }
  }
  // Only the last request is checked: the body sends the idempotency key as redeem_request_id
  // together with the credit id, and content-type appears exactly once.
  const auto request = server_.requests().back();
  EXPECT_EQ(request.body, R"({"redeem_request_id":"idem-1","credit_id":"cr_1"})");
  EXPECT_EQ(request.header_count("content-type"), 1u);
  EXPECT_EQ(request.header("content-type"), "application/json");
  EXPECT_EQ(request.header("ChatGPT-Account-Id"), "acct");
}

}  // namespace
