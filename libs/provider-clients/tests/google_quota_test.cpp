/*
 * Tests the code that turns the cloudcode endpoint's answers into usage data. The first tests feed
 * JSON straight to the helpers: bucket text and utilization, group tests, project and tier
 * extraction, window selection, and the response reader. The GoogleUsageTest fixture then serves
 * loadCodeAssist, onboardUser and retrieveUserQuotaSummary from one shared FakeServer and runs
 * fetch_google_usage. It compares the serialized usage or error text, and also the exact sequence
 * of path-and-body requests. The quota handler picks its answer by whether the body is "{}", so a
 * case can script the project and no-project attempts separately.
 */
#include <gtest/gtest.h>

#include <memory>

#include "fake_server.h"
#include "meterlo/endpoints_testing.h"
#include "tessun/google/quota.h"

namespace {

using meterlo::endpoints::Endpoint;
using meterlo::testing::FakeServer;
using tessun::ProviderApiError;
using tessun::UsageWindow;
using namespace tessun::google;

// Parses test JSON; every case below is built from it.
JsonValue j(const char* text) {
  return JsonValue::parse(text);
}

TEST(GoogleBucketTest, WindowFromRemainingFraction) {
  struct Case {
    const char* bucket;
    std::optional<double> utilization;
    std::optional<std::string> resets_at;
  };
  // utilization is (1 − remainingFraction) × 100, clamped to 0..100 and rounded to hundredths half
  // away from zero. So 0.123456 gives 87.6544 and then 87.65, and 0.12345 gives 8765.5 hundredths
  // and then 87.66. A numeric top-level fraction wins over remaining.remainingFraction, so 0.9
  // gives 10.0; a non-number there falls back to the nested one. With no number anywhere, or a
  // non-object bucket, there is no window. resetTime is kept verbatim only when it is text.
  const Case cases[] = {
      {R"({"remainingFraction":0.25})", 75.0, std::nullopt},
      {R"({"remainingFraction":0.123456})", 87.65, std::nullopt},
      {R"({"remainingFraction":0.12345})", 87.66, std::nullopt},  // 8765.5 rounds away from zero
      {R"({"remainingFraction":1.2})", 0.0, std::nullopt},
      {R"({"remainingFraction":-0.5})", 100.0, std::nullopt},
      {R"({"remainingFraction":1})", 0.0, std::nullopt},
      {R"({"remainingFraction":0})", 100.0, std::nullopt},
      {R"({"remaining":{"remainingFraction":0.4}})", 60.0, std::nullopt},
      {R"({"remainingFraction":"0.5","remaining":{"remainingFraction":0.4}})", 60.0, std::nullopt},
      {R"({"remainingFraction":0.9,"remaining":{"remainingFraction":0.4}})", 10.0, std::nullopt},
      {R"({"remainingFraction":"0.5"})", std::nullopt, std::nullopt},
      {R"({"remainingFraction":null})", std::nullopt, std::nullopt},
      {R"({"remaining":{"remainingFraction":"0.4"}})", std::nullopt, std::nullopt},
      {R"({"remaining":0.4})", std::nullopt, std::nullopt},
      {R"({"resetTime":"2025-06-01T12:00:00Z"})", std::nullopt, std::nullopt},
      {R"([{"remainingFraction":0.5}])", std::nullopt, std::nullopt},
      {R"({"remainingFraction":0.5,"resetTime":"2025-06-01T12:00:00Z"})", 50.0, "2025-06-01T12:00:00Z"},
      {R"({"remainingFraction":0.5,"resetTime":"whenever"})", 50.0, "whenever"},
      {R"({"remainingFraction":0.5,"resetTime":1748779200})", 50.0, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto window = google_bucket_window(j(c.bucket));
    // Asserting presence first means *c.utilization is read only when a window was expected.
    ASSERT_EQ(window.has_value(), c.utilization.has_value()) << c.bucket;
    if (!window) continue;
    EXPECT_EQ(window->utilization, *c.utilization) << c.bucket;
    EXPECT_EQ(window->resets_at, c.resets_at) << c.bucket;
  }
}

TEST(GoogleBucketTest, TextsAndGroupTests) {
  // Texts of displayName, name, window, bucketId and id, in that order, joined by single spaces
  // and lowercased. The "E D C B A" case shows the order is fixed, not the object's order.
  EXPECT_EQ(google_bucket_text(j(R"({"displayName":"Requests","id":"five-hour"})")), "requests five-hour");
  EXPECT_EQ(google_bucket_text(j(R"({"id":"E","bucketId":"D","window":"C","name":"B","displayName":"A"})")),
            "a b c d e");
  // Only ASCII letters are lowercased, so the Ü stays. A non-text displayName is skipped.
  EXPECT_EQ(google_bucket_text(j(R"({"displayName":5,"name":"Ünits PER Week"})")), "Ünits per week");
  // No text member, or a bucket that is not an object, gives an empty string.
  EXPECT_EQ(google_bucket_text(j(R"({"remainingFraction":1})")), "");
  EXPECT_EQ(google_bucket_text(j(R"("5h")")), "");

  struct Case {
    const char* group;
    bool gemini;
    bool claude_gpt;
  };
  // Both tests read the first text among displayName and name. A non-text displayName lets name
  // decide, and a text displayName hides name. is_claude_gpt_group needs both words of its name,
  // in any letter case.
  const Case cases[] = {
      {R"({"displayName":"GEMINI 2.5 Pro"})", true, false},
      {R"({"displayName":"Claude Sonnet"})", false, false},
      {R"({"displayName":"GPT-OSS"})", false, false},
      {R"({"displayName":"Claude and GPT models"})", false, true},
      {R"({"displayName":"gemini, claude & gpt"})", true, true},
      {R"({"displayName":7,"name":"Gemini Flash"})", true, false},
      {R"({"displayName":"Other","name":"Gemini"})", false, false},
      {R"({})", false, false},
      {R"("gemini")", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_gemini_group(j(c.group)), c.gemini) << c.group;
    EXPECT_EQ(is_claude_gpt_group(j(c.group)), c.claude_gpt) << c.group;
  }
  // Walks the keys in the given order, not the object's: "a" is not text, so "c" is chosen before
  // "b".
  EXPECT_EQ(first_text_member(j(R"({"a":1,"b":"x","c":"y"})"), {"a", "c", "b"}), "y");
  EXPECT_FALSE(first_text_member(j(R"(["a"])"), {"a"}));
}

TEST(GoogleAnswerTest, ProjectTierAndPlan) {
  struct ProjectCase {
    const char* value;
    std::optional<std::string> project;
  };
  // A text cloudaicompanionProject counts only when non-empty. An object gives id if that is text,
  // else projectId; an empty-text id is still returned, but a non-text id gives nothing without
  // trying projectId. If the member is present in any form, project and projectId are not
  // consulted. Otherwise project comes before projectId.
  const ProjectCase projects[] = {
      {R"({"cloudaicompanionProject":"p-1"})", "p-1"},
      {R"({"cloudaicompanionProject":{"id":"p-1"}})", "p-1"},
      {R"({"cloudaicompanionProject":{"projectId":"p-2"}})", "p-2"},
      {R"({"cloudaicompanionProject":{"id":"","projectId":"p-2"}})", ""},
      {R"({"cloudaicompanionProject":{"id":5,"projectId":"p-2"}})", std::nullopt},
      {R"({"cloudaicompanionProject":{}})", std::nullopt},
      {R"({"cloudaicompanionProject":""})", std::nullopt},
      {R"({"cloudaicompanionProject":null,"project":"p-3"})", std::nullopt},
      {R"({"cloudaicompanionProject":7})", std::nullopt},
      {R"({"cloudaicompanionProject":["p"]})", std::nullopt},
      {R"({"project":"p-3","projectId":"p-4"})", "p-3"},
      {R"({"projectId":"p-4"})", "p-4"},
      {R"({"other":"p"})", std::nullopt},
      {R"("p-1")", std::nullopt},
  };
  for (const auto& c : projects) EXPECT_EQ(google_project_id(j(c.value)), c.project) << c.value;

  struct TierCase {
    const char* load;
    std::optional<std::string> tier;
    std::optional<std::string> plan;
  };
  // The tier comes from allowedTiers first: the first object with isDefault exactly true and a
  // text id, else the first element with a text id. Otherwise a present paidTier decides alone,
  // even when it is null or has no id, and currentTier is used only when paidTier is absent. The
  // plan takes paidTier's text id, else currentTier's.
  const TierCase tiers[] = {
      {R"({"allowedTiers":[{"id":"free-tier","isDefault":true},{"id":"standard-tier"}]})", "free-tier", std::nullopt},
      {R"({"allowedTiers":[{"id":"a"},{"id":"b","isDefault":true}]})", "b", std::nullopt},
      {R"({"allowedTiers":[{"id":"a"},{"id":"b","isDefault":"true"}]})", "a", std::nullopt},
      {R"({"allowedTiers":[{"isDefault":true,"id":1},{"id":"b","isDefault":true}]})", "b", std::nullopt},
      {R"({"allowedTiers":["x",{"name":"n"},{"id":"c"}]})", "c", std::nullopt},
      {R"({"allowedTiers":[],"currentTier":{"id":"cur"}})", "cur", "cur"},
      {R"({"allowedTiers":{"id":"x"},"paidTier":{"id":"paid"}})", "paid", "paid"},
      {R"({"paidTier":{"id":"paid"},"currentTier":{"id":"cur"}})", "paid", "paid"},
      {R"({"paidTier":null,"currentTier":{"id":"cur"}})", std::nullopt, "cur"},
      {R"({"paidTier":{"name":"p"},"currentTier":{"id":"cur"}})", std::nullopt, "cur"},
      {R"({"currentTier":{"id":"cur"}})", "cur", "cur"},
      {R"({"currentTier":{"id":3}})", std::nullopt, std::nullopt},
      {R"({})", std::nullopt, std::nullopt},
      {R"([])", std::nullopt, std::nullopt},
  };
  for (const auto& c : tiers) {
    EXPECT_EQ(google_onboard_tier_id(j(c.load)), c.tier) << c.load;
    EXPECT_EQ(google_plan_type(j(c.load)), c.plan) << c.load;
  }
}

TEST(GoogleWindowsTest, FirstMatchingBucketWins) {
  // -1 stands for a missing window so that both results compare as one pair.
  auto five_and_weekly = [](const char* summary) {
    const auto [five, weekly] = google_quota_windows(j(summary), is_gemini_group);
    return std::pair(five ? five->utilization : -1.0, weekly ? weekly->utilization : -1.0);
  };
  using P = std::pair<double, double>;
  // Weekly first, then five-hour, in one Gemini group.
  EXPECT_EQ(five_and_weekly(R"({"groups":[{"displayName":"Gemini","buckets":[
      {"displayName":"Weekly limit","remainingFraction":0.9},{"displayName":"5h limit","remainingFraction":0.5}]}]})"),
            P(50.0, 10.0));
  // A bucket without a number leaves the window to a later bucket.
  EXPECT_EQ(five_and_weekly(R"({"groups":[{"displayName":"Gemini","buckets":[
      {"name":"5 hour","remainingFraction":"x"},{"name":"five hour","remainingFraction":0.75},
      {"name":"5h","remainingFraction":0}]}]})"),
            P(25.0, -1.0));
  // A text that matches both fills the five-hour window while that is missing.
  EXPECT_EQ(five_and_weekly(R"({"groups":[{"displayName":"Gemini","buckets":[
      {"window":"5h of the week","remainingFraction":0.5},{"window":"5h weekly","remainingFraction":0.25},
      {"window":"7d","remainingFraction":0}]}]})"),
            P(50.0, 75.0));
  // Groups that fail the test, are not objects or have no bucket array are passed over.
  EXPECT_EQ(five_and_weekly(R"({"groups":[{"displayName":"Claude","buckets":[{"id":"5h","remainingFraction":0}]},
      "gemini",{"displayName":"gemini","buckets":{"id":"5h"}},
      {"displayName":"Gemini","buckets":[{"id":"7D","remainingFraction":0.5}]},
      {"displayName":"Gemini 2","buckets":[{"id":"FIVE-HOUR","remainingFraction":0.5},{"id":"week","remainingFraction":1}]}]})"),
            P(50.0, 50.0));
  // No groups member, groups that is not an array, a summary that is not an object, or a group
  // without buckets each give neither window.
  for (const char* none : {R"({})", R"({"groups":{}})", R"([])", R"({"groups":[{"displayName":"Gemini"}]})"}) {
    EXPECT_EQ(five_and_weekly(none), P(-1.0, -1.0)) << none;
  }

  // A group that passes both tests feeds both the main and the extra windows.
  const JsonValue both = j(R"({"groups":[{"displayName":"Gemini, Claude and GPT","buckets":[
      {"id":"5h","remainingFraction":0.5,"resetTime":"r1"},{"id":"weekly","remainingFraction":0.25}]}]})");
  EXPECT_EQ(google_quota_windows(both, is_gemini_group).first, (UsageWindow{50.0, "r1"}));
  // Extra windows have fixed ids and labels and carry the bucket's utilization and text resetTime.
  // The weekly bucket's 0.25 becomes 75.0.
  const auto extra = google_claude_gpt_windows(both);
  ASSERT_EQ(extra.size(), 2u);
  EXPECT_EQ(extra[0], (tessun::ExtraUsageWindow{"claude-gpt-five-hour-window", "C&G 5H", "C&G5", 50.0, "r1"}));
  EXPECT_EQ(extra[1], (tessun::ExtraUsageWindow{"claude-gpt-seven-day-window", "C&G 7D", "C&G7", 75.0, std::nullopt}));
  // Only the seven-day bucket exists, so only that extra window is listed. A missing window is
  // left out rather than filled with null.
  const auto weekly_only = google_claude_gpt_windows(
      j(R"({"groups":[{"displayName":"Claude/GPT","buckets":[{"id":"7d","remainingFraction":1}]}]})"));
  ASSERT_EQ(weekly_only.size(), 1u);
  EXPECT_EQ(weekly_only[0].id, "claude-gpt-seven-day-window");
}

