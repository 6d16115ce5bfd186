/*
 * Tests that turn the statistics profile answer into a ProviderStatistics record, write it back
 * out, and fetch it over HTTP. map_openai_statistics reads the JSON into flat counters, grouped
 * reasoning effort and workspace values, usage buckets, invocations, metadata and profile, and
 * refuses values of the wrong shape with a path to the fault. serialize_provider_statistics writes
 * every field in a fixed order, using null or [] for absent ones. The fetch tests point the
 * backend endpoint at a FakeServer in SetUp, then check the headers it recorded and how each
 * status and body maps to an error kind.
 */
#include <gtest/gtest.h>

#include "fake_server.h"
#include "meterlo/endpoints_testing.h"
#include "tessun/openai/statistics.h"

namespace {

using meterlo::endpoints::Endpoint;
using meterlo::testing::FakeServer;
using tessun::ProviderKind;
using tessun::ProviderStatisticsError;
using namespace tessun::openai;

// The only path the fake server answers; every fetch is expected to request it.
constexpr const char* kPath = "/backend-api/wham/profiles/me";

// On failure this records the test failure but still returns an empty record, so the caller's
// comparisons run instead of crashing on a missing value.
ProviderStatistics mapped(const std::string& json) {
  auto result = map_openai_statistics(std::string_view(json));
  EXPECT_TRUE(result) << json << ": " << result.error().to_string();
  return result ? std::move(result).value() : ProviderStatistics{};
}

// Unknown keys such as "bio" and "unknown_counter" are ignored. A plugin invocation takes
// plugin_id over skill_id and plugin_name over skill_name, falling back to skill_name when
// plugin_name is missing. A null profile_picture_url becomes nullopt.
TEST(OpenAiStatisticsMapTest, FullAnswer) {
  const ProviderStatistics s = mapped(R"({
    "profile": {"username": "ada", "display_name": "Ada L.", "profile_picture_url": null, "bio": "skipped"},
    "stats": {
      "lifetime_tokens": 18446744073709551615,
      "peak_daily_tokens": 2500000,
      "current_streak_days": 4,
      "longest_streak_days": 21,
      "total_threads": 312,
      "longest_running_turn_sec": 5400,
      "fast_mode_usage_percentage": 12.5,
      "total_skills_used": 40,
      "unique_skills_used": 7,
      "most_used_reasoning_effort": "high",
      "most_used_reasoning_effort_percentage": 63,
      "daily_usage_buckets": [{"start_date": "2025-01-30", "tokens": 100}, {"start_date": "2025-01-31", "tokens": 0}],
      "cumulative_daily_usage_buckets": [{"start_date": "2025-01-31", "tokens": 100}],
      "weekly_usage_buckets": [],
      "top_invocations": [
        {"type": "skill", "skill_id": "s1", "skill_name": "Review", "usage_count": 9},
        {"type": "plugin", "plugin_id": "p1", "skill_id": "s2", "skill_name": "Skill name", "usage_count": 3},
        {"type": "plugin", "plugin_name": "Linear", "skill_name": "other", "usage_count": 1},
        {"type": "other", "usage_count": 0}
      ],
      "workspace_rank": 3,
      "workspace_total_user_count": 50,
      "unknown_counter": [1, {"x": null}]
    },
    "metadata": {"stats_as_of": "2025-01-31", "generated_at": "2025-01-31T17:00:00Z",
                 "stats_error": {"code": "partial", "retry": true, "ratio": 0.5}}
  })");
  // 18446744073709551615 is the largest uint64 value; reading it exactly shows counters are not
  // parsed through a double.
  EXPECT_EQ(s.lifetime_tokens, 18446744073709551615ULL);
  EXPECT_EQ(s.peak_daily_tokens, 2500000u);
  EXPECT_EQ(s.current_streak_days, 4u);
  EXPECT_EQ(s.longest_streak_days, 21u);
  EXPECT_EQ(s.total_threads, 312u);
  EXPECT_EQ(s.longest_running_turn_sec, 5400u);
  EXPECT_EQ(s.fast_mode_usage_percentage, 12.5);
  EXPECT_EQ(s.total_skills_used, 40u);
  EXPECT_EQ(s.unique_skills_used, 7u);
  // The effort name and its percentage are grouped, and the integer 63 is held as 63.0.
  EXPECT_EQ(s.most_used_reasoning_effort, (StatisticsReasoningEffort{"high", 63.0}));
  EXPECT_EQ(s.workspace, (StatisticsWorkspace{3, 50}));
  EXPECT_EQ(s.daily_usage_buckets, (std::vector<StatisticsUsageBucket>{{"2025-01-30", 100}, {"2025-01-31", 0}}));
  EXPECT_EQ(s.cumulative_daily_usage_buckets, (std::vector<StatisticsUsageBucket>{{"2025-01-31", 100}}));
  EXPECT_TRUE(s.weekly_usage_buckets.empty());
  EXPECT_EQ(s.top_invocations, (std::vector<StatisticsInvocation>{
                                   {"skill", "s1", "Review", 9},
                                   {"plugin", "p1", "Skill name", 3},
                                   {"plugin", std::nullopt, "Linear", 1},
                                   {"other", std::nullopt, std::nullopt, 0},
                               }));
  EXPECT_EQ(s.profile, (StatisticsProfileResponse{"ada", "Ada L.", std::nullopt}));
  EXPECT_EQ(s.metadata.stats_as_of, "2025-01-31");
  EXPECT_EQ(s.metadata.generated_at, "2025-01-31T17:00:00Z");
  ASSERT_TRUE(s.metadata.stats_error);
  // stats_error is kept as a raw JSON value rather than mapped.
  EXPECT_TRUE(s.metadata.stats_error->is_object());

