/*
 * Tests the Z.ai quota client: strict reading of the quota response, turning one limit into a
 * usage window with a millisecond reset time, and fetching through one FakeServer shared by the
 * suite. A fetch checks the API key before sending anything, sends one GET to the quota path and
 * requires code 200, success true and data present. It then picks the token windows by type, unit
 * and number and adds web-search limits as extra windows. Every error names the Z.ai quota
 * operation and carries a kind the tests check.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "fake_server.h"
#include "meterlo/endpoints_testing.h"
#include "tessun/z_ai/api.h"

namespace {

using meterlo::endpoints::Endpoint;
using meterlo::testing::FakeServer;
using tessun::AuthCredential;
using tessun::AuthCredentialType;
using tessun::ProviderApiError;
using tessun::ProviderKind;
using namespace tessun::z_ai;

constexpr const char* kQuotaPath = "/api/monitor/usage/quota/limit";

// Arguments are in QuotaLimit's field order: type, unit, number, percentage and next reset in Unix
// milliseconds.
QuotaLimit limit(std::string type, std::int64_t unit, std::int64_t number, double percentage = 10.0,
                 std::optional<std::int64_t> reset = std::nullopt) {
  return QuotaLimit{std::move(type), unit, number, percentage, reset};
}

// code must be an integer within int64 (200.0, "200" and 9223372036854775808 are refused) and
// success must be a boolean. data must be an object when present, and limits an array when
// present. Each limit needs type, integer unit and number and a numeric percentage, and
// nextResetTime must be an integer or null. Unknown fields are skipped, while duplicate keys,
// trailing text, empty text and a top-level array fail. A code of -1 with success false still
// parses; whether to accept it is decided later by the fetch.
TEST(ZAiQuotaParseTest, ReadingRules) {
  struct Case {
    const char* json;
    bool ok;
  };
  const Case cases[] = {
      {R"({"code":200,"success":true})", true},
      {R"({"code":200,"success":true,"data":null})", true},
      {R"({"code":200,"success":true,"data":{}})", true},
      {R"({"code":-1,"success":false,"msg":"x","data":{"limits":[]}})", true},
      {R"({"code":200,"success":true,"data":{"limits":[{"type":"T","unit":3,"number":5,"percentage":7,)"
       R"("nextResetTime":null,"usageDetails":[{"x":1}]}],"level":"pro"}})",
       true},
      {R"({"success":true})", false},
      {R"({"code":200})", false},
      {R"({"code":200.0,"success":true})", false},
      {R"({"code":"200","success":true})", false},
      {R"({"code":9223372036854775808,"success":true})", false},
      {R"({"code":200,"success":"true"})", false},
      {R"({"code":200,"success":true,"data":[]})", false},
      {R"({"code":200,"success":true,"data":{"limits":null}})", false},
      {R"({"code":200,"success":true,"data":{"limits":[{"unit":3,"number":5,"percentage":1}]}})", false},
      {R"({"code":200,"success":true,"data":{"limits":[{"type":"T","unit":3.0,"number":5,"percentage":1}]}})", false},
      {R"({"code":200,"success":true,"data":{"limits":[{"type":"T","unit":3,"number":5}]}})", false},
      {R"({"code":200,"success":true,"data":{"limits":[{"type":"T","unit":3,"number":5,"percentage":"1"}]}})", false},
      {R"({"code":200,"success":true,"data":{"limits":[{"type":"T","unit":3,"number":5,"percentage":1,)"
       R"("nextResetTime":1.5}]}})",
       false},
      {R"({"code":200,"success":true,"code":200})", false},
      {R"({"code":200,"success":true} {})", false},
      {"", false},
      {"[]", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_quota_limit_response(c.json).has_value(), c.ok) << c.json;

  auto parsed = parse_quota_limit_response(
      R"({"code":200,"success":true,"data":{"limits":[{"type":"TIME_LIMIT","unit":5,"number":1,"percentage":12,)"
      R"("nextResetTime":1738342800123}]}})");
  ASSERT_TRUE(parsed);
  ASSERT_TRUE(parsed->data);
  ASSERT_EQ(parsed->data->limits.size(), 1u);
  const QuotaLimit& l = parsed->data->limits[0];
  EXPECT_EQ(l.type, "TIME_LIMIT");
  EXPECT_EQ(l.unit, 5);
  EXPECT_EQ(l.number, 1);
  EXPECT_EQ(l.percentage, 12.0);
  EXPECT_EQ(l.next_reset_time, 1738342800123);
  // data without limits reads as an empty list rather than as missing.
  EXPECT_TRUE(parse_quota_limit_response(R"({"code":200,"success":true,"data":{}})")->data->limits.empty());
}

// A reset time of 0 (a window nobody has used yet), or one older than the
// window's length, is no reset time.
TEST(ZAiQuotaMapTest, WindowFromLimit) {
  constexpr std::int64_t kNow = 1738324800000;  // 2025-01-31T12:00:00Z
  // Reset times here are in Unix milliseconds, so this is 18000000; the window length is passed in
  // rather than derived from unit and number.
  constexpr std::int64_t kFiveHours = 5 * 3600 * 1000;
  struct Case {
    QuotaLimit limit;
    std::int64_t length;
    double utilization;
    std::optional<std::string> resets_at;
  };
  // A non-zero millisecond part is kept as .123 in the text and left out when it is zero. The
  // 31-day length keeps a reset from 20 days ago. A utilization of 150 passes through unchanged,
  // and a missing reset or INT64_MAX gives no text.
  const Case cases[] = {
      {limit("TOKENS_LIMIT", 3, 5, 42.5, 1738342800000), kFiveHours, 42.5, "2025-01-31T17:00:00+00:00"},
      {limit("TOKENS_LIMIT", 3, 5, 1.0, 1738342800123), kFiveHours, 1.0, "2025-01-31T17:00:00.123+00:00"},
      {limit("TOKENS_LIMIT", 3, 5, 0.0, 0), kFiveHours, 0.0, std::nullopt},
      {limit("TOKENS_LIMIT", 3, 5, 7.0, kNow - kFiveHours), kFiveHours, 7.0, "2025-01-31T07:00:00+00:00"},
      {limit("TOKENS_LIMIT", 3, 5, 7.0, kNow - kFiveHours - 1), kFiveHours, 7.0, std::nullopt},
      {limit("TIME_LIMIT", 5, 1, 7.0, kNow - 20LL * 86400000), 31LL * 86400000, 7.0, "2025-01-11T12:00:00+00:00"},
      {limit("TOKENS_LIMIT", 3, 5, 150.0), kFiveHours, 150.0, std::nullopt},
      {limit("TOKENS_LIMIT", 3, 5, 5.0, INT64_MAX), kFiveHours, 5.0, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto window = map_z_ai_quota_limit(c.limit, c.length, kNow);
    EXPECT_EQ(window.utilization, c.utilization);
    EXPECT_EQ(window.resets_at, c.resets_at) << c.limit.next_reset_time.value_or(-1);
  }
}

class ZAiUsageTest : public ::testing::Test {
 protected:
  // One server for the suite: each server's shutdown waits out the client's kept-alive connection.
  static void SetUpTestSuite() { server_ = new FakeServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  // Clearing the log makes request counts start at zero; the base URL is set again for every test
  // because another suite points the endpoint at a closed address.
  void SetUp() override {
    server_->clear_requests();
    meterlo::endpoints::testing::set_base_url(Endpoint::z_ai_api, server_->base_url());
  }

  // The access text becomes the API key, with an empty refresh and no account; the type defaults
  // to api_key so tests can swap in oauth.
  static AuthCredential key(std::string access, AuthCredentialType type = AuthCredentialType::api_key) {
    return {ProviderKind::z_ai, type, std::move(access), "", 0, std::nullopt};
  }

  // Answers with these limits (a JSON array text) and reads the usage.
  meterlo::Result<tessun::UsageData, ProviderApiError> usage_for(const std::string& limits) {
    // The limits text is pasted into the data object as it is, so callers must pass a JSON array.
    server_->reply("GET", kQuotaPath, 200,
                   R"({"code":200,"msg":"ok","success":true,"data":{"limits":)" + limits + "}}");
    return fetch_z_ai_usage(key("id.secret"));
  }

  static inline FakeServer* server_ = nullptr;
};

// The token limit with unit 3 and number 5 fills five_hour, the one with unit 6 and number 7 fills
// seven_day, and the time limit with unit 5 and number 1 becomes a web-search extra window; every
// other field is skipped. The result has no plan_type and no credits.
TEST_F(ZAiUsageTest, ReadsTheWindowsAndSendsTheStoredKey) {
  const std::string body = R"({"code":200,"msg":"Operation successful","success":true,"data":{"limits":[
    {"type":"TIME_LIMIT","unit":5,"number":1,"usage":1000,"currentValue":57,"remaining":943,"percentage":5.7,
     "nextResetTime":4105123200000,"usageDetails":[{"modelCode":"search-prime","usage":57}]},
    {"type":"TOKENS_LIMIT","unit":3,"number":5,"percentage":12,"nextResetTime":4102444800123},
    {"type":"TOKENS_LIMIT","unit":6,"number":7,"percentage":33.5}
  ],"level":"pro"}})";
  server_->reply("GET", kQuotaPath, 200, body);
  // The stored key goes out unchanged, even with characters a new key would lose.
  auto usage = fetch_z_ai_usage(key("id.secret\xE3\x80\x80"));
  ASSERT_TRUE(usage) << usage.error().to_string();
  EXPECT_EQ(tessun::serialize_usage_data(*usage),
            R"({"five_hour":{"utilization":12.0,"resets_at":"2100-01-01T00:00:00.123+00:00"},)"
            R"("seven_day":{"utilization":33.5,"resets_at":null},"plan_type":null,"rate_limit_reset_credits":null,)"
            R"("extra_windows":[{"id":"web-searches-monthly","label":"Web Searches","short_label":"Search",)"
            R"("utilization":5.7,"resets_at":"2100-02-01T00:00:00+00:00"}]})");

  const auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, kQuotaPath);
  EXPECT_EQ(requests[0].header("accept"), "application/json");
  // The key follows Bearer byte for byte.
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer id.secret\xE3\x80\x80");
  EXPECT_TRUE(requests[0].body.empty());
}

TEST_F(ZAiUsageTest, LimitsChosenByTypeUnitAndNumber) {
  struct Case {
    const char* limits;
    std::optional<double> five_hour;
    std::optional<double> seven_day;
    std::vector<double> searches;
  };
  // Each case gives a limits array and the expected five-hour, seven-day and web-search
  // utilizations; only an exact match on type, unit and number counts.
  const Case cases[] = {
      {R"([{"type":"TOKENS_LIMIT","unit":3,"number":5,"percentage":1}])", 1.0, std::nullopt, {}},
      {R"([{"type":"TOKENS_LIMIT","unit":6,"number":7,"percentage":2}])", std::nullopt, 2.0, {}},
      // A later match replaces an earlier one.
      {R"([{"type":"TOKENS_LIMIT","unit":3,"number":5,"percentage":1},)"
       R"({"type":"TOKENS_LIMIT","unit":3,"number":5,"percentage":4}])",
       4.0,
       std::nullopt,
       {}},
      // Every web-search match is kept, in order.
      {R"([{"type":"TIME_LIMIT","unit":5,"number":1,"percentage":7},{"type":"TOKENS_LIMIT","unit":6,"number":7,)"
       R"("percentage":2},{"type":"TIME_LIMIT","unit":5,"number":1,"percentage":8}])",
       std::nullopt,
       2.0,
       {7.0, 8.0}},
      // Near misses are ignored: wrong number, wrong unit, wrong case, wrong family.
      {R"([{"type":"TOKENS_LIMIT","unit":3,"number":5,"percentage":1},)"
       R"({"type":"TOKENS_LIMIT","unit":3,"number":6,"percentage":9},)"
       R"({"type":"TOKENS_LIMIT","unit":5,"number":7,"percentage":9},)"
       R"({"type":"tokens_limit","unit":6,"number":7,"percentage":9},)"
       R"({"type":"TIME_LIMIT","unit":6,"number":7,"percentage":9},)"
       R"({"type":"TIME_LIMIT","unit":5,"number":2,"percentage":9},)"
       R"({"type":"TOKENS_LIMIT","unit":5,"number":1,"percentage":9}])",
       1.0,
       std::nullopt,
       {}},
  };
  for (const auto& c : cases) {
    auto usage = usage_for(c.limits);
    ASSERT_TRUE(usage) << c.limits << ": " << usage.error().to_string();
    // Reduces an optional window to its utilization so an absent window compares as nullopt.
    auto utilization = [](const std::optional<tessun::UsageWindow>& w) {
      return w ? std::optional<double>(w->utilization) : std::nullopt;
    };
    EXPECT_EQ(utilization(usage->five_hour), c.five_hour) << c.limits;
    EXPECT_EQ(utilization(usage->seven_day), c.seven_day) << c.limits;
    std::vector<double> searches;
    for (const auto& w : usage->extra_windows) {
      EXPECT_EQ(w.id, "web-searches-monthly");
      searches.push_back(w.utilization);
    }
    EXPECT_EQ(searches, c.searches) << c.limits;
    EXPECT_FALSE(usage->plan_type);
    EXPECT_FALSE(usage->rate_limit_reset_credits);
  }
}

// An empty key, the blank key and an oauth credential all fail with the same text, and the server
// log stays empty.
TEST_F(ZAiUsageTest, BadCredentialsAreRefusedBeforeAnyRequest) {
  for (const auto& credential :
       {key(""), key(" \t\r\n\xE3\x80\x80\xC2\xA0"), key("id.secret", AuthCredentialType::oauth)}) {
    auto usage = fetch_z_ai_usage(credential);
    ASSERT_FALSE(usage);
    EXPECT_EQ(usage.error().kind(), ProviderApiError::Kind::InvalidCredential);
    EXPECT_EQ(usage.error().to_string(), "invalid provider credential: Z.ai auth contains an empty or invalid API key");
  }
  EXPECT_TRUE(server_->requests().empty());
}

// Non-2xx answers are Rejected and keep status and body. A 200 whose code is not 200, or whose
// success is false, is MissingData with code and body, and null or absent data is MissingData with
// just the body. Data that has no matching token limit is MissingData naming the token quota, even
// when a web-search limit is present. Parse failures are InvalidResponse and keep the body.
TEST_F(ZAiUsageTest, ErrorTexts) {
  struct Case {
    int status;
    std::string body;
    ProviderApiError::Kind kind;
    std::string text;  // empty: not compared
  };
  const std::string search_only =
      R"({"code":200,"success":true,"data":{"limits":[{"type":"TIME_LIMIT","unit":5,"number":1,"percentage":3}]}})";
  const std::string no_limits = R"({"code":200,"success":true,"data":{}})";
  const std::string empty_limits = R"({"code":200,"success":true,"data":{"limits":[]}})";
  const std::string not_ok = R"({"code":500,"msg":"busy","success":false})";
  const std::string false_200 = R"({"code":200,"success":false,"data":{"limits":[]}})";
  const std::string ok_401 = R"({"code":401,"success":true})";
  const std::string null_data = R"({"code":200,"msg":"ok","success":true,"data":null})";
  const std::string no_data = R"({"code":200,"success":true})";
  const std::string fraction_unit =
      R"({"code":200,"success":true,"data":{"limits":[{"type":"TOKENS_LIMIT","unit":3.5,"number":5,"percentage":3}]}})";
  const Case cases[] = {
      {401, R"({"error":"bad key"})", ProviderApiError::Kind::Rejected,
       R"(Z.ai quota request rejected(status: 401, body: {"error":"bad key"}))"},
      {500, "", ProviderApiError::Kind::Rejected, "Z.ai quota request rejected(status: 500, body: )"},
      {200, not_ok, ProviderApiError::Kind::MissingData, "Z.ai quota response missing data: code=500 body=" + not_ok},
      {200, false_200, ProviderApiError::Kind::MissingData,
       "Z.ai quota response missing data: code=200 body=" + false_200},
      {200, ok_401, ProviderApiError::Kind::MissingData, "Z.ai quota response missing data: code=401 body=" + ok_401},
      {200, null_data, ProviderApiError::Kind::MissingData, "Z.ai quota response missing data: " + null_data},
      {200, no_data, ProviderApiError::Kind::MissingData, "Z.ai quota response missing data: " + no_data},
      {200, search_only, ProviderApiError::Kind::MissingData,
       "Z.ai quota response missing data: token quota not found(body: " + search_only + ")"},
      {200, no_limits, ProviderApiError::Kind::MissingData,
       "Z.ai quota response missing data: token quota not found(body: " + no_limits + ")"},
      {200, empty_limits, ProviderApiError::Kind::MissingData,
       "Z.ai quota response missing data: token quota not found(body: " + empty_limits + ")"},
      {200, fraction_unit, ProviderApiError::Kind::InvalidResponse, ""},
      {200, "", ProviderApiError::Kind::InvalidResponse, ""},
  };
  for (const auto& c : cases) {
    server_->reply("GET", kQuotaPath, c.status, c.body);
    auto usage = fetch_z_ai_usage(key("id.secret"));
    ASSERT_FALSE(usage) << c.body;
    EXPECT_EQ(usage.error().kind(), c.kind) << c.body;
    EXPECT_EQ(usage.error().operation(), "Z.ai quota") << c.body;
    if (!c.text.empty()) {
      EXPECT_EQ(usage.error().to_string(), c.text);
    }
    if (c.kind == ProviderApiError::Kind::Rejected) {
      EXPECT_EQ(usage.error().status(), c.status);
    }
    if (c.kind == ProviderApiError::Kind::InvalidResponse) {
      EXPECT_EQ(usage.error().body(), c.body);
      EXPECT_EQ(usage.error().to_string().rfind("Z.ai quota response invalid(source: ", 0), 0u);
    }
  }
  // The reader names what it refused.
  server_->reply("GET", kQuotaPath, 200, fraction_unit);
  // The text carries the parser's type complaint and the JSON path of the refused field.
  EXPECT_EQ(fetch_z_ai_usage(key("id.secret")).error().to_string(),
            "Z.ai quota response invalid(source: invalid type: floating point number, expected i64 at "
            "`data.limits[0].unit`, body: " +
                fraction_unit + ")");
}

// A server created and destroyed inside the block leaves a URL with nothing listening, so the
// request fails before any response. The error text must not contain the key's secret part.
TEST(ZAiUsageTransportTest, UnreachableHostIsRequestFailed) {
  std::string closed_url;
  {
    FakeServer gone;
    closed_url = gone.base_url();
  }
  meterlo::endpoints::testing::set_base_url(Endpoint::z_ai_api, closed_url);
  auto usage = fetch_z_ai_usage({ProviderKind::z_ai, AuthCredentialType::api_key, "id.s3cr3t", "", 0, "id"});
  ASSERT_FALSE(usage);
  EXPECT_EQ(usage.error().kind(), ProviderApiError::Kind::RequestFailed);
  EXPECT_EQ(usage.error().to_string().rfind("Z.ai quota request failed before response: ", 0), 0u);
  EXPECT_EQ(usage.error().to_string().find("s3cr3t"), std::string::npos);
}

}  // namespace