TEST(GoogleResponseTest, ReadingRules) {
  // Wraps read_google_response with the operation name that appears in its error texts.
  auto read = [](std::uint16_t status, std::string body) {
    tessun::HttpResponse answer;
    answer.status = status;
    answer.body = std::move(body);
    return read_google_response(answer, "Google loadCodeAssist");
  };
  // An empty or whitespace-only body, or a 204, reads as an empty object.
  EXPECT_EQ(*read(200, ""), JsonValue::object());
  EXPECT_EQ(*read(200, " \r\n\t "), JsonValue::object());
  EXPECT_EQ(*read(204, ""), JsonValue::object());
  EXPECT_EQ(*read(200, "[1, \"a\"]"), j(R"([1,"a"])"));
  EXPECT_EQ(*read(200, "\"x\""), JsonValue("x"));
  // Here the last duplicate wins, while parse_user_info_response rejects a duplicate email.
  EXPECT_EQ(*read(200, R"({"a":1,"a":2})"), j(R"({"a":2})")) << "a repeated member keeps the last";
  EXPECT_EQ(*read(200, "\"\xff\""), JsonValue("\xEF\xBF\xBD")) << "invalid UTF-8 becomes U+FFFD";

  // Nesting depth 128 is accepted and 129 is rejected, with the recursion error as the source.
  const std::string deep_ok = std::string(128, '[') + std::string(128, ']');
  EXPECT_TRUE(read(200, deep_ok));
  const std::string too_deep = std::string(129, '[') + std::string(129, ']');
  EXPECT_EQ(read(200, too_deep).error().source(), "recursion limit exceeded");
  // 200 '[' inside a string leave the depth at one, so the read succeeds.
  EXPECT_TRUE(read(200, "[\"" + std::string(200, '[') + "\\\"\"]")) << "brackets inside strings do not nest";
  // 200000 unclosed '{' fail on the depth limit rather than at the end of input.
  EXPECT_EQ(read(200, std::string(200000, '{')).error().source(), "recursion limit exceeded");

  struct Case {
    std::uint16_t status;
    std::string body;
    std::string text;
  };
  // A non-2xx status, 302 included, gives "request rejected" with the status and the body, and
  // invalid UTF-8 in the body is replaced. A 2xx with bad JSON gives "response invalid" with the
  // parser's message and its 1-based line and column, for example "{} x" with trailing characters
  // at column 4.
  const Case cases[] = {
      {500, "", "Google loadCodeAssist request rejected(status: 500, body: )"},
      {403, R"({"error":{"code":403}})",
       R"(Google loadCodeAssist request rejected(status: 403, body: {"error":{"code":403}}))"},
      {302, "moved\xff", "Google loadCodeAssist request rejected(status: 302, body: moved\xEF\xBF\xBD)"},
      {200, "{} x",
       "Google loadCodeAssist response invalid(source: trailing characters at line 1 column 4, body: {} x)"},
      {200, "{\"a\":",
       "Google loadCodeAssist response invalid(source: EOF while parsing a value at line 1 column 6, body: {\"a\":)"},
      {200, "{\n nope}",
       "Google loadCodeAssist response invalid(source: syntax error at line 2 column 3, body: {\n nope})"},
  };
  for (const auto& c : cases) {
    auto result = read(c.status, c.body);
    ASSERT_FALSE(result) << c.body;
    EXPECT_EQ(result.error().to_string(), c.text);
  }
}

