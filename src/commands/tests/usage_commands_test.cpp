// get_usage, get_last_usage, get_organizations and
// consume_openai_usage_reset, and the Z.ai key command, with the real provider clients against a fake server.
#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>

#include "command_test.h"
#include "fake_server.h"
#include "haspel/chunked_credential_store.h"
#include "history/history_store.h"
#include "meterlo/endpoints_testing.h"
#include "tessun/time_util.h"

namespace meterlo::commands {
namespace {

using meterlo::endpoints::Endpoint;
using meterlo::testing::api_key_credential;
using meterlo::testing::CommandTest;
using meterlo::testing::FakeServer;
using meterlo::testing::oauth_credential;
using tessun::ProviderKind;

// The constructor answers this path with kZaiQuota. Unless a test installs its own reply, every
// Z.ai key check and usage read therefore succeeds.
constexpr const char* kZaiQuotaPath = "/api/monitor/usage/quota/limit";
// nextResetTime is in milliseconds. Divided by 1000 it gives the 4102444800-second Timestamp
// checked for the analytics entry, which is the same instant as the 2100-01-01 resets_at in
// kZaiUsage.
constexpr const char* kZaiQuota =
    R"({"code":200,"success":true,"data":{"limits":[{"type":"TOKENS_LIMIT","unit":3,"number":5,"percentage":40,)"
    R"("nextResetTime":4102444800000}]}})";
// This is the usage as serialize_usage_data writes it, and the form the tray listener's result
// carries.
constexpr const char* kZaiUsage =
    R"({"five_hour":{"utilization":40.0,"resets_at":"2100-01-01T00:00:00+00:00"},"seven_day":null,"plan_type":null,)"
    R"("rate_limit_reset_credits":null,"extra_windows":[]})";
// get_usage's answer: the usage, and the account's e-mail, which Z.ai's key has none of.
constexpr const char* kZaiAnswer =
    R"({"five_hour":{"utilization":40.0,"resets_at":"2100-01-01T00:00:00+00:00"},"seven_day":null,"plan_type":null,)"
    R"("rate_limit_reset_credits":null,"extra_windows":[],"accountEmail":null})";
constexpr const char* kConsumePath = "/backend-api/wham/rate-limit-reset-credits/consume";

class UsageCommandsTest : public CommandTest {
 protected:
  // These five endpoints all point at the one fake server. anthropic_platform and google_token
  // keep their base URL; the libcurl test saves and restores it when it closes them.
  UsageCommandsTest() {
    for (Endpoint endpoint : {Endpoint::openai_backend, Endpoint::openai_signin, Endpoint::anthropic_api,
                              Endpoint::z_ai_api, Endpoint::google_cloudcode}) {
      meterlo::endpoints::testing::set_base_url(endpoint, server_.base_url());
    }
    server_.reply("GET", kZaiQuotaPath, 200, kZaiQuota);
  }

  // Holds analytics_lock while reading, the same lock the tests take before they inspect entries.
  // The result is the number of profiles that have an analytics entry.
  std::size_t recorded() {
    std::lock_guard<std::mutex> guard(state_.analytics_lock);
    return state_.usage_analytics.current().size();
  }

  // Counts only requests whose target equals path exactly.
  std::size_t requests_to(const std::string& path) const {
    std::size_t n = 0;
    for (const auto& request : server_.requests()) n += request.target == path ? 1 : 0;
    return n;
  }