  // Invocation fields are renamed to id and name and absent ones are written as null; the
  // percentage is written as 63.0. stats_error's members come out as code, ratio, retry, not in
  // the answer's code, retry, ratio order.
  EXPECT_EQ(
      serialize_provider_statistics(s),
      R"({"lifetime_tokens":18446744073709551615,"peak_daily_tokens":2500000,"current_streak_days":4,)"
      R"("longest_streak_days":21,"total_threads":312,"longest_running_turn_sec":5400,)"
      R"("fast_mode_usage_percentage":12.5,"total_skills_used":40,"unique_skills_used":7,)"
      R"("most_used_reasoning_effort":{"name":"high","percentage":63.0},)"
      R"("workspace":{"rank":3,"total_user_count":50},)"
      R"("daily_usage_buckets":[{"start_date":"2025-01-30","tokens":100},{"start_date":"2025-01-31","tokens":0}],)"
      R"("cumulative_daily_usage_buckets":[{"start_date":"2025-01-31","tokens":100}],"weekly_usage_buckets":[],)"
      R"("top_invocations":[{"type":"skill","id":"s1","name":"Review","usage_count":9},)"
      R"({"type":"plugin","id":"p1","name":"Skill name","usage_count":3},)"
      R"({"type":"plugin","id":null,"name":"Linear","usage_count":1},)"
      R"({"type":"other","id":null,"name":null,"usage_count":0}],)"
      R"("metadata":{"stats_as_of":"2025-01-31","generated_at":"2025-01-31T17:00:00Z",)"
      R"("stats_error":{"code":"partial","ratio":0.5,"retry":true}},)"
      R"("profile":{"username":"ada","display_name":"Ada L.","profile_picture_url":null}})");
}