// The whole body is read: a NUL byte is no end of it.
TEST(GoogleResponseTest, NulBytesAreNoEndOfTheAnswer) {
  // The NUL counts as a character: in "{}\0x" the trailing characters begin at column 3, where the
  // NUL sits.
  const std::pair<std::string, std::string> cases[] = {
      {std::string("{}\0x", 4), "trailing characters at line 1 column 3"},
      {std::string("{\"a\":1}\0", 8), "trailing characters at line 1 column 8"},
      {std::string("{\"a\":\0}", 7), "syntax error at line 1 column 6"},
  };
  for (const auto& [body, source] : cases) {
    tessun::HttpResponse answer;
    answer.status = 200;
    answer.body = body;
    auto read = read_google_response(answer, "Google loadCodeAssist");
    ASSERT_FALSE(read) << ::testing::PrintToString(body);
    EXPECT_EQ(read.error().source(), source);
  }
}

TEST(GoogleRequestTest, BodiesAreSortedCompactJson) {
  // Object keys come out sorted and without spaces; text values have their quotes escaped.
  EXPECT_EQ(google_client_metadata().dump(),
            R"({"ideType":"ANTIGRAVITY","platform":"PLATFORM_UNSPECIFIED","pluginType":"GEMINI"})");
  EXPECT_EQ(text_to_json_value("a\"b").dump(), R"("a\"b")");
}

