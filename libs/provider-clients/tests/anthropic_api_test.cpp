/*
 * Tests the Anthropic client: strict parsing of profile and usage answers, the lenient reading of
 * per-model and extra-usage windows, plan labels, and fetches against a local fake server. The
 * parse tests feed JSON text straight to the parse functions and check whether it is accepted. The
 * fixture tests script replies per method and path, call the fetch functions, then check both the
 * serialized result and the requests the server recorded. One server is shared across the suite,
 * so each test starts by clearing recorded requests and pointing the Anthropic endpoint at it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "fake_server.h"
#include "meterlo/endpoints_testing.h"
#include "tessun/anthropic/api.h"

namespace {

using meterlo::endpoints::Endpoint;
using meterlo::testing::FakeServer;
using tessun::ProviderApiError;
using namespace tessun::anthropic;

// A full profile whose organization_type and rate_limit_tier give the label "Max 20x" that the
// fetch tests expect.
constexpr const char* kProfile =
    R"({"account":{"uuid":"acc-1","email_address":"a@example.com"},)"
    R"("organization":{"uuid":"org-123","name":"Acme","organization_type":"claude_max","rate_limit_tier":"default_claude_max_20x"}})";

TEST(AnthropicParseTest, ProfileReadingRules) {
  struct Case {
    const char* json;
    bool ok;
  };
  // Accepted: an organization with string uuid and name, with organization_type and
  // rate_limit_tier optional and the tier also allowed to be null. Rejected: a missing or null
  // organization, a missing uuid or name, a null organization_type, a non-string tier or uuid, a
  // duplicate key, and trailing text.
  const Case cases[] = {
      {kProfile, true},
      {R"({"organization":{"uuid":"u","name":"n"}})", true},
      {R"({"organization":{"uuid":"u","name":"n","organization_type":"t","rate_limit_tier":null}})", true},
      {R"({})", false},
      {R"({"organization":null})", false},
      {R"({"organization":{"uuid":"u"}})", false},
      {R"({"organization":{"name":"n"}})", false},
      {R"({"organization":{"uuid":"u","name":"n","organization_type":null}})", false},
      {R"({"organization":{"uuid":"u","name":"n","rate_limit_tier":5}})", false},
      {R"({"organization":{"uuid":1,"name":"n"}})", false},
      {R"({"organization":{"uuid":"u","uuid":"v","name":"n"}})", false},
      {R"({"organization":{"uuid":"u","name":"n"}} x)", false},
  };
  // Only acceptance is checked here, not the error text.
  for (const auto& c : cases) EXPECT_EQ(parse_profile_response(c.json).has_value(), c.ok) << c.json;

  const auto full = parse_profile_response(kProfile);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->organization.uuid, "org-123");
  EXPECT_EQ(full->organization.name, "Acme");
  EXPECT_EQ(full->organization.organization_type, "claude_max");
  EXPECT_EQ(full->organization.rate_limit_tier, "default_claude_max_20x");
  // An absent organization_type reads as the empty string, and an absent rate_limit_tier as no
  // value.
  const auto bare = parse_profile_response(R"({"organization":{"uuid":"u","name":"n"}})");
  EXPECT_EQ(bare->organization.organization_type, "");
  EXPECT_FALSE(bare->organization.rate_limit_tier);
}

TEST(AnthropicParseTest, UsageReadingRules) {
  struct Case {
    const char* json;
    bool ok;
  };
  // The main windows may be missing or null, and an unknown member such as seven_day_opus with odd
  // content does not fail the answer. A present window needs a numeric utilization and a string or
  // null resets_at, and the root must be a JSON object.
  const Case cases[] = {
      {R"({})", true},
      {R"({"five_hour":null,"seven_day":null,"seven_day_opus":{"x":1}})", true},
      {R"({"five_hour":{"utilization":12}})", true},
      {R"({"five_hour":{"utilization":12.5,"resets_at":null}})", true},
      {R"({"five_hour":{"utilization":1},"seven_day":{"resets_at":"2025-01-01T00:00:00Z"}})", false},
      {R"({"five_hour":{"utilization":"12"}})", false},
      {R"({"five_hour":{"utilization":1,"resets_at":5}})", false},
      {R"({"five_hour":[]})", false},
      {R"([])", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_raw_usage_data(c.json).has_value(), c.ok) << c.json;

  // An integer utilization reads as 80.0, and the resets_at text is kept verbatim, one-digit
  // fraction included.
  const auto widened =
      parse_raw_usage_data(R"({"seven_day":{"utilization":80,"resets_at":"2025-11-04T12:00:00.5+00:00"}})");
  ASSERT_TRUE(widened);
  EXPECT_FALSE(widened->five_hour);
  EXPECT_EQ(widened->seven_day->utilization, 80.0);
  EXPECT_EQ(widened->seven_day->resets_at, "2025-11-04T12:00:00.5+00:00");
}

// The extra windows of an answer as get_usage writes them.
std::string extra_windows_json(const RawUsageData& raw) {
  tessun::UsageData usage;
  usage.extra_windows = anthropic_extra_windows(raw);
  const std::string all = tessun::serialize_usage_data(usage);
  const std::string key = R"j("extra_windows":)j";
  // Both find calls search the same text and give the same offset, and the final - 1 drops the
  // closing brace.
  return all.substr(all.find(key) + key.size(), all.size() - all.find(key) - key.size() - 1);
}

TEST(AnthropicParseTest, ModelWindowsAndTheExtraPoolOfEachAnswerShape) {
  // Every answer also carries both main windows, which must come through
  // whatever the members Anthropic adds hold.
  const std::string main = R"j("five_hour":{"utilization":12,"resets_at":null},"seven_day":{"utilization":40},)j";
  struct Case {
    const char* name;
    std::string members;
    std::string windows;
  };
  // The cases show these rules. Windows follow the answer's order, and known model names appear
  // even at 0. Unknown seven_day_ names appear only with a utilization above 0, and never with an
  // empty or dotted suffix. extra_usage counts only when is_enabled is the boolean true. Numeric
  // text is trimmed and read, but "nan" and other text are not, and a bad resets_at becomes null.
  // used and limit give the share (1250 / 5000 = 25.0), and the currency defaults to USD and is
  // upper-cased. A pool with used_credits as an object and currency "€" keeps its utilization but
  // loses its spend.
  const Case cases[] = {
      {"every member, in the answer's order",
       R"j("seven_day_sonnet":{"utilization":96,"resets_at":"2025-11-08T10:00:00+00:00"},)j"
       R"j("seven_day_opus":{"utilization":0,"resets_at":null},"seven_day_cowork":{"utilization":3.5},)j"
       R"j("extra_usage":{"is_enabled":true,"monthly_limit":5000,"used_credits":1234,"utilization":24.68})j",
       R"j([{"id":"seven_day_sonnet","label":"Sonnet weekly","short_label":"Sonnet 7d","utilization":96.0,)j"
       R"j("resets_at":"2025-11-08T10:00:00+00:00"},)j"
       R"j({"id":"seven_day_opus","label":"Opus weekly","short_label":"Opus 7d","utilization":0.0,"resets_at":null},)j"
       R"j({"id":"seven_day_cowork","label":"Weekly (cowork)","short_label":"cowork 7d","utilization":3.5,)j"
       R"j("resets_at":null},)j"
       R"j({"id":"extra_usage","label":"Extra usage","short_label":"Extra","utilization":24.68,"resets_at":null,)j"
       R"j("spend":{"used":1234.0,"limit":5000.0,"currency":"USD"}}])j"},
      {"nulls: models not used this week, no pool",
       R"j("seven_day_opus":null,"seven_day_sonnet":null,"extra_usage":null)j", "[]"},
      {"unknown names show only while used",
       R"j("seven_day_oauth_apps":{"utilization":0},"seven_day_cowork":null,"seven_day_new":{"resets_at":"x"},)j"
       R"j("seven_day_":{"utilization":5},"seven_day_a.short":{"utilization":5},"seven_days":{"utilization":5},)j"
       R"j("seven_day_sonnet":{"utilization":0})j",
       R"j([{"id":"seven_day_sonnet","label":"Sonnet weekly","short_label":"Sonnet 7d","utilization":0.0,)j"
       R"j("resets_at":null}])j"},
      {"extra usage disabled",
       R"j("extra_usage":{"is_enabled":false,"monthly_limit":5000,"used_credits":1234,"utilization":24.68})j", "[]"},
      {"extra usage with nothing but the switch off", R"j("extra_usage":{"is_enabled":false})j", "[]"},
      {"extra usage without a limit",
       R"j("extra_usage":{"is_enabled":true,"monthly_limit":null,"used_credits":1234,"utilization":null})j",
       R"j([{"id":"extra_usage","label":"Extra usage","short_label":"Extra","utilization":null,"resets_at":null,)j"
       R"j("spend":{"used":1234.0,"limit":null,"currency":"USD"}}])j"},
      {"extra usage enabled and nothing else", R"j("extra_usage":{"is_enabled":true})j",
       R"j([{"id":"extra_usage","label":"Extra usage","short_label":"Extra","utilization":null,"resets_at":null}])j"},
      {"numbers given as text; the share worked out from the amounts; a named currency",
       R"j("seven_day_opus":{"utilization":" 45.5 "},)j"
       R"j("extra_usage":{"is_enabled":true,"monthly_limit":"5000","used_credits":"1250","currency":"eur",)j"
       R"j("resets_at":"2025-12-01T00:00:00Z"})j",
       R"j([{"id":"seven_day_opus","label":"Opus weekly","short_label":"Opus 7d","utilization":45.5,"resets_at":null},)j"
       R"j({"id":"extra_usage","label":"Extra usage","short_label":"Extra","utilization":25.0,)j"
       R"j("resets_at":"2025-12-01T00:00:00Z","spend":{"used":1250.0,"limit":5000.0,"currency":"EUR"}}])j"},
      {"bad types are skipped member by member",
       R"j("seven_day_opus":12,"seven_day_sonnet":{"utilization":true},"seven_day_x":{"utilization":"lots"},)j"
       R"j("seven_day_y":{"utilization":"nan"},"seven_day_z":{"utilization":[1]},)j"
       R"j("seven_day_w":{"utilization":7,"resets_at":5},)j"
       R"j("extra_usage":{"is_enabled":"true","monthly_limit":5000,"used_credits":1})j",
       R"j([{"id":"seven_day_w","label":"Weekly (w)","short_label":"w 7d","utilization":7.0,"resets_at":null}])j"},
      {"a pool that is no object", R"j("extra_usage":"yes")j", "[]"},
      {"a currency that is no code",
       R"j("extra_usage":{"is_enabled":true,"monthly_limit":100,"used_credits":{},"utilization":"1","currency":"€"})j",
       R"j([{"id":"extra_usage","label":"Extra usage","short_label":"Extra","utilization":1.0,"resets_at":null}])j"},
  };
  for (const auto& c : cases) {
    // Each body is the main windows followed by the case's members, inside one object.
    const std::string body = "{" + main + c.members + "}";
    const auto raw = parse_raw_usage_data(body);
    ASSERT_TRUE(raw) << c.name << ": " << raw.error().to_string();
    EXPECT_EQ(extra_windows_json(*raw), c.windows) << c.name;
    ASSERT_TRUE(raw->five_hour && raw->seven_day) << c.name;
    EXPECT_EQ(raw->five_hour->utilization, 12.0) << c.name;
    EXPECT_EQ(raw->seven_day->utilization, 40.0) << c.name;
  }

  // The main windows stay strict: their own faults still fail the answer.
  EXPECT_FALSE(parse_raw_usage_data(R"j({"seven_day":{"utilization":"40"},"seven_day_opus":{"utilization":1}})j"));
  // A duplicate member fails the whole answer, even when it names an extra window.
  EXPECT_FALSE(parse_raw_usage_data(R"j({"seven_day_opus":{"utilization":1},"seven_day_opus":null})j"));
}

TEST(AnthropicPlanTypeTest, FirstMatchingRuleWins) {
  struct Case {
    std::string type;
    std::optional<std::string> tier;
    std::optional<std::string> label;
  };
  // The cases show the rule order. A max_20x or max_5x tier beats any type, and a max type gives
  // Max. Pro from either field beats a free type, and the other labels follow. free and api count
  // only in the type, and matching ignores letter case.
  const Case cases[] = {
      {"claude_pro", "default_claude_max_20x", "Max 20x"},
      {"", "max_20x", "Max 20x"},
      {"claude_pro", "default_claude_max_5x", "Max 5x"},
      {"claude_max", std::nullopt, "Max"},
      {"claude_max", "default_claude_ai", "Max"},
      {"free", "pro_tier", "Pro"},
      {"claude_pro", std::nullopt, "Pro"},
      {"enterprise_org", std::nullopt, "Enterprise"},
      {"", "team_tier", "Team"},
      {"free", std::nullopt, "Free"},
      {"", "free", std::nullopt},  // "free" and "api" count only in the type
      {"api", std::nullopt, "API"},
      {"", "api", std::nullopt},
      {"CLAUDE_MAX", std::nullopt, "Max"},
      {"other", "DEFAULT_CLAUDE_MAX_5X", "Max 5x"},
      {"Api", std::nullopt, "API"},
      {"AP\xC4\xB0", std::nullopt, "API"},  // U+0130 lower-cases to "i" + U+0307
      {"", std::nullopt, std::nullopt},
      {"unknown", "standard", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(anthropic_plan_type(c.type, c.tier), c.label) << c.type << " / " << c.tier.value_or("(none)");
  }
}

class AnthropicApiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = std::make_unique<FakeServer>(); }
  static void TearDownTestSuite() { server_.reset(); }
  // Recorded requests and the endpoint override are reset before each test, so every request count
  // below starts at zero.
  void SetUp() override {
    server_->clear_requests();
    meterlo::endpoints::testing::set_base_url(Endpoint::anthropic_api, server_->base_url());
  }

  // An OAuth credential with expires 0 and no account id.
  static tessun::AuthCredential credential() {
    return {
        tessun::ProviderKind::anthropic, tessun::AuthCredentialType::oauth, "access-1", "refresh-1", 0, std::nullopt};
  }

  // One server for the suite: stopping a server waits out the client's kept-alive connection.
  static inline std::unique_ptr<FakeServer> server_;
};

// Expects the profile request before the usage request. Both must be GETs with an empty body and
// the same bearer, beta and user-agent headers, each sent once. The reset text keeps its six-digit
// fraction, 80 comes out as 80.0, and a null seven_day_opus adds no extra window.
TEST_F(AnthropicApiTest, UsageReadsProfileThenUsage) {
  server_->reply("GET", "/api/oauth/profile", 200, kProfile);
  server_->reply("GET", "/api/oauth/usage", 200,
                 R"({"five_hour":{"utilization":37.5,"resets_at":"2025-11-04T17:00:00.123456+00:00"},)"
                 R"("seven_day":{"utilization":80,"resets_at":null},"seven_day_opus":null})");

  auto usage = fetch_anthropic_usage(credential());
  ASSERT_TRUE(usage) << usage.error().to_string();
  EXPECT_EQ(tessun::serialize_usage_data(*usage),
            R"({"five_hour":{"utilization":37.5,"resets_at":"2025-11-04T17:00:00.123456+00:00"},)"
            R"("seven_day":{"utilization":80.0,"resets_at":null},"plan_type":"Max 20x",)"
            R"("rate_limit_reset_credits":null,"extra_windows":[]})");

  const auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/api/oauth/profile");
  EXPECT_EQ(requests[1].target, "/api/oauth/usage");
  for (const auto& r : requests) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.header("Authorization"), "Bearer access-1");
    // Content-Type is expected exactly once, even though no request has a body.
    EXPECT_EQ(r.header_count("Content-Type"), 1u);
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(r.header("anthropic-beta"), "oauth-2025-04-20");
    EXPECT_EQ(r.header_count("User-Agent"), 1u);
    EXPECT_EQ(r.header("User-Agent"), "claude-cli/2.1.86 (external, cli)");
    EXPECT_TRUE(r.body.empty());
  }
}

// Model windows follow the answer's order and the null Opus window is left out. The extra pool,
// used up to its limit, shows 100.0 along with its spend.
TEST_F(AnthropicApiTest, UsageCarriesTheModelWindowsInTheAnswersOrderAndTheExtraPool) {
  server_->reply("GET", "/api/oauth/profile", 200, kProfile);
  server_->reply(
      "GET", "/api/oauth/usage", 200,
      R"j({"five_hour":{"utilization":12,"resets_at":null},"seven_day":{"utilization":40,"resets_at":null},)j"
      R"j("seven_day_sonnet":{"utilization":100,"resets_at":"2025-11-08T10:00:00+00:00"},)j"
      R"j("seven_day_opus":null,"seven_day_cowork":{"utilization":2},)j"
      R"j("extra_usage":{"is_enabled":true,"monthly_limit":5000,"used_credits":5000,"utilization":100}})j");
  auto usage = fetch_anthropic_usage(credential());
  ASSERT_TRUE(usage) << usage.error().to_string();
  EXPECT_EQ(tessun::serialize_usage_data(*usage),
            R"j({"five_hour":{"utilization":12.0,"resets_at":null},"seven_day":{"utilization":40.0,"resets_at":null},)j"
            R"j("plan_type":"Max 20x","rate_limit_reset_credits":null,"extra_windows":[)j"
            R"j({"id":"seven_day_sonnet","label":"Sonnet weekly","short_label":"Sonnet 7d","utilization":100.0,)j"
            R"j("resets_at":"2025-11-08T10:00:00+00:00"},)j"
            R"j({"id":"seven_day_cowork","label":"Weekly (cowork)","short_label":"cowork 7d","utilization":2.0,)j"
            R"j("resets_at":null},)j"
            R"j({"id":"extra_usage","label":"Extra usage","short_label":"Extra","utilization":100.0,"resets_at":null,)j"
            R"j("spend":{"used":5000.0,"limit":5000.0,"currency":"USD"}}]})j");
}

TEST_F(AnthropicApiTest, ThePlanLabelIsAskedForAtMostOnceAnHourPerAccount) {
  // The clock is read through now by reference, so each step moves it by its later minutes.
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1000);
  PlanLabels labels([&] { return now; });
  server_->reply("GET", "/api/oauth/profile", 200, kProfile);
  server_->reply("GET", "/api/oauth/usage", 200, R"({"five_hour":{"utilization":37.5,"resets_at":null}})");
  auto account = [](const char* id) {
    tessun::AuthCredential c = credential();
    c.account_id = id;
    return c;
  };
  auto targets = [&] {
    std::vector<std::string> out;
    for (const auto& r : server_->requests()) out.push_back(r.target);
    server_->clear_requests();
    return out;
  };
  const std::vector<std::string> both = {"/api/oauth/profile", "/api/oauth/usage"};
  const std::vector<std::string> usage_only = {"/api/oauth/usage"};
  struct Step {
    const char* what;
    std::chrono::minutes later;
    const char* account;
    std::vector<std::string> asked;
  };
  // Times add up to 0, 1, 1 (other account), 59 and 60 minutes after the first profile request. At
  // 59 the label is reused, at exactly 60 it is asked for again, and org-456 gets its own request.
  const Step steps[] = {
      {"first poll", std::chrono::minutes(0), "org-123", both},
      {"a poll a minute later", std::chrono::minutes(1), "org-123", usage_only},
      {"another account", std::chrono::minutes(0), "org-456", both},
      {"59 minutes after the profile", std::chrono::minutes(58), "org-123", usage_only},
      {"an hour after the profile", std::chrono::minutes(1), "org-123", both},
      {"then again a poll", std::chrono::minutes(1), "org-123", usage_only},
  };
  for (const Step& step : steps) {
    now += step.later;
    auto usage = fetch_anthropic_usage(account(step.account), labels);
    ASSERT_TRUE(usage) << step.what << ": " << usage.error().to_string();
    EXPECT_EQ(usage->plan_type, "Max 20x") << step.what;
    // targets() also clears the recorded requests, so each step sees only its own.
    EXPECT_EQ(targets(), step.asked) << step.what;
  }

  // A failed profile request keeps nothing: the next poll asks it again.
  labels.clear();
  server_->reply("GET", "/api/oauth/profile", 503, "busy");
  // A 503 profile answer fails the fetch before any usage request is sent.
  EXPECT_FALSE(fetch_anthropic_usage(account("org-123"), labels));
  EXPECT_EQ(targets(), std::vector<std::string>{"/api/oauth/profile"});
  server_->reply("GET", "/api/oauth/profile", 200, kProfile);
  EXPECT_TRUE(fetch_anthropic_usage(account("org-123"), labels));
  EXPECT_EQ(targets(), both);
}

// An answer with no windows is still a success, and the plan label "Pro" comes from
// organization_type alone.
TEST_F(AnthropicApiTest, UsageWithoutWindows) {
  server_->reply("GET", "/api/oauth/profile", 200,
                 R"({"organization":{"uuid":"o","name":"n","organization_type":"claude_pro"}})");
  struct Case {
    const char* body;
    bool seven_day;
  };
  // Each case replaces the usage reply while the profile reply stays the same.
  const Case cases[] = {{"{}", false}, {R"({"five_hour":null,"seven_day":{"utilization":0}})", true}};
  for (const auto& c : cases) {
    server_->reply("GET", "/api/oauth/usage", 200, c.body);
    auto usage = fetch_anthropic_usage(credential());
    ASSERT_TRUE(usage) << usage.error().to_string();
    EXPECT_FALSE(usage->five_hour) << c.body;
    EXPECT_EQ(usage->seven_day.has_value(), c.seven_day) << c.body;
    EXPECT_EQ(usage->plan_type, "Pro");
    EXPECT_FALSE(usage->rate_limit_reset_credits);
    EXPECT_TRUE(usage->extra_windows.empty());
  }
}

TEST_F(AnthropicApiTest, UsageFailures) {
  // A rejected profile stops the fetch. The error keeps its kind and status, its text quotes the
  // body, and no usage request follows.
  server_->reply("GET", "/api/oauth/profile", 401, R"({"error":{"type":"authentication_error"}})");
  auto rejected = fetch_anthropic_usage(credential());
  ASSERT_FALSE(rejected);
  EXPECT_EQ(rejected.error().kind(), ProviderApiError::Kind::Rejected);
  EXPECT_EQ(rejected.error().status(), 401);
  EXPECT_EQ(rejected.error().to_string(),
            R"(Anthropic profile request rejected(status: 401, body: {"error":{"type":"authentication_error"}}))");
  EXPECT_EQ(server_->requests().size(), 1u) << "no usage request after a failed profile request";

  // A profile missing name fails as an invalid response whose text names the missing field and
  // quotes the body.
  server_->reply("GET", "/api/oauth/profile", 200, R"({"organization":{"uuid":"o"}})");
  auto bad_profile = fetch_anthropic_usage(credential());
  ASSERT_FALSE(bad_profile);
  EXPECT_EQ(bad_profile.error().to_string(),
            R"(Anthropic profile response invalid(source: missing field `name` at `organization`, )"
            R"(body: {"organization":{"uuid":"o"}}))");

  server_->reply("GET", "/api/oauth/profile", 200, kProfile);
  server_->reply("GET", "/api/oauth/usage", 500, "overloaded");
  EXPECT_EQ(fetch_anthropic_usage(credential()).error().to_string(),
            "Anthropic usage request rejected(status: 500, body: overloaded)");

  // A seven_day window without utilization fails the whole answer, and the error keeps the
  // operation and the exact body.
  const std::string no_utilization = R"({"five_hour":{"utilization":3},"seven_day":{"resets_at":null}})";
  server_->reply("GET", "/api/oauth/usage", 200, no_utilization);
  auto invalid = fetch_anthropic_usage(credential());
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().kind(), ProviderApiError::Kind::InvalidResponse);
  EXPECT_EQ(invalid.error().operation(), "Anthropic usage");
  EXPECT_EQ(invalid.error().body(), no_utilization);
}

TEST_F(AnthropicApiTest, ARejectedAnswerKeepsItsRetryAfter) {
  server_->reply("GET", "/api/oauth/profile", 200, kProfile);
  // The header value is kept verbatim, whether it is seconds or an HTTP date. The empty hint sends
  // no header and expects no value back.
  for (const char* hint : {"40", "Wed, 21 Oct 2015 07:28:00 GMT", ""}) {
    // on() installs a handler, so the reply can differ on each pass of the loop.
    server_->on("GET", "/api/oauth/usage", [hint](const httplib::Request&, httplib::Response& response) {
      response.status = 429;
      if (*hint != '\0') response.set_header("retry-after", hint);
      response.set_content(R"({"error":{"type":"rate_limit_error","message":"Rate limited. Please try again later."}})",
                           "application/json");
    });
    auto limited = fetch_anthropic_usage(credential());
    ASSERT_FALSE(limited);
    EXPECT_EQ(limited.error().status(), 429);
    EXPECT_EQ(limited.error().retry_after(), *hint != '\0' ? std::optional<std::string>(hint) : std::nullopt);
  }
}

TEST_F(AnthropicApiTest, Organizations) {
  server_->reply("GET", "/api/oauth/profile", 200, kProfile);
  auto full = fetch_anthropic_organizations(credential());
  ASSERT_TRUE(full) << full.error().to_string();
  // The single organization becomes one entry whose id and uuid are both its uuid.
  EXPECT_EQ(*full, (std::vector<tessun::Organization>{{"org-123", "org-123", "Acme", "claude_max"}}));
  EXPECT_EQ(server_->requests().back().header("anthropic-beta"), "oauth-2025-04-20");

  server_->reply("GET", "/api/oauth/profile", 200, R"({"organization":{"uuid":"o-2","name":"Solo"}})");
  auto bare = fetch_anthropic_organizations(credential());
  ASSERT_TRUE(bare);
  // A missing organization_type becomes the empty string.
  EXPECT_EQ(*bare, (std::vector<tessun::Organization>{{"o-2", "o-2", "Solo", ""}}));

  server_->reply("GET", "/api/oauth/profile", 403, "forbidden");
  // Organization errors use the same "Anthropic profile" wording as the usage errors.
  EXPECT_EQ(fetch_anthropic_organizations(credential()).error().to_string(),
            "Anthropic profile request rejected(status: 403, body: forbidden)");
}

// Not a fixture test, so it sets the endpoint itself.
TEST(AnthropicTransportTest, UnreachableHostIsRequestFailed) {
  std::string closed;
  {
    // Once gone is destroyed, its base URL is expected to refuse connections.
    FakeServer gone;
    closed = gone.base_url();
  }
  meterlo::endpoints::testing::set_base_url(Endpoint::anthropic_api, closed);
  // A default credential is enough, since the request never reaches a server.
  auto profile = fetch_anthropic_profile({});
  ASSERT_FALSE(profile);
  EXPECT_EQ(profile.error().kind(), ProviderApiError::Kind::RequestFailed);
  EXPECT_EQ(profile.error().operation(), "Anthropic profile");
}

}  // namespace