// Missing or null stats and profile, and missing or null metadata fields, all map to a default
// record, which still serializes with every key present.
TEST(OpenAiStatisticsMapTest, EmptyAnswers) {
  const std::string empty_record =
      R"({"lifetime_tokens":null,"peak_daily_tokens":null,"current_streak_days":null,"longest_streak_days":null,)"
      R"("total_threads":null,"longest_running_turn_sec":null,"fast_mode_usage_percentage":null,)"
      R"("total_skills_used":null,"unique_skills_used":null,"most_used_reasoning_effort":null,"workspace":null,)"
      R"("daily_usage_buckets":[],"cumulative_daily_usage_buckets":[],"weekly_usage_buckets":[],"top_invocations":[],)"
      R"("metadata":{"stats_as_of":null,"generated_at":null,"stats_error":null},"profile":null})";
  // A null stats is accepted here, but a null metadata is refused (see ReadingRules).
  for (const char* json : {"{}", R"({"stats":null,"profile":null})", R"({"stats":{},"metadata":{"stats_error":null}})",
                           R"({"metadata":{"stats_as_of":null,"generated_at":null}})"}) {
    const ProviderStatistics s = mapped(json);
    EXPECT_EQ(s, ProviderStatistics{}) << json;
    EXPECT_EQ(serialize_provider_statistics(s), empty_record) << json;
  }
}