// The Code Assist host, answering each request as a case says.
struct Answer {
  // The default answer is 200 with an empty body, which read_google_response reads as an empty
  // object.
  int status = 200;
  std::string body;
};

// Has to equal google_client_metadata().dump(); kLoadBody is the exact loadCodeAssist request body
// built from it.
const std::string kMetadata = R"({"ideType":"ANTIGRAVITY","platform":"PLATFORM_UNSPECIFIED","pluginType":"GEMINI"})";
const std::string kLoadBody = R"({"metadata":)" + kMetadata + "}";
constexpr const char* kLoad = "/v1internal:loadCodeAssist";
constexpr const char* kOnboard = "/v1internal:onboardUser";
constexpr const char* kQuota = "/v1internal:retrieveUserQuotaSummary";

// The first group gives the main windows: the five-hour 0.25 becomes 75.0 and the nested weekly
// 0.4 becomes 60.0. The second group gives the extra windows: 0.12345 becomes 87.66 and 1 becomes
// 0.0.
const std::string kSummary = R"({"groups":[
  {"displayName":"Gemini 2.5 Pro","buckets":[
    {"displayName":"5h limit","remainingFraction":0.25,"resetTime":"2025-06-01T12:00:00Z"},
    {"displayName":"Weekly limit","remaining":{"remainingFraction":0.4}}]},
  {"displayName":"Claude + GPT","buckets":[
    {"displayName":"Requests","id":"five-hour","remainingFraction":0.12345},
    {"window":"7d","remainingFraction":1,"resetTime":"2025-06-07T00:00:00Z"}]}]})";