  FakeServer server_;
};

// All three commands fail on the profile lookup with the same sentence. They log nothing and send
// no request.
TEST_F(UsageCommandsTest, UnknownProfileFailsEveryCommandUnlogged) {
  profiles({{"z-1", ProviderKind::z_ai}});
  const auto mark = log_mark();
  EXPECT_EQ(error("get_usage", R"({"providerProfileId":"nope"})"), "Provider profile not found");
  EXPECT_EQ(error("get_organizations", R"({"providerProfileId":"nope"})"), "Provider profile not found");
  EXPECT_EQ(error("consume_openai_usage_reset", R"({"providerProfileId":"nope","idempotencyKey":"k","creditId":"c"})"),
            "Provider profile not found");
  EXPECT_TRUE(errors_since(mark).empty());
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(UsageCommandsTest, ZaiKeyThenUsageIsRecordedForAnalytics) {
  profiles({{"z-1", ProviderKind::z_ai}, {"a-1", ProviderKind::anthropic}});
  // The key is trimmed before use. Saving it makes one quota request that carries the trimmed key
  // as a bearer token, so the key is checked before it is stored.
  EXPECT_EQ(ok("set_z_ai_api_key", R"({"providerProfileId":"z-1","apiKey":"  kid.secret-key "})"), "null");
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(server_.requests()[0].header("Authorization"), "Bearer kid.secret-key");
  // The last field is "kid", the text before the dot. The analytics hash checked below is built
  // from that value.
  EXPECT_EQ(stored("z-1", ProviderKind::z_ai),
            (tessun::AuthCredential{ProviderKind::z_ai, tessun::AuthCredentialType::api_key, "kid.secret-key", "", 0,
                                    "kid"}));

  // organizationId has no effect: left out, null or any text.
  for (const char* args : {R"({"providerProfileId":"z-1"})", R"({"providerProfileId":"z-1","organizationId":null})",
                           R"({"providerProfileId":"z-1","organizationId":"org-9"})"}) {
    // Each of the three forms answers the same text, so organizationId is parsed but does not
    // change a Z.ai read.
    EXPECT_EQ(ok("get_usage", args), kZaiAnswer) << args;
  }
  // A present organizationId must still be a string or null. Any other type is refused before the
  // read.
  EXPECT_EQ(error("get_usage", R"({"providerProfileId":"z-1","organizationId":5})"),
            "invalid args `organizationId` for command `get_usage`: invalid type: integer `5`, expected a string");

  // The lock is held until the end of the test, while the entry reference is in use.
  std::lock_guard<std::mutex> guard(state_.analytics_lock);
  const auto& entry = state_.usage_analytics.current().at("z-1");
  EXPECT_EQ(entry.provider->provider_kind, 4);
  EXPECT_EQ(entry.provider->account_id_hash, analytics::anonymize_account_id(ProviderKind::z_ai, "kid"));
  EXPECT_EQ(entry.five_hour->resets_at, (analytics::Timestamp{4102444800, 0}));
}

TEST_F(UsageCommandsTest, FailedUsageIsLoggedOnceAndRecordsNothing) {
  profiles({{"z-1", ProviderKind::z_ai}, {"o-1", ProviderKind::openai}});
  auto mark = log_mark();
  // The page sentence and the logged cause use different words. The log line names the kind, the
  // profile and the cause.
  EXPECT_EQ(error("get_usage", R"({"providerProfileId":"z-1"})"), "Z.ai API key not found.");
  EXPECT_EQ(errors_since(mark),
            std::vector<std::string>{"ERROR get_usage - Provider usage failed(providerKind: z_ai, providerProfileId: "
                                     "ProviderProfileId(\"z-1\"), error: Z.ai auth not found)"});

  store("z-1", api_key_credential(ProviderKind::z_ai, "bad-key"));
  // The 401 is shown as an invalid key. A failed read adds no analytics entry.
  server_.reply("GET", kZaiQuotaPath, 401, "{}");
  EXPECT_EQ(error("get_usage", R"({"providerProfileId":"z-1"})"), "Z.ai API key invalid. Check your API key.");
  EXPECT_EQ(recorded(), 0u);

  // A successful read records even without an account id.
  store("o-1", oauth_credential(ProviderKind::openai, "a", "r", 0));
  // An empty rate_limit object is still a successful read, so it is recorded.
  server_.reply("GET", "/backend-api/wham/usage", 200, R"({"rate_limit":{}})");
  server_.reply("GET", "/backend-api/wham/rate-limit-reset-credits", 200, R"({"credits":[],"available_count":0})");
  ok("get_usage", R"({"providerProfileId":"o-1"})");
  ASSERT_EQ(recorded(), 1u);
  std::lock_guard<std::mutex> guard(state_.analytics_lock);
  // The OpenAI credential carries no account id, so the stored hash is the empty string.
  EXPECT_EQ(state_.usage_analytics.current().at("o-1").provider->account_id_hash, "");
}

TEST_F(UsageCommandsTest, EveryAnswerReachesTheTrayWithItsCallerAndASignOutForgetsTheProfile) {
  profiles({{"z-1", ProviderKind::z_ai}});
  std::mutex mutex;
  std::vector<glance::UsageResult> results;
  state_.usage_results.set_listener([&](glance::UsageResult result) {
    std::lock_guard<std::mutex> guard(mutex);
    results.push_back(std::move(result));
  });
  using Kind = glance::UsageResult::Kind;
  // Formats each result received so far as one line, then clears the list, so each check sees only
  // the results since the previous one. A result without usage or failure leaves those parts out.
  auto seen = [&] {
    std::lock_guard<std::mutex> guard(mutex);
    std::vector<std::string> out;
    for (const auto& r : results) {
      using Failure = glance::UsageResult::Failure;
      out.push_back(std::string(r.kind == Kind::answered ? "answered "
                                : r.kind == Kind::failed ? "failed "
                                                         : "forgotten ") +
                    (r.failure == Failure::signed_out ? "signed-out "
                     : r.failure == Failure::keyring  ? "keyring "
                     : r.failure == Failure::other    ? "other "
                                                      : "") +
                    r.profile_id + " " + r.caller + (r.usage ? " " + tessun::serialize_usage_data(*r.usage) : ""));
    }
    results.clear();
    return out;
  };

  error("get_usage", R"({"providerProfileId":"z-1"})");
  // The error helper passes no caller, so the line ends with the empty caller after the profile
  // id.
  EXPECT_EQ(seen(), std::vector<std::string>{"failed signed-out z-1 "});
  store("z-1", api_key_credential(ProviderKind::z_ai, "kid.key"));
  // invoke_parsed tags the call with the caller "glance" and ignores the answer. The result
  // arrives asynchronously, so wait_idle must return before seen() is read.
  auto answered = dispatcher_.invoke_parsed(
      "get_usage", Json{{"providerProfileId", "z-1"}}, [](CommandResult) {}, "glance");
  ASSERT_TRUE(answered);
  dispatcher_.wait_idle();
  EXPECT_EQ(seen(), std::vector<std::string>{std::string("answered z-1 glance ") + kZaiUsage});
  // Removing the auth sends a forgotten result for the profile, with no failure and no caller.
  ok("remove_auth", R"({"providerProfileId":"z-1"})");
  EXPECT_EQ(seen(), std::vector<std::string>{"forgotten z-1 "});

  // An answer of a request that a sign-in overtook is the old account's: it
  // reaches the caller, not the tray.
  store("z-1", api_key_credential(ProviderKind::z_ai, "kid.key"));
  // The handler forgets the profile while the request is still in flight, which acts as a sign-in
  // that overtakes it. The listener then gets only the forgotten result, not the answer, while
  // ok() below still gets its answer.
  server_.on("GET", kZaiQuotaPath, [&](const httplib::Request&, httplib::Response& response) {
    state_.forget_usage("z-1");
    response.set_content(kZaiQuota, "application/json");
  });
  ok("get_usage", R"({"providerProfileId":"z-1"})");
  EXPECT_EQ(seen(), std::vector<std::string>{"forgotten z-1 "});
  // The listener captures this test's locals by reference, so it is removed before they go out of
  // scope.
  state_.usage_results.set_listener(nullptr);
}

// A window that opens shows the usage last answered, whoever asked for it,
// with the time it came; nothing before an answer, nothing of the account
// a sign-in or sign-out replaced, and a failure since leaves it.
TEST_F(UsageCommandsTest, TheLastUsageIsTheLastAnswerOfTheProfilesSignIn) {
  profiles({{"z-1", ProviderKind::z_ai}, {"z-2", ProviderKind::z_ai}});
  // The current wall-clock time in epoch milliseconds, used to bound receivedAt.
  const auto millis = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  const char* kArgs = R"({"providerProfileId":"z-1"})";
  const auto last = [&] { return Json::parse(ok("get_last_usage", kArgs)); };

  EXPECT_EQ(ok("get_last_usage", kArgs), "null");
  error("get_usage", kArgs);  // signed out
  EXPECT_EQ(ok("get_last_usage", kArgs), "null");

  // The program's own polls (a caller that had the last answer asks anew);
  // `now`: asked for at once, past the back-off of earlier failures.
  const auto poll = [&](bool now = false) {
    Json args{{"providerProfileId", "z-1"}};
    if (now) args["retry"] = true;
    ASSERT_TRUE(dispatcher_.invoke_parsed(
        "get_usage", args, [](CommandResult) {}, "glance"));
    dispatcher_.wait_idle();
  };
  store("z-1", api_key_credential(ProviderKind::z_ai, "kid.key"));
  // before and after bracket the poll, so receivedAt must fall between them.
  const std::int64_t before = millis();
  poll();
  const std::int64_t after = millis();
  const std::size_t requests = server_.requests().size();
  Json answer = last();
  EXPECT_EQ(answer["usage"].dump(), Json::parse(kZaiAnswer).dump()) << "the same JSON as get_usage's answer";
  ASSERT_TRUE(answer["receivedAt"].is_number_integer()) << answer;
  EXPECT_GE(answer["receivedAt"].get<std::int64_t>(), before);
  EXPECT_LE(answer["receivedAt"].get<std::int64_t>(), after);
  EXPECT_EQ(answer["recorded"], false) << answer;
  EXPECT_EQ(answer["current"], true) << "its five-hour window resets in 2100";
  EXPECT_EQ(answer["lastFailure"], nullptr) << answer;
  EXPECT_EQ(answer["failureCause"], nullptr) << answer;
  EXPECT_EQ(answer["nextTryAt"], nullptr) << answer;
  EXPECT_EQ(answer["retryAfterUntil"], nullptr) << answer;
  // Eight keys in all: usage, receivedAt, recorded, current, lastFailure, failureCause, nextTryAt
  // and retryAfterUntil.
  EXPECT_EQ(answer.size(), 8u) << answer;
  EXPECT_EQ(server_.requests().size(), requests) << "answering it asks the provider nothing";
  EXPECT_EQ(ok("get_last_usage", R"({"providerProfileId":"z-2"})"), "null") << "another profile's";

  // A failure leaves the last answer, and says how it failed: the
  // provider being down passes, a rejected key does not.
  for (const auto& [status, failure] : std::vector<std::pair<int, Json>>{
           {500, "passing"}, {429, "passing"}, {401, "other"}, {503, "passing"}, {408, "passing"}}) {
    server_.reply("GET", kZaiQuotaPath, status, "{}");
    poll(true);
    Json failed = last();
    EXPECT_EQ(failed["lastFailure"], failure) << status;
    failed["lastFailure"] = nullptr;
    failed["failureCause"] = nullptr;
    failed["nextTryAt"] = nullptr;
    EXPECT_EQ(failed, answer) << status;
  }
  // Each retrying poll reached the server, one request per status.
  EXPECT_EQ(server_.requests().size(), requests + 5);
  server_.reply("GET", kZaiQuotaPath, 200, kZaiQuota);
  poll(true);
  EXPECT_EQ(last()["lastFailure"], nullptr) << "an answer ends the failure";
  EXPECT_EQ(last()["failureCause"], nullptr);

  ok("remove_auth", kArgs);
  EXPECT_EQ(ok("get_last_usage", kArgs), "null") << "a sign-out forgets it";

  // An answer that a sign-in overtook is the old account's.
  store("z-1", api_key_credential(ProviderKind::z_ai, "kid.key"));
  server_.on("GET", kZaiQuotaPath, [&](const httplib::Request&, httplib::Response& response) {
    state_.forget_usage("z-1");
    response.set_content(kZaiQuota, "application/json");
  });
  ok("get_usage", kArgs);
  // The overtaken answer is never stored, and the sign-out before it had already cleared the old
  // one.
  EXPECT_EQ(ok("get_last_usage", kArgs), "null");

  // A missing required key fails argument parsing, and the message names both the key and the
  // command.
  EXPECT_EQ(error("get_last_usage", "{}"),
            "invalid args `providerProfileId` for command `get_last_usage`: command get_last_usage missing required "
            "key providerProfileId");
}

// OpenAI sends reset_at 0 for a window nobody has used yet. That is no reset
// time, nor is one older than the window's length: the answer's periods
// still run, so after a passing failure the card keeps it (and a restart
// shows it). A reset time just passed ends its period.
TEST_F(UsageCommandsTest, AnUnusedWindowHasNoResetTimeAndItsUsageStaysCurrent) {
  profiles({{"o-1", ProviderKind::openai}});
  store("o-1", oauth_credential(ProviderKind::openai, "a", "r", 0));
  server_.reply("GET", "/backend-api/wham/rate-limit-reset-credits", 200, R"({"credits":[],"available_count":0})");
  // Current time in seconds, the unit of OpenAI's reset_at.
  const std::int64_t now = meterlo::testing::now_millis() / 1000;
  const auto text = [](std::int64_t seconds) { return Json(*tessun::rfc3339_utc_seconds(seconds)); };
  struct Case {
    const char* name;
    std::int64_t reset_at;
    Json resets_at;
    bool current;
  };
  // The primary window is 18000 seconds long. reset_at 0 and a reset 18060 seconds in the past
  // both give a null resets_at, and the usage stays current. A reset 60 seconds in the past keeps
  // its time but ends the period, so current is false.
  const Case cases[] = {
      {"unused", 0, nullptr, true},
      {"to come", now + 3600, text(now + 3600), true},
      {"just passed", now - 60, text(now - 60), false},
      {"older than the window", now - 18000 - 60, nullptr, true},
  };
  const char* kArgs = R"({"providerProfileId":"o-1"})";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.reply("GET", "/backend-api/wham/usage", 200,
                  R"({"rate_limit":{"primary_window":{"used_percent":0,"limit_window_seconds":18000,"reset_at":)" +
                      std::to_string(c.reset_at) +
                      R"(},"secondary_window":{"used_percent":4,"limit_window_seconds":604800,"reset_at":)" +
                      std::to_string(now + 86400) + "}}}");
    // Asked for now: the last case's failure holds polls back.
    const Json usage = Json::parse(ok("get_usage", R"({"providerProfileId":"o-1","retry":true})"));
    EXPECT_EQ(usage["five_hour"]["resets_at"], c.resets_at) << usage;
    // A 503 on the next plain read marks lastFailure as passing. It leaves the usage from the read
    // before it as the last answer.
    server_.reply("GET", "/backend-api/wham/usage", 503, "down");
    error("get_usage", kArgs);
    const Json last = Json::parse(ok("get_last_usage", kArgs));
    EXPECT_EQ(last["usage"], usage);
    EXPECT_EQ(last["lastFailure"], "passing");
    EXPECT_EQ(last["current"], c.current) << last;
  }
}

// A token refresh that fails for a passing reason (the token endpoint out
// of reach, timed out, busy or down) is a passing failure like the usage
// request's: the card keeps its last usage, dimmed. A refused refresh
// token is not.
TEST_F(UsageCommandsTest, AFailedRefreshKeepsTheLastUsageWhenItsCausePasses) {
  profiles({{"o-1", ProviderKind::openai}});
  server_.reply("GET", "/backend-api/wham/rate-limit-reset-credits", 200, R"({"credits":[],"available_count":0})");
  server_.reply("GET", "/backend-api/wham/usage", 200,
                R"({"rate_limit":{"primary_window":{"used_percent":30,"limit_window_seconds":18000,"reset_at":)" +
                    std::to_string(meterlo::testing::now_millis() / 1000 + 3600) + "}}}");
  struct Case {
    const char* name;
    int status;  // the token endpoint's answer; 0: nothing listens
    const char* body;
    Json failure;
  };
  const Case cases[] = {
      {"unreachable", 0, "", "passing"},
      {"503", 503, R"({"error":"temporarily_unavailable"})", "passing"},
      {"502 from a proxy", 502, "<html>bad gateway</html>", "passing"},
      {"429", 429, R"({"error":"slow_down"})", "passing"},
      {"408", 408, "", "passing"},
      {"a refused refresh token", 400, R"({"error":"invalid_grant"})", "other"},
  };
  const char* kArgs = R"({"providerProfileId":"o-1"})";
  // Saved so the sign-in endpoint can be restored after the "unreachable" case points it at a
  // closed port.
  const std::string serving = meterlo::endpoints::base_url(Endpoint::openai_signin);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // With an expiry of 0 the first read goes through without a refresh, as its success shows.
    // That read gives each case a fresh last answer.
    store("o-1", oauth_credential(ProviderKind::openai, "a", "r", 0));
    // Asked for now: the last case's failure holds polls back.
    const Json usage = Json::parse(ok("get_usage", R"({"providerProfileId":"o-1","retry":true})"));
    // The access token is about to expire: the next poll refreshes it first.
    store("o-1", oauth_credential(ProviderKind::openai, "a", "r", meterlo::testing::now_millis() + 10'000));
    if (c.status == 0) {
      meterlo::endpoints::testing::set_base_url(Endpoint::openai_signin, "http://127.0.0.1:1");
    } else {
      server_.reply("POST", "/oauth/token", c.status, c.body);
    }
    // Every refresh failure shows the same page sentence. Only lastFailure, checked below, tells a
    // passing cause from a refused token.
    EXPECT_EQ(error("get_usage", kArgs), "Failed to load OpenAI authentication.");
    // Restored before the next case's first read, which also goes through this endpoint.
    meterlo::endpoints::testing::set_base_url(Endpoint::openai_signin, serving);
    const Json last = Json::parse(ok("get_last_usage", kArgs));
    EXPECT_EQ(last["lastFailure"], c.failure) << last;
    EXPECT_EQ(last["usage"], usage);
    EXPECT_EQ(last["current"], true) << last;
  }
}

TEST_F(UsageCommandsTest, AProfileThatFailsTheSameWayAtEveryPollIsLoggedOnce) {
  profiles({{"z-1", ProviderKind::z_ai}});
  const auto mark = log_mark();
  // Five signed-out polls fail the same way, so they produce a single log line.
  for (int poll = 0; poll < 5; ++poll) error("get_usage", R"({"providerProfileId":"z-1"})");  // signed out
  EXPECT_EQ(errors_since(mark).size(), 1u);
  // Another kind of failure is news; so is the same one after an answer. A
  // run of failures that pass is one piece of news, whether its polls are
  // held back or asked for now and failing.
  store("z-1", api_key_credential(ProviderKind::z_ai, "kid.key"));
  // The three 500 failures and the 429 form one run of passing failures: the plain polls, the held
  // one and both retries. Together with the signed-out line that makes two lines.
  server_.reply("GET", kZaiQuotaPath, 500, "{}");
  error("get_usage", R"({"providerProfileId":"z-1"})");
  error("get_usage", R"({"providerProfileId":"z-1"})");
  error("get_usage", R"({"providerProfileId":"z-1","retry":true})");
  server_.reply("GET", kZaiQuotaPath, 429, "{}");
  error("get_usage", R"({"providerProfileId":"z-1","retry":true})");
  EXPECT_EQ(errors_since(mark).size(), 2u) << ::testing::PrintToString(errors_since(mark));
  server_.reply("GET", kZaiQuotaPath, 200, kZaiQuota);
  // The successful answer ends the run, so the next 500 is logged again as news.
  ok("get_usage", R"({"providerProfileId":"z-1","retry":true})");
  server_.reply("GET", kZaiQuotaPath, 500, "{}");
  error("get_usage", R"({"providerProfileId":"z-1"})");
  EXPECT_EQ(errors_since(mark).size(), 3u);
}

// The tooltip, the notifications and the pages name a profile without a
// nickname by its account's e-mail, which only Google's sign-in keeps (as the
// account id): the listener gets it, and so do get_usage's and
// get_last_usage's answers.
TEST_F(UsageCommandsTest, AnAnswerBringsTheAccountsEmailWhereTheProviderGivesOne) {
  profiles({{"g-1", ProviderKind::google}, {"z-1", ProviderKind::z_ai}});
  // For Google, the credential's last field holds the e-mail. The Z.ai credential has none.
  store("g-1", oauth_credential(ProviderKind::google, "a", "r", 0, "ada@example.com"));
  store("z-1", api_key_credential(ProviderKind::z_ai, "kid.key"));
  server_.reply("POST", "/v1internal:loadCodeAssist", 200, R"({"cloudaicompanionProject":"p-1"})");
  server_.reply("POST", "/v1internal:retrieveUserQuotaSummary", 200,
                R"({"groups":[{"displayName":"Gemini","buckets":[{"window":"7d","remainingFraction":0.5}]}]})");
  std::mutex mutex;
  // Keeps the latest account_email reported for each profile id. std::nullopt records that a
  // result came with no e-mail.
  std::map<std::string, std::optional<std::string>> emails;
  state_.usage_results.set_listener([&](glance::UsageResult result) {
    std::lock_guard<std::mutex> guard(mutex);
    emails[result.profile_id] = result.account_email;
  });
  const Json google = Json::parse(ok("get_usage", R"({"providerProfileId":"g-1"})"));
  const Json zai = Json::parse(ok("get_usage", R"({"providerProfileId":"z-1"})"));
  state_.usage_results.set_listener(nullptr);
  EXPECT_EQ(emails, (std::map<std::string, std::optional<std::string>>{{"g-1", "ada@example.com"},
                                                                        {"z-1", std::nullopt}}));
  EXPECT_EQ(google["accountEmail"], "ada@example.com") << google;
  EXPECT_EQ(zai["accountEmail"], nullptr) << zai;
  EXPECT_EQ(Json::parse(ok("get_last_usage", R"({"providerProfileId":"g-1"})"))["usage"], google);
  EXPECT_EQ(Json::parse(ok("get_last_usage", R"({"providerProfileId":"z-1"})"))["usage"], zai);
  // An answer recorded by an earlier run knows no account.
  state_.usage_results.recorded("g-2", tessun::UsageData{}, 1000);
  EXPECT_EQ(Json::parse(ok("get_last_usage", R"({"providerProfileId":"g-2"})"))["usage"]["accountEmail"], nullptr);
}

TEST_F(UsageCommandsTest, DamagedKeyringEntriesGiveTheirNamedErrorsAndTheSentence) {
  profiles({{"z-1", ProviderKind::z_ai}});
  const auto keyring = accounts_.keyring();
  // These are the keyring target names of the metadata entry and of chunk 0 that the chunked store
  // uses for "auth-z-1". The test writes raw text into both.
  const std::string meta = keyring.target_name(haspel::ChunkedCredentialStore::meta_entry("auth-z-1"));
  const std::string chunk = keyring.target_name(haspel::ChunkedCredentialStore::chunk_entry("auth-z-1", 0));
  struct Case {
    std::string meta_text;
    std::optional<std::string> chunk_text;
    std::string detail;  // start of the logged cause
  };
  // The cases run in order against the same entries, and each write replaces the one before. The
  // first is truncated JSON and the second an unknown version. The third promises two chunks but
  // writes only chunk 0. The fourth gives chunk 0 the same text without its trailing '='.
  const Case cases[] = {
      {"{\"version\":1", std::nullopt, "keyring metadata is invalid: "},
      {R"({"version":3,"chunks":1})", std::nullopt, "keyring metadata version is unsupported: 3"},
      {R"({"version":1,"chunks":2})", "e30=", "keyring chunk 1 could not be read: No matching entry found"},
      {R"({"version":1,"chunks":1})", "e30", "keyring data is not valid Base64: "},
  };
  for (const auto& c : cases) {
    accounts_.backend->put_raw(meta, c.meta_text);
    if (c.chunk_text) accounts_.backend->put_raw(chunk, *c.chunk_text);
    auto mark = log_mark();
    EXPECT_EQ(error("get_usage", R"({"providerProfileId":"z-1"})"), "Failed to load Z.ai authentication.")
        << c.meta_text;
    const auto lines = errors_since(mark);
    ASSERT_EQ(lines.size(), 1u) << c.meta_text;
    // Only the start of the cause is fixed. The rest can carry the parser's or decoder's own
    // message.
    EXPECT_NE(lines[0].find(c.detail), std::string::npos) << lines[0];
  }
}

TEST_F(UsageCommandsTest, Organizations) {
  profiles({{"o-1", ProviderKind::openai},
            {"g-1", ProviderKind::google},
            {"z-1", ProviderKind::z_ai},
            {"a-1", ProviderKind::anthropic}});
  for (const char* id : {"o-1", "g-1", "z-1"}) {
    // OpenAI, Google and Z.ai profiles answer an empty list without any request, as the check
    // below the loop confirms.
    EXPECT_EQ(ok("get_organizations", std::string(R"({"providerProfileId":")") + id + "\"}"), "[]");
  }
  EXPECT_TRUE(server_.requests().empty());

  const auto mark = log_mark();
  EXPECT_EQ(error("get_organizations", R"({"providerProfileId":"a-1"})"), "Anthropic authentication not found.");
  EXPECT_EQ(errors_since(mark), std::vector<std::string>{
                                    "ERROR get_organizations - Provider organizations failed(providerKind: anthropic, "
                                    "providerProfileId: ProviderProfileId(\"a-1\"), error: Anthropic auth not found)"});

  store("a-1", oauth_credential(ProviderKind::anthropic, "a", "r", 0));
  server_.reply(
      "GET", "/api/oauth/profile", 200,
      R"({"account":{"uuid":"acc"},"organization":{"uuid":"org-1","name":"Acme","organization_type":"team"}})");
  // The organization's uuid is sent twice, as both id and uuid.
  EXPECT_EQ(ok("get_organizations", R"({"providerProfileId":"a-1"})"),
            R"([{"id":"org-1","uuid":"org-1","name":"Acme","organization_type":"team"}])");
}

// The keyring locked (a profile not read yet, so nothing in memory): both
// polls answer the keyring's sentence, which the page shows as the
// keyring's state, and nothing is sent.
TEST_F(UsageCommandsTest, ALockedKeyringAnswersItsOwnSentence) {
  profiles({{"z-1", ProviderKind::z_ai}, {"a-1", ProviderKind::anthropic}});
  store("z-1", api_key_credential(ProviderKind::z_ai, "kid.secret-key"));
  store("a-1", oauth_credential(ProviderKind::anthropic, "a", "r", 0));
  // While the backend is locked no credential can be read. Both commands answer the keyring's
  // sentence before sending anything.
  accounts_.backend->set_locked(true);
  const auto mark = log_mark();
  EXPECT_EQ(error("get_usage", R"({"providerProfileId":"z-1"})"), "The keyring is locked.");
  EXPECT_EQ(error("get_organizations", R"({"providerProfileId":"a-1"})"), "The keyring is locked.");
  EXPECT_EQ(errors_since(mark).size(), 2u) << "each logged once, with its cause";
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_EQ(recorded(), 0u);
}

TEST_F(UsageCommandsTest, ConsumeResetCredit) {
  profiles({{"o-1", ProviderKind::openai}, {"g-1", ProviderKind::google}});
  auto mark = log_mark();
  struct Case {
    const char* args;
    const char* error;
  };
  // Arguments are checked before the profile lookup, so the unknown profile "nope" never reaches
  // "not found". Whitespace-only values count as missing, including a tab and U+3000. The
  // idempotency key is checked before the credit id. None of these failures is logged.
  const Case checks[] = {
      {R"({"providerProfileId":"nope","idempotencyKey":" \t","creditId":" "})", "idempotency_key is required"},
      {R"({"providerProfileId":"nope","idempotencyKey":"","creditId":"c"})", "idempotency_key is required"},
      {R"({"providerProfileId":"nope","idempotencyKey":"k","creditId":"\u3000"})", "credit_id is required"},
      {R"({"providerProfileId":"o-1","idempotencyKey":"k"})",
       "invalid args `creditId` for command `consume_openai_usage_reset`: command consume_openai_usage_reset missing "
       "required key creditId"},
  };
  for (const Case& c : checks) EXPECT_EQ(error("consume_openai_usage_reset", c.args), c.error) << c.args;
  EXPECT_TRUE(errors_since(mark).empty());

  // A profile of the wrong kind gets a sentence for the page and a logged kind mismatch.
  EXPECT_EQ(error("consume_openai_usage_reset", R"({"providerProfileId":"g-1","idempotencyKey":"k","creditId":"c"})"),
            "Provider profile does not support OpenAI usage reset.");
  EXPECT_EQ(errors_since(mark),
            std::vector<std::string>{"ERROR consume_openai_usage_reset - Provider profile kind mismatch("
                                     "providerProfileId: g-1, expected: openai, actual: google)"});

  store("o-1", oauth_credential(ProviderKind::openai, "a", "r", 0));
  server_.reply("POST", kConsumePath, 200, R"({"code":"reset","windows_reset":2})");
  // The blank check trims the key, but the request sends " k " as given. windows_reset comes back
  // renamed to windowsReset.
  EXPECT_EQ(ok("consume_openai_usage_reset", R"({"providerProfileId":"o-1","idempotencyKey":" k ","creditId":"cr_1"})"),
            R"({"code":"reset","windowsReset":2})");
  EXPECT_EQ(server_.requests().back().body, R"({"redeem_request_id":" k ","credit_id":"cr_1"})");

  // A 503 from the consume endpoint shows a fixed sentence. The log line carries the status and
  // the body.
  server_.reply("POST", kConsumePath, 503, "busy");
  mark = log_mark();
  EXPECT_EQ(error("consume_openai_usage_reset", R"({"providerProfileId":"o-1","idempotencyKey":"k","creditId":"c"})"),
            "OpenAI usage reset request failed.");
  EXPECT_EQ(errors_since(mark),
            std::vector<std::string>{"ERROR consume_openai_usage_reset - Failed to consume OpenAI usage reset "
                                     "credit(error: OpenAI usage reset request rejected(status: 503, body: busy))"});
}

// A request that gets no answer (here: nothing listens) keeps its fixed
// sentence for the page, and its one log line names libcurl's cause, on
// every road a provider request fails: the token refresh before a usage
// read and after a 401, the sign-in's code exchange, the Z.ai key's check,
// and the usage request itself.
TEST_F(UsageCommandsTest, AFailedRequestLogsLibcurlsCause) {
  profiles({{"o-1", ProviderKind::openai},
            {"o-2", ProviderKind::openai},
            {"a-1", ProviderKind::anthropic},
            {"g-1", ProviderKind::google},
            {"z-1", ProviderKind::z_ai},
            {"z-2", ProviderKind::z_ai}});
  // Credentials that expire in ten seconds are refreshed before the usage read. o-2's expiry of 0
  // skips that refresh, so its refresh comes only after the 401 set up below.
  const std::int64_t expiring = meterlo::testing::now_millis() + 10'000;
  store("o-1", oauth_credential(ProviderKind::openai, "a", "r", expiring));
  store("o-2", oauth_credential(ProviderKind::openai, "a", "r", 0));
  store("a-1", oauth_credential(ProviderKind::anthropic, "a", "r", expiring));
  store("g-1", oauth_credential(ProviderKind::google, "a", "r", expiring));
  store("z-2", api_key_credential(ProviderKind::z_ai, "kid.key"));
  server_.reply("GET", "/backend-api/wham/usage", 401, "{}");
  // This is libcurl's text for a failed connection, the start of each logged cause.
  const std::string kCause = "Couldn't connect to server: ";

  struct Case {
    const char* name;
    Endpoint closed;
    std::function<std::string()> call;
    const char* sentence;
    std::string logged;  // the start of the logged cause
  };
  // Builds a deferred call that keeps its own copy of args for when the case runs.
  const auto error_of = [this](const char* command, std::string args) {
    return [this, command, args] { return error(command, args); };
  };
  const Case cases[] = {
      {"refresh before OpenAI usage", Endpoint::openai_signin, error_of("get_usage", R"({"providerProfileId":"o-1"})"),
       "Failed to load OpenAI authentication.", "provider authentication request failed: " + kCause},
      {"refresh before Anthropic usage", Endpoint::anthropic_platform,
       error_of("get_usage", R"({"providerProfileId":"a-1"})"), "Failed to load Anthropic authentication.",
       "provider authentication request failed: " + kCause},
      {"refresh before Google usage", Endpoint::google_token, error_of("get_usage", R"({"providerProfileId":"g-1"})"),
       "Failed to load Google authentication.", "provider authentication request failed: " + kCause},
      {"refresh after a 401", Endpoint::openai_signin, error_of("get_usage", R"({"providerProfileId":"o-2"})"),
       "Token refresh failed", "provider authentication request failed: " + kCause},
      {"sign-in's code exchange", Endpoint::anthropic_platform,
       [this] {
         ok("start_provider_auth", R"({"providerProfileId":"a-1"})");
         return error("complete_provider_auth", R"({"providerProfileId":"a-1","code":"pasted"})");
       },
       "Failed to complete authentication.", "provider authentication request failed: " + kCause},
      {"Z.ai key check", Endpoint::z_ai_api,
       error_of("set_z_ai_api_key", R"({"providerProfileId":"z-1","apiKey":"kid.key"})"),
       "Failed to save Z.ai API key.", "provider authentication request failed: " + kCause},
      {"usage request", Endpoint::z_ai_api, error_of("get_usage", R"({"providerProfileId":"z-2"})"),
       "Z.ai usage request failed.", "Z.ai quota request failed before response: " + kCause},
  };
  // Each case points one endpoint at port 1 on localhost, where nothing listens, and expects its
  // sentence plus exactly one log line. It then puts the endpoint back before the next case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string serving = meterlo::endpoints::base_url(c.closed);
    meterlo::endpoints::testing::set_base_url(c.closed, "http://127.0.0.1:1");
    const auto mark = log_mark();
    EXPECT_EQ(c.call(), c.sentence);
    const auto lines = errors_since(mark);
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
    EXPECT_NE(lines[0].find("error: " + c.logged), std::string::npos) << lines[0];
    meterlo::endpoints::testing::set_base_url(c.closed, serving);
  }
}

// A provider that says "slow down": a Retry-After holds every call, a
// Retry's too; without one the polls wait a back-off (a Retry does not);
// the first answer ends it. Each held call answers at once, without a
// request, and the page learns why and when the next try comes.
TEST_F(UsageCommandsTest, AProviderThatSaysSlowDownIsAskedAgainOnlyWhenItAllows) {
  // With the 300-second interval, the back-off without a hint is twice that, 600 s. Allowing ±10
  // %, nextTryAt must fall between 540000 and 660000 ms after the call.
  profiles({{"z-1", ProviderKind::z_ai}, {"z-2", ProviderKind::z_ai}});  // refreshed every 300 s
  store("z-1", api_key_credential(ProviderKind::z_ai, "kid.key"));
  store("z-2", api_key_credential(ProviderKind::z_ai, "kid.key"));
  std::mutex mutex;
  std::vector<glance::UsageResult> results;
  state_.usage_results.set_listener([&](glance::UsageResult result) {
    std::lock_guard<std::mutex> guard(mutex);
    results.push_back(std::move(result));
  });
  const auto last_result = [&] {
    std::lock_guard<std::mutex> guard(mutex);
    return results.back();
  };
  const auto quota_requests = [&] { return requests_to(kZaiQuotaPath); };
  // Makes every quota request answer 429 with a rate-limit body. A Retry-After header is added
  // only when a hint is given.
  const auto answer_limited = [&](const char* retry_after) {
    server_.on("GET", kZaiQuotaPath, [retry_after](const httplib::Request&, httplib::Response& response) {
      response.status = 429;
      if (retry_after != nullptr) response.set_header("Retry-After", retry_after);
      response.set_content(R"({"code":1302,"msg":"Rate limit reached for requests"})", "application/json");
    });
  };
  const char* kPoll1 = R"({"providerProfileId":"z-1"})";
  const char* kRetry1 = R"({"providerProfileId":"z-1","retry":true})";
  const char* kPoll2 = R"({"providerProfileId":"z-2"})";
  const char* kRetry2 = R"({"providerProfileId":"z-2","retry":true})";
  // One successful read for each profile first, so each has an answer and no failure before the
  // limiting starts.
  ok("get_usage", kPoll1);
  ok("get_usage", kPoll2);

  // Retry-After: 40. The failure itself, then neither a poll nor a Retry goes out.
  answer_limited("40");
  auto mark = log_mark();
  std::int64_t asked = meterlo::testing::now_millis();
  const std::size_t before = quota_requests();
  // Only the first call sends a request. Both later calls, even with retry:true, are held by the
  // 40-second Retry-After and answer at once.
  EXPECT_EQ(error("get_usage", kPoll1), "Z.ai usage request failed.");
  EXPECT_EQ(error("get_usage", kPoll1), "Z.ai usage request not sent: Z.ai is limiting requests.");
  EXPECT_EQ(error("get_usage", kRetry1), "Z.ai usage request not sent: Z.ai is limiting requests.");
  EXPECT_EQ(quota_requests(), before + 1);
  auto errors = errors_since(mark);
  ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(errors);
  // The single log line states the status, the wait and that the wait came from Retry-After.
  EXPECT_NE(errors[0].find("status: 429, nextTryIn: 40s, retryAfter: true)"), std::string::npos) << errors[0];
  Json last = Json::parse(ok("get_last_usage", kPoll1));
  EXPECT_EQ(last["lastFailure"], "passing");
  EXPECT_EQ(last["failureCause"], "rateLimited");
  ASSERT_TRUE(last["nextTryAt"].is_number_integer()) << last;
  // nextTryAt lies 40000 ms after a moment between the first call and now.
  EXPECT_GE(last["nextTryAt"].get<std::int64_t>(), asked + 40'000);
  EXPECT_LE(last["nextTryAt"].get<std::int64_t>(), meterlo::testing::now_millis() + 40'000);
  EXPECT_EQ(last["retryAfterUntil"], last["nextTryAt"]) << "a Retry click is held back too";
  EXPECT_EQ(last_result().next_try_ms, last["nextTryAt"].get<std::int64_t>()) << "the tray learns it too";
  EXPECT_EQ(last_result().failure, glance::UsageResult::Failure::passing);

  // No hint (Anthropic's "retry-after: 0" among them): polls wait twice the
  // interval (+-10 %), a Retry goes out at once and leaves the back-off.
  for (const char* hint : {"0", static_cast<const char*>(nullptr), "soon"}) {
    SCOPED_TRACE(hint == nullptr ? "none" : hint);
    answer_limited(hint);
    mark = log_mark();
    asked = meterlo::testing::now_millis();
    const std::size_t at_start = quota_requests();
    // A retrying call sends and fails. The plain poll after it is held by the back-off. A second
    // retry sends again but leaves nextTryAt unchanged, so this case sends two requests and logs
    // one line.
    EXPECT_EQ(error("get_usage", kRetry2), "Z.ai usage request failed.");
    EXPECT_EQ(error("get_usage", kPoll2), "Z.ai usage request not sent: Z.ai is limiting requests.");
    const Json first = Json::parse(ok("get_last_usage", kPoll2));
    EXPECT_EQ(first["failureCause"], "rateLimited");
    EXPECT_EQ(first["retryAfterUntil"], nullptr);
    EXPECT_GE(first["nextTryAt"].get<std::int64_t>(), asked + 540'000);
    EXPECT_LE(first["nextTryAt"].get<std::int64_t>(), meterlo::testing::now_millis() + 660'000);
    EXPECT_EQ(error("get_usage", kRetry2), "Z.ai usage request failed.");
    EXPECT_EQ(Json::parse(ok("get_last_usage", kPoll2))["nextTryAt"], first["nextTryAt"]) << "the back-off goes on";
    EXPECT_EQ(quota_requests(), at_start + 2);
    EXPECT_EQ(errors_since(mark).size(), 1u) << "one line per run of failures";
    // The first answer ends it: the next poll goes out.
    server_.reply("GET", kZaiQuotaPath, 200, kZaiQuota);
    // The success clears failureCause, and the next plain poll sends. That gives two more
    // requests, four in this case.
    ok("get_usage", kRetry2);
    EXPECT_EQ(Json::parse(ok("get_last_usage", kPoll2))["failureCause"], nullptr);
    ok("get_usage", kPoll2);
    EXPECT_EQ(quota_requests(), at_start + 4);
  }

  // Down (5xx) and out of reach are told apart.
  server_.reply("GET", kZaiQuotaPath, 502, "<html>bad gateway</html>");
  // The first 502 call sends and fails. The next plain poll is held with the "not answering"
  // cause.
  EXPECT_EQ(error("get_usage", kPoll2), "Z.ai usage request failed.");
  EXPECT_EQ(error("get_usage", kPoll2), "Z.ai usage request not sent: Z.ai is not answering.");
  EXPECT_EQ(Json::parse(ok("get_last_usage", kPoll2))["failureCause"], "notAnswering");
  const std::string serving = meterlo::endpoints::base_url(Endpoint::z_ai_api);
  meterlo::endpoints::testing::set_base_url(Endpoint::z_ai_api, "http://127.0.0.1:1");
  // The retry sends and fails to connect. The following poll is held with the "no connection"
  // cause.
  EXPECT_EQ(error("get_usage", kRetry2), "Z.ai usage request failed.");
  EXPECT_EQ(error("get_usage", kPoll2), "Z.ai usage request not sent: no connection.");
  EXPECT_EQ(Json::parse(ok("get_last_usage", kPoll2))["failureCause"], "noConnection");
  meterlo::endpoints::testing::set_base_url(Endpoint::z_ai_api, serving);

  // A sign-in starts afresh.
  store("z-1", api_key_credential(ProviderKind::z_ai, "kid.other"));
  // A new credential plus forget_usage drops z-1's 40-second hold, so the plain poll below is
  // sent.
  state_.forget_usage("z-1");
  server_.reply("GET", kZaiQuotaPath, 200, kZaiQuota);
  ok("get_usage", kPoll1);
  state_.usage_results.set_listener(nullptr);
}

// meterlo-invoke and the running program keep the holds in the history's
// file: what one met holds the other's requests back, and one's answer ends
// it for both.
TEST_F(UsageCommandsTest, AnotherProcessHonoursTheHoldThroughTheHistory) {
  profiles({{"z-1", ProviderKind::z_ai}});
  store("z-1", api_key_credential(ProviderKind::z_ai, "kid.key"));
  // Both AppStates open the same history file. The second state and its dispatcher run every
  // command a second time over it.
  const auto file = home_.path() / "history-shared.sqlite3";
  state_.keep_history(history::HistoryStore::open(file));
  AppState tool(accounts_.service);
  tool.keep_history(history::HistoryStore::open(file));
  Dispatcher tool_dispatcher(shell_, tool);
  register_all_commands(tool_dispatcher);
  // Runs get_usage on the second dispatcher and waits for it to go idle before taking the result
  // that the callback stored.
  const auto tool_call = [&](const char* args) {
    std::optional<CommandResult> result;
    std::mutex mutex;
    tool_dispatcher.invoke("get_usage", args, [&](CommandResult r) {
      std::lock_guard<std::mutex> guard(mutex);
      result = std::move(r);
    });
    tool_dispatcher.wait_idle();
    std::lock_guard<std::mutex> guard(mutex);
    return *result;
  };

  // 503 with Retry-After: 120. The second process's failure holds the first process's requests for
  // that long.
  server_.on("GET", kZaiQuotaPath, [](const httplib::Request&, httplib::Response& response) {
    response.status = 503;
    response.set_header("Retry-After", "120");
    response.set_content("{}", "application/json");
  });
  EXPECT_EQ(tool_call(R"({"providerProfileId":"z-1"})").error(), "Z.ai usage request failed.");
  const std::size_t sent = requests_to(kZaiQuotaPath);
  // Even a retry from the first process is held by the hold the other process wrote. The request
  // count does not change.
  EXPECT_EQ(error("get_usage", R"({"providerProfileId":"z-1","retry":true})"),
            "Z.ai usage request not sent: Z.ai is not answering.");
  EXPECT_EQ(requests_to(kZaiQuotaPath), sent);

  // The hold ends (here, as the provider's time would have come) and the
  // program's answer clears it for the tool.
  state_.pacing.forget("z-1");
  server_.reply("GET", kZaiQuotaPath, 200, kZaiQuota);
  ok("get_usage", R"({"providerProfileId":"z-1"})");
  EXPECT_EQ(tool_call(R"({"providerProfileId":"z-1"})").value(), kZaiAnswer);
  EXPECT_EQ(requests_to(kZaiQuotaPath), sent + 2);
}

// A poll of an Anthropic profile is one request: the plan label of its
// account comes from a profile request at most once an hour.
TEST_F(UsageCommandsTest, AnAnthropicPollIsOneRequest) {
  profiles({{"a-1", ProviderKind::anthropic}});
  // The credential's last field matches the organization uuid that the profile answer returns.
  store("a-1", oauth_credential(ProviderKind::anthropic, "a", "r", 0, "org-poll-once"));
  server_.reply("GET", "/api/oauth/profile", 200,
                R"({"organization":{"uuid":"org-poll-once","name":"Acme","organization_type":"claude_pro"}})");
  server_.reply("GET", "/api/oauth/usage", 200, R"({"five_hour":{"utilization":12,"resets_at":null}})");
  // Each poll answers the plan label "Pro", mapped from organization_type claude_pro. The profile
  // is fetched once and the usage three times.
  for (int poll = 0; poll < 3; ++poll) {
    EXPECT_EQ(Json::parse(ok("get_usage", R"({"providerProfileId":"a-1"})"))["plan_type"], "Pro") << poll;
  }
  EXPECT_EQ(requests_to("/api/oauth/profile"), 1u);
  EXPECT_EQ(requests_to("/api/oauth/usage"), 3u);
}

}  // namespace
}  // namespace meterlo::commands