// An effort is built only when its name is present, so a percentage alone is dropped. A workspace
// is built when either rank or count is present; both null gives none.
TEST(OpenAiStatisticsMapTest, ReasoningEffortAndWorkspace) {
  struct Case {
    std::string stats;
    std::optional<StatisticsReasoningEffort> effort;
    std::optional<StatisticsWorkspace> workspace;
  };
  const Case cases[] = {
      {R"({"most_used_reasoning_effort_percentage":40.5})", std::nullopt, std::nullopt},
      {R"({"most_used_reasoning_effort":"medium","most_used_reasoning_effort_percentage":40.5})",
       StatisticsReasoningEffort{"medium", 40.5}, std::nullopt},
      {R"({"most_used_reasoning_effort":"low"})", StatisticsReasoningEffort{"low", std::nullopt}, std::nullopt},
      {R"({"most_used_reasoning_effort":"low","most_used_reasoning_effort_percentage":null})",
       StatisticsReasoningEffort{"low", std::nullopt}, std::nullopt},
      {R"({"workspace_total_user_count":12})", std::nullopt, StatisticsWorkspace{std::nullopt, 12}},
      {R"({"workspace_rank":1})", std::nullopt, StatisticsWorkspace{1, std::nullopt}},
      {R"({"workspace_rank":null,"workspace_total_user_count":null})", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const ProviderStatistics s = mapped(R"({"stats":)" + c.stats + "}");
    EXPECT_EQ(s.most_used_reasoning_effort, c.effort) << c.stats;
    EXPECT_EQ(s.workspace, c.workspace) << c.stats;
  }
}

// Counters accept only non-negative integer literals that fit in uint64, so -1, 1.5, 1.0, 1e3 and
// 2^64 are refused, while a percentage also takes integers and exponents. stats_error may be any
// JSON value; metadata must be an object; bucket and invocation arrays must not be null. Each
// bucket needs start_date and tokens, and each invocation needs type and usage_count with string
// ids. Duplicate keys, trailing text, empty input and a top-level array are refused.
TEST(OpenAiStatisticsMapTest, ReadingRules) {
  struct Case {
    std::string json;
    bool ok;
  };
  const Case cases[] = {
      {R"({"stats":{"lifetime_tokens":0}})", true},
      {R"({"stats":{"fast_mode_usage_percentage":7}})", true},
      {R"({"stats":{"fast_mode_usage_percentage":1e2}})", true},
      {R"({"metadata":{"stats_error":"text"}})", true},
      {R"({"metadata":{"stats_error":[1,2]}})", true},
      {R"({"metadata":null})", false},
      {R"({"metadata":[]})", false},
      {R"({"stats":{"daily_usage_buckets":null}})", false},
      {R"({"stats":{"top_invocations":{}}})", false},
      {R"({"stats":{"lifetime_tokens":-1}})", false},
      {R"({"stats":{"lifetime_tokens":1.5}})", false},
      {R"({"stats":{"lifetime_tokens":1.0}})", false},
      {R"({"stats":{"lifetime_tokens":1e3}})", false},
      {R"({"stats":{"lifetime_tokens":18446744073709551616}})", false},
      {R"({"stats":{"lifetime_tokens":"5"}})", false},
      {R"({"stats":{"fast_mode_usage_percentage":"5"}})", false},
      {R"({"stats":{"most_used_reasoning_effort":3}})", false},
      {R"({"stats":{"daily_usage_buckets":[{"start_date":"2025-01-31"}]}})", false},
      {R"({"stats":{"weekly_usage_buckets":[{"tokens":1}]}})", false},
      {R"({"stats":{"weekly_usage_buckets":[null]}})", false},
      {R"({"stats":{"top_invocations":[{"type":"skill"}]}})", false},
      {R"({"stats":{"top_invocations":[{"usage_count":1}]}})", false},
      {R"({"stats":{"top_invocations":[{"type":"skill","usage_count":1,"skill_id":5}]}})", false},
      {R"({"stats":{},"stats":{}})", false},
      {R"({"profile":{"username":1}})", false},
      {R"({"stats":5})", false},
      {"[]", false},
      {"", false},
      {"{} {}", false},
  };
  // The parse step and the full mapping must agree on every case.
  for (const auto& c : cases) {
    EXPECT_EQ(parse_statistics_response(c.json).has_value(), c.ok) << c.json;
    EXPECT_EQ(map_openai_statistics(std::string_view(c.json)).has_value(), c.ok) << c.json;
  }
  // The reader's error names where it went wrong.
  auto error = map_openai_statistics(std::string_view(R"({"stats":{"top_invocations":[{"type":"a"}]}})"));
  ASSERT_FALSE(error);
  // Paths join members with '.' and arrays with [index]; here the first invocation lacks
  // usage_count.
  EXPECT_EQ(error.error().path, "stats.top_invocations[0]");
}

class OpenAiStatisticsFetchTest : public ::testing::Test {
 protected:
  void SetUp() override { meterlo::endpoints::testing::set_base_url(Endpoint::openai_backend, server_.base_url()); }

  // The credential carries access "access-1", refresh "r", expiry 0 and an optional account id.
  static tessun::AuthCredential credential(ProviderKind provider, std::optional<std::string> account) {
    return {provider, tessun::AuthCredentialType::oauth, "access-1", "r", 0, std::move(account)};
  }

  FakeServer server_;
};

// The direct fetch and the facade send the same GET with an empty body, a Bearer token from the
// credential, a fixed language, and a referer built from the backend base URL.
TEST_F(OpenAiStatisticsFetchTest, ReadsTheProfileWithTheBackendHeaders) {
  server_.reply("GET", kPath, 200, R"({"profile":{"username":"ada"},"stats":{"total_threads":5}})");
  for (const bool facade : {false, true}) {
    auto statistics = facade
                          ? fetch_provider_statistics(ProviderKind::openai, credential(ProviderKind::openai, "acct-9"))
                          : fetch_openai_statistics(credential(ProviderKind::openai, "acct-9"));
    ASSERT_TRUE(statistics) << statistics.error().to_string();
    EXPECT_EQ(statistics->total_threads, 5u);
    EXPECT_EQ(statistics->profile->username, "ada");
  }
  // The one-argument overload takes the provider from the credential itself.
  auto by_credential = fetch_provider_statistics(credential(ProviderKind::openai, std::nullopt));
  ASSERT_TRUE(by_credential) << by_credential.error().to_string();

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& r : requests) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.target, kPath);
    EXPECT_EQ(r.header("accept"), "*/*");
    EXPECT_EQ(r.header("Authorization"), "Bearer access-1");
    EXPECT_EQ(r.header("oai-language"), "en-US");
    EXPECT_EQ(r.header("referer"), server_.base_url() + "/codex/settings/usage");
    EXPECT_TRUE(r.body.empty());
  }
  // ChatGPT-Account-Id is sent only when the credential has an account id; the third request has
  // none, so the header is left out.
  EXPECT_EQ(requests[0].header("ChatGPT-Account-Id"), "acct-9");
  EXPECT_EQ(requests[2].header_count("ChatGPT-Account-Id"), 0u);
}