// One weekly bucket at 0.5, giving a seven_day of 50.0, no five_hour and no extra windows.
const std::string kGeminiOnly =
    R"({"groups":[{"displayName":"GEMINI","buckets":[{"id":"week","remainingFraction":0.5}]}]})";

// The usage that kSummary gives, with `plan` as JSON text.
std::string summary_usage(const char* plan) {
  // Must equal serialize_usage_data's output exactly, including key order, 75.0-style numbers and
  // null for a missing reset time.
  return std::string(R"({"five_hour":{"utilization":75.0,"resets_at":"2025-06-01T12:00:00Z"},)"
                     R"("seven_day":{"utilization":60.0,"resets_at":null},"plan_type":)") +
         plan +
         R"(,"rate_limit_reset_credits":null,)"
         R"("extra_windows":[{"id":"claude-gpt-five-hour-window","label":"C&G 5H","short_label":"C&G5",)"
         R"("utilization":87.66,"resets_at":null},{"id":"claude-gpt-seven-day-window","label":"C&G 7D",)"
         R"("short_label":"C&G7","utilization":0.0,"resets_at":"2025-06-07T00:00:00Z"}]})";
}

// Serialized usage for kGeminiOnly with the given plan.
std::string gemini_only_usage(const char* plan) {
  return std::string(R"({"five_hour":null,"seven_day":{"utilization":50.0,"resets_at":null},"plan_type":)") + plan +
         R"(,"rate_limit_reset_credits":null,"extra_windows":[]})";
}

// One server for the whole suite: stopping a server waits out the client's
// kept-alive connections, which would cost every test a second.
class GoogleUsageTest : public ::testing::Test {
 protected:
  // Created once so that every test and case reuses the same server.
  static void SetUpTestSuite() { shared_ = std::make_unique<FakeServer>(); }
  static void TearDownTestSuite() { shared_.reset(); }
  void SetUp() override {
    server_.clear_requests();
    // Only the cloudcode endpoint is used by these tests.
    meterlo::endpoints::testing::set_base_url(Endpoint::google_cloudcode, server_.base_url());
  }

  // `quota` answers the request without a project, `quota_project` the one with.
  void serve(const Answer& load, const Answer& onboard, const Answer& quota, const Answer& quota_project) {
    // Called for each case, so every endpoint serves that case's answers.
    server_.reply("POST", kLoad, load.status, load.body);
    server_.reply("POST", kOnboard, onboard.status, onboard.body);
    // Captures the answers by value, because the handler runs on server threads after serve
    // returns.
    server_.on("POST", kQuota, [quota, quota_project](const httplib::Request& request, httplib::Response& response) {
      // A body of exactly "{}" is the no-project request; any other body gets the project answer.
      const Answer& answer = request.body == "{}" ? quota : quota_project;
      response.status = answer.status;
      response.set_content(answer.body, "application/json");
    });
  }

  // "path body" of every request, in order.
  std::vector<std::string> sent() const {
    std::vector<std::string> out;
    // Target plus body lets one vector compare the paths, the bodies and their order.
    for (const auto& r : server_.requests()) out.push_back(r.target + " " + r.body);
    return out;
  }

  static tessun::AuthCredential credential() {
    // The access token here is checked in the Authorization header and searched for in error
    // texts.
    return {tessun::ProviderKind::google, tessun::AuthCredentialType::oauth, "ya29.token", "r", 0, "me@example.com"};
  }

  static std::string outcome(const meterlo::Result<tessun::UsageData, ProviderApiError>& result) {
    // Turns success and failure into one comparable string.
    return result ? tessun::serialize_usage_data(*result) : result.error().to_string();
  }

  static inline std::unique_ptr<FakeServer> shared_;
  FakeServer& server_ = *shared_;
};

TEST_F(GoogleUsageTest, RequestsCarryTokenTypeAndAgent) {
  // The no-project quota answer is 500, so the result would change if it were asked. The load
  // answer's project skips onboarding, and its paidTier becomes the plan.
  serve({200, R"({"cloudaicompanionProject":"proj-1","paidTier":{"id":"g1-pro-tier"}})"}, {}, {500, "unused"},
        {200, kSummary});
  EXPECT_EQ(outcome(fetch_google_usage(credential())), summary_usage(R"("g1-pro-tier")"));
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  // Content-Type and User-Agent must each be sent exactly once on every request.
  for (const auto& r : requests) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.header("Authorization"), "Bearer ya29.token");
    EXPECT_EQ(r.header_count("Content-Type"), 1u);
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(r.header_count("User-Agent"), 1u);
    EXPECT_EQ(r.header("User-Agent"), "antigravity");
  }
  EXPECT_EQ(sent(), (std::vector<std::string>{std::string(kLoad) + " " + kLoadBody,
                                              std::string(kQuota) + R"( {"project":"proj-1"})"}));
}