// A non-2xx status is Rejected, with the status and body in the text. A 2xx with an unreadable
// body is InvalidResponse, whose text starts with a fixed prefix and ends with the body. body()
// holds the raw body in both cases.
TEST_F(OpenAiStatisticsFetchTest, Failures) {
  struct Case {
    int status;
    std::string body;
    ProviderStatisticsError::Kind kind;
    std::string text;  // empty: only the prefix and the body are checked
  };
  const Case cases[] = {
      {401, R"({"detail":"expired"})", ProviderStatisticsError::Kind::Rejected,
       R"(OpenAI statistics request rejected(status: 401, body: {"detail":"expired"}))"},
      {500, "", ProviderStatisticsError::Kind::Rejected, "OpenAI statistics request rejected(status: 500, body: )"},
      {200, "", ProviderStatisticsError::Kind::InvalidResponse, ""},
      {200, R"({"metadata":null})", ProviderStatisticsError::Kind::InvalidResponse, ""},
      {200, R"({"stats":{"lifetime_tokens":-1}})", ProviderStatisticsError::Kind::InvalidResponse, ""},
      {200, R"({"stats":{"daily_usage_buckets":null}})", ProviderStatisticsError::Kind::InvalidResponse, ""},
  };
  for (const auto& c : cases) {
    server_.reply("GET", kPath, c.status, c.body);
    auto result = fetch_openai_statistics(credential(ProviderKind::openai, std::nullopt));
    ASSERT_FALSE(result) << c.body;
    const ProviderStatisticsError& error = result.error();
    EXPECT_EQ(error.kind(), c.kind) << c.body;
    EXPECT_EQ(error.operation(), "OpenAI statistics");
    EXPECT_EQ(error.body(), c.body);
    if (!c.text.empty()) {
      EXPECT_EQ(error.to_string(), c.text);
    } else {
      const std::string text = error.to_string();
      EXPECT_EQ(text.rfind("OpenAI statistics response invalid(source: ", 0), 0u) << text;
      // The 9 is ", body: " (8 characters) plus the closing ')'; for an empty body the last 9
      // characters are ", body: )".
      EXPECT_EQ(text.substr(text.size() - c.body.size() - 9), ", body: " + c.body + ")") << text;
    }
  }

  // Nobody listening: no answer at all.
  std::string closed;
  {
    // Destroying the server at scope end leaves its URL with nothing listening, so the request
    // fails before any response and is reported as RequestFailed.
    FakeServer gone;
    closed = gone.base_url();
  }
  meterlo::endpoints::testing::set_base_url(Endpoint::openai_backend, closed);
  auto unreachable = fetch_openai_statistics(credential(ProviderKind::openai, std::nullopt));
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().kind(), ProviderStatisticsError::Kind::RequestFailed);
  EXPECT_EQ(unreachable.error().to_string().rfind("OpenAI statistics request failed before response: ", 0), 0u);
}

TEST_F(OpenAiStatisticsFetchTest, OtherProvidersAreRefusedBeforeAnyRequest) {
  server_.reply("GET", kPath, 200, "{}");
  struct Case {
    ProviderKind kind;
    const char* text;
  };
  const Case cases[] = {
      {ProviderKind::anthropic, "provider statistics are not supported(provider: anthropic)"},
      {ProviderKind::google, "provider statistics are not supported(provider: google)"},
      {ProviderKind::z_ai, "provider statistics are not supported(provider: z_ai)"},
  };
  for (const auto& c : cases) {
    // The profile's kind decides, not the credential's provider field.
    auto refused = fetch_provider_statistics(c.kind, credential(ProviderKind::openai, std::nullopt));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ProviderStatisticsError::Kind::StatisticsNotSupported);
    EXPECT_EQ(refused.error().provider(), c.kind);
    EXPECT_EQ(refused.error().to_string(), c.text);
    EXPECT_EQ(fetch_provider_statistics(credential(c.kind, std::nullopt)).error().to_string(), c.text);
  }
  // Every refusal happens before a request is sent, so the fake server has recorded nothing.
  EXPECT_TRUE(server_.requests().empty());
}

}  // namespace