TEST_F(GoogleUsageTest, Flows) {
  const std::string load = std::string(kLoad) + " " + kLoadBody;
  const std::string onboard_free = std::string(kOnboard) + R"( {"metadata":)" + kMetadata + R"(,"tierId":"free-tier"})";
  const std::string quota_none = std::string(kQuota) + " {}";
  auto quota_with = [](const std::string& project) {
    return std::string(kQuota) + R"( {"project":")" + project + "\"}";
  };
  // No project and a default tier, which leads to onboarding with tierId "free-tier".
  const Answer no_project_free_tier{200, R"({"allowedTiers":[{"id":"free-tier","isDefault":true},{"id":"legacy"}]})"};

  struct Case {
    const char* name;
    Answer load;
    Answer onboard;
    Answer quota;          // without a project
    Answer quota_project;  // with a project
    std::vector<std::string> sent;
    std::string outcome;
  };
  // A non-empty project in the load answer goes straight to the project quota. Without one but
  // with a tier, onboardUser receives that tier and the project is read from "response" if
  // present, where a null response gives none, or else from the top level. With neither, the quota
  // is requested without a project. A project quota answering 403 or invalid JSON is retried
  // without the project. A 401 or a blank answer is final, and the blank one reads as an empty
  // summary with no windows.
  const Case cases[] = {
      {"project object in the load answer, no onboarding",
       {200, R"({"cloudaicompanionProject":{"id":"p-1"},"currentTier":{"id":"standard-tier"}})"},
       {},
       {},
       {200, kGeminiOnly},
       {load, quota_with("p-1")},
       gemini_only_usage(R"("standard-tier")")},
      {"onboarding with the default tier, project under response",
       no_project_free_tier,
       {200, R"({"done":true,"response":{"cloudaicompanionProject":{"id":"p-9"}}})"},
       {},
       {200, kSummary},
       {load, onboard_free, quota_with("p-9")},
       summary_usage("null")},
      {"onboard answer without response is searched at the top",
       no_project_free_tier,
       {200, R"({"cloudaicompanionProject":"p-top"})"},
       {},
       {200, kGeminiOnly},
       {load, onboard_free, quota_with("p-top")},
       gemini_only_usage("null")},
      {"onboard answer with a null response gives no project",
       no_project_free_tier,
       {200, R"({"response":null,"cloudaicompanionProject":"p-top"})"},
       {200, kGeminiOnly},
       {},
       {load, onboard_free, quota_none},
       gemini_only_usage("null")},
      {"blank onboard answer gives no project",
       no_project_free_tier,
       {200, " \n"},
       {200, kGeminiOnly},
       {},
       {load, onboard_free, quota_none},
       gemini_only_usage("null")},
      {"blank load answer: no project, no tier",
       {200, "  "},
       {},
       {200, kGeminiOnly},
       {},
       {load, quota_none},
       gemini_only_usage("null")},
      {"null paidTier: no onboarding, plan from currentTier",
       {200, R"({"paidTier":null,"currentTier":{"id":"free-tier"}})"},
       {},
       {200, kGeminiOnly},
       {},
       {load, quota_none},
       gemini_only_usage(R"("free-tier")")},
      {"empty project text: onboarding",
       {200, R"({"cloudaicompanionProject":"","allowedTiers":[{"id":"free-tier"}]})"},
       {200, R"({"response":{"cloudaicompanionProject":"p-2"}})"},
       {},
       {200, kGeminiOnly},
       {load, onboard_free, quota_with("p-2")},
       gemini_only_usage("null")},
      {"quota with project 403: asked again without",
       {200, R"({"project":"p-1"})"},
       {},
       {200, kGeminiOnly},
       {403, "denied"},
       {load, quota_with("p-1"), quota_none},
       gemini_only_usage("null")},
      {"quota with project invalid JSON: asked again without",
       {200, R"({"project":"p-1"})"},
       {},
       {200, kGeminiOnly},
       {200, "{oops"},
       {load, quota_with("p-1"), quota_none},
       gemini_only_usage("null")},
      {"quota with project 401: the read fails",
       {200, R"({"project":"p-1"})"},
       {},
       {200, kGeminiOnly},
       {401, R"({"error":"unauthenticated"})"},
       {load, quota_with("p-1")},
       R"(Google retrieveUserQuotaSummary request rejected(status: 401, body: {"error":"unauthenticated"}))"},
      {"retry without project fails too",
       {200, R"({"project":"p-1"})"},
       {},
       {500, "down"},
       {403, "denied"},
       {load, quota_with("p-1"), quota_none},
       "Google retrieveUserQuotaSummary request rejected(status: 500, body: down)"},
      {"quota without project invalid",
       {200, "{}"},
       {},
       {200, "[1,]"},
       {},
       {load, quota_none},
       "Google retrieveUserQuotaSummary response invalid(source: syntax error at line 1 column 4, body: [1,])"},
      {"blank quota with project counts as empty: no retry",
       {200, R"({"project":"p-1"})"},
       {},
       {200, kGeminiOnly},
       {200, ""},
       {load, quota_with("p-1")},
       "Google quota summary response missing data: quota data not found"},
      {"no usable window",
       {200, "{}"},
       {},
       {200,
        R"({"groups":[{"displayName":"Gemini","buckets":[{"id":"daily","remainingFraction":0.5},)"
        R"({"id":"5h","remainingFraction":"0.5"}]},{"displayName":"Claude","buckets":[{"id":"5h","remainingFraction":0}]}]})"},
       {},
       {load, quota_none},
       "Google quota summary response missing data: quota data not found"},
      {"load rejected",
       {500, "backend error"},
       {},
       {},
       {},
       {load},
       "Google loadCodeAssist request rejected(status: 500, body: backend error)"},
      {"load invalid",
       {200, "{} {}"},
       {},
       {},
       {},
       {load},
       "Google loadCodeAssist response invalid(source: trailing characters at line 1 column 4, body: {} {})"},
      {"onboard rejected",
       no_project_free_tier,
       {429, "slow down"},
       {},
       {},
       {load, onboard_free},
       "Google onboardUser request rejected(status: 429, body: slow down)"},
      {"onboard invalid",
       no_project_free_tier,
       {200, "nope"},
       {},
       {},
       {load, onboard_free},
       "Google onboardUser response invalid(source: syntax error at line 1 column 2, body: nope)"},
  };
  for (const auto& c : cases) {
    // Names the case in any failure message.
    SCOPED_TRACE(c.name);
    // One test runs every case, so each case starts with an empty request list.
    server_.clear_requests();
    serve(c.load, c.onboard, c.quota, c.quota_project);
    EXPECT_EQ(outcome(fetch_google_usage(credential())), c.outcome);
    EXPECT_EQ(sent(), c.sent);
  }
}

TEST_F(GoogleUsageTest, ReadFailureWithProjectIsRetriedWithout) {
  // The onboard answer goes unused because the load answer already has a project.
  serve({200, R"({"project":"p-1"})"}, {}, {200, kGeminiOnly}, {});
  // Headers promise ten bytes, then the connection drops.
  server_.on("POST", kQuota, [](const httplib::Request& request, httplib::Response& response) {
    if (request.body == "{}") {
      response.set_content(kGeminiOnly, "application/json");
      return;
    }
    // Headers promise ten bytes and the provider sends none. A read that fails this way with a
    // project is retried without it, as a 403 is.
    response.set_content_provider(10, "application/json",
                                  [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
  });
  EXPECT_EQ(outcome(fetch_google_usage(credential())), gemini_only_usage("null"));
  // Three requests: the load, the failed project quota and the retry.
  EXPECT_EQ(server_.requests().size(), 3u);

  // The same failure without a project ends the read.
  server_.clear_requests();
  // A load answer of {} has neither project nor tier, so the only quota request is the one without
  // a project.
  server_.reply("POST", kLoad, 200, "{}");
  server_.on("POST", kQuota, [](const httplib::Request&, httplib::Response& response) {
    response.set_content_provider(10, "application/json",
                                  [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
  });
  auto failed = fetch_google_usage(credential());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), ProviderApiError::Kind::ReadFailed);
  // rfind at position 0 is a starts-with test. The detail after the colon comes from the HTTP
  // client and is not pinned.
  EXPECT_EQ(failed.error().to_string().rfind("Google retrieveUserQuotaSummary response read failed: ", 0), 0u)
      << failed.error().to_string();
}

TEST_F(GoogleUsageTest, NoAnswerFailsTheRead) {
  // Nothing answers on port 1, so the load request fails before any response.
  meterlo::endpoints::testing::set_base_url(Endpoint::google_cloudcode, "http://127.0.0.1:1");
  auto failed = fetch_google_usage(credential());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), ProviderApiError::Kind::RequestFailed);
  EXPECT_EQ(failed.error().operation(), "Google loadCodeAssist");
  EXPECT_EQ(failed.error().to_string().rfind("Google loadCodeAssist request failed before response: ", 0), 0u)
      << failed.error().to_string();
  // The access token must not appear in the error text.
  EXPECT_EQ(failed.error().to_string().find("ya29.token"), std::string::npos);
}

}  // namespace
