// The provider service against fake provider servers on 127.0.0.1, with
// the real provider clients and sign-in objects and an in-memory keyring.
#include "provider/provider_service.h"

#include <gtest/gtest.h>

#include <atomic>

#include "accounts_test_support.h"
#include "auth/keyring.h"
#include "fake_server.h"
#include "haspel/cached_credential_backend.h"
#include "haspel/memory_credential_backend.h"
#include "meterlo/endpoints_testing.h"

namespace meterlo::provider {
namespace {

using meterlo::endpoints::Endpoint;
using meterlo::testing::FakeServer;
using meterlo::testing::LogCapture;
using meterlo::testing::now_millis;
using meterlo::testing::oauth_credential;
using meterlo::testing::TestAuthService;
using tessun::AuthCredential;
using tessun::ProviderKind;

// Each request the fake server records is matched against these paths exactly, by its target, in
// requests_to and in the replies the tests set.
constexpr const char* kUsagePath = "/backend-api/wham/usage";
constexpr const char* kCreditsPath = "/backend-api/wham/rate-limit-reset-credits";
constexpr const char* kTokenPath = "/oauth/token";
constexpr const char* kZaiQuotaPath = "/api/monitor/usage/quota/limit";
// This is the smallest usage body the tests accept as a success. Its plan_type of plus is what the
// first test reads back to know the answer was parsed.
constexpr const char* kOpenAiUsage =
    R"({"plan_type":"plus","rate_limit":{"primary_window":{"used_percent":25,"limit_window_seconds":18000}}})";
// The constructor installs this as the default credits answer, so a usage read can succeed.
// ResetCreditsFailureFailsTheUsageRead shows that a failing credits request fails the whole usage
// read.
constexpr const char* kNoCredits = R"({"credits":[],"available_count":0})";
// This is the default token answer. After any refresh, tests expect "Bearer fresh-access" on the
// next request, and fresh-access and fresh-refresh in the keyring.
constexpr const char* kRefreshedToken =
    R"({"access_token":"fresh-access","token_type":"Bearer","expires_in":3600,"refresh_token":"fresh-refresh"})";
// This holds one TOKENS_LIMIT entry at percentage 40. ZaiKeyRejections reads it back as a
// five_hour utilization of 40.0.
constexpr const char* kZaiQuota =
    R"({"code":200,"success":true,"data":{"limits":[{"type":"TOKENS_LIMIT","unit":3,"number":5,"percentage":40}]}})";
// This is the single warning a 401 on an OAuth profile leaves before its retry. It names profile
// o-1, so every test that expects this line stores its credential under o-1.
constexpr const char* kRetryLine =
    "WARN with_auth_refresh - Retrying provider request after unauthorized response(providerKind: openai, "
    "providerProfileId: o-1)";

// Each test gets its own fake server and test accounts. Every provider endpoint points at that one
// server, so all requests, token refreshes included, are answered and recorded in one place.
class ProviderServiceTest : public ::testing::Test {
 protected:
  ProviderServiceTest() {
    // These five endpoints cover the sign-in and API hosts of every provider kind the tests use. A
    // request to an endpoint left out would go past the recording server.
    for (Endpoint endpoint : {Endpoint::openai_backend, Endpoint::openai_signin, Endpoint::anthropic_api,
                              Endpoint::z_ai_api, Endpoint::google_cloudcode}) {
      meterlo::endpoints::testing::set_base_url(endpoint, server_.base_url());
    }
    // These are defaults that a test replaces by replying again on the same method and path, as
    // FailedRefreshEndsWithoutARetry does for the token path.
    server_.reply("GET", kCreditsPath, 200, kNoCredits);
    server_.reply("POST", kTokenPath, 200, kRefreshedToken);
  }

  // auth() returns the fixture's service. Tests that need a keyring they can lock build their own
  // service instead.
  auth::ProviderAuthService& auth() { return *accounts_.service; }
  // ASSERT_TRUE inside a void helper only leaves the helper. A failed save marks the test failed,
  // but the test body still runs.
  void store(const std::string& id, const AuthCredential& credential) { ASSERT_TRUE(auth().save_auth(id, credential)); }
  // load_auth's result has two layers: the load can fail, or it can succeed and find nothing.
  // Either way this returns a default AuthCredential, so tests compare fields without checking for
  // errors.
  AuthCredential stored(const std::string& id, ProviderKind kind) {
    auto loaded = auth().load_auth(id, kind);
    return loaded && loaded->has_value() ? **loaded : AuthCredential{};
  }
  // This gives the Authorization header of each request sent to path, in the order they went out.
  // Tests check the count and also which token each attempt carried.
  std::vector<std::string> requests_to(const std::string& path) const {
    std::vector<std::string> authorizations;
    for (const auto& request : server_.requests()) {
      if (request.target == path) authorizations.push_back(request.header("Authorization"));
    }
    return authorizations;
  }
  // Lines of the log written after `mark` at Warn or above.
  std::vector<std::string> warnings_since(std::size_t mark) const {
    std::vector<std::string> out;
    for (const auto& line : LogCapture::instance().lines_since(mark)) {
      // rfind with position 0 compares only the start of the line, so a line is dropped just when
      // it begins with DEBUG.
      if (line.rfind("DEBUG", 0) != 0) out.push_back(line);
    }
    return out;
  }
  // Usage answers 401 for the first `unauthorized` requests, then success.
  void usage_unauthorized(int unauthorized) {
    // The counter sits behind a shared_ptr so that it lives as long as the handler that captures
    // it. It is atomic because the handler may run on the server's threads. With unauthorized = 1,
    // the first call sees 0 < 1 and answers 401; the second sees 1 and succeeds.
    auto count = std::make_shared<std::atomic<int>>(0);
    server_.on("GET", kUsagePath, [count, unauthorized](const httplib::Request&, httplib::Response& response) {
      // Because of the post-increment, the comparison uses the count before this request.
      if ((*count)++ < unauthorized) {
        response.status = 401;
        response.set_content(R"({"detail":"token expired"})", "application/json");
      } else {
        response.set_content(kOpenAiUsage, "application/json");
      }
    });
  }

  // server_ is declared before accounts_, so it is built first and destroyed last.
  FakeServer server_;
  TestAuthService accounts_;
};

TEST_F(ProviderServiceTest, UnauthorizedOAuthIsRefreshedOnceAndRetriedOnce) {
  // An expiry of 0 causes no refresh before the request: the first usage request still carries
  // stale-access. Only the 401 leads to the refresh.
  store("o-1", oauth_credential(ProviderKind::openai, "stale-access", "old-refresh", 0, "acct-1"));
  usage_unauthorized(1);
  // The mark limits warnings_since to lines this test writes.
  const auto mark = LogCapture::instance().mark();

  AuthCredential used;
  // used receives the credential that the successful answer was fetched with, after any refresh.
  auto usage = fetch_usage(auth(), "o-1", ProviderKind::openai, &used);
  ASSERT_TRUE(usage) << usage.error().detail();
  EXPECT_EQ(usage->plan_type, "plus");
  // This pins the exact road: the stale token, one refresh, then the retry with the refreshed
  // token.
  EXPECT_EQ(requests_to(kUsagePath), (std::vector<std::string>{"Bearer stale-access", "Bearer fresh-access"}));
  EXPECT_EQ(requests_to(kTokenPath).size(), 1u);
  EXPECT_EQ(warnings_since(mark), std::vector<std::string>{kRetryLine});
  const AuthCredential saved = stored("o-1", ProviderKind::openai);
  EXPECT_EQ(saved.access, "fresh-access");
  EXPECT_EQ(saved.refresh, "fresh-refresh");
  // The token answer carries no account id, yet the saved credential keeps acct-1 from the stored
  // one.
  EXPECT_EQ(saved.account_id, "acct-1");
  EXPECT_EQ(used, saved) << "the caller learns the credential of the answer";
}

// With two 401s, the retry's 401 becomes the result. Neither a second refresh nor a third request
// follows it.
TEST_F(ProviderServiceTest, SecondUnauthorizedEndsWithTheSentenceWithoutASecondRefresh) {
  store("o-1", oauth_credential(ProviderKind::openai, "stale-access", "old-refresh", 0));
  usage_unauthorized(2);
  const auto mark = LogCapture::instance().mark();

  auto usage = fetch_usage(auth(), "o-1", ProviderKind::openai);
  ASSERT_FALSE(usage);
  EXPECT_EQ(usage.error().message(), "OpenAI usage request failed.");
  // The detail keeps the rejected status and the provider's body word for word, while the message
  // stays the general sentence.
  EXPECT_EQ(usage.error().detail(), R"(OpenAI usage request rejected(status: 401, body: {"detail":"token expired"}))");
  EXPECT_EQ(requests_to(kUsagePath).size(), 2u);
  EXPECT_EQ(requests_to(kTokenPath).size(), 1u);
  EXPECT_EQ(warnings_since(mark), std::vector<std::string>{kRetryLine});
}

// A refused refresh ends the read with the refresh's own sentence. The usage request is not sent
// again, and the stale token stays in the keyring.
TEST_F(ProviderServiceTest, FailedRefreshEndsWithoutARetry) {
  store("o-1", oauth_credential(ProviderKind::openai, "stale-access", "old-refresh", 0));
  usage_unauthorized(1);
  server_.reply("POST", kTokenPath, 400, R"({"error":"invalid_grant","error_description":"gone"})");

  auto usage = fetch_usage(auth(), "o-1", ProviderKind::openai);
  ASSERT_FALSE(usage);
  EXPECT_EQ(usage.error().message(), "Token refresh failed");
  EXPECT_EQ(usage.error().detail(), "provider OAuth protocol failed: invalid_grant");
  EXPECT_EQ(requests_to(kUsagePath).size(), 1u);
  EXPECT_EQ(stored("o-1", ProviderKind::openai).access, "stale-access");
}

// Here the expiry is 30 s away, so the refresh happens before the first request. The only usage
// request carries the fresh token, and no retry warning is written.
TEST_F(ProviderServiceTest, ExpiringCredentialIsRefreshedBeforeTheRequest) {
  store("o-1", oauth_credential(ProviderKind::openai, "stale-access", "old-refresh", now_millis() + 30 * 1000));
  server_.reply("GET", kUsagePath, 200, kOpenAiUsage);
  const auto mark = LogCapture::instance().mark();

  ASSERT_TRUE(fetch_usage(auth(), "o-1", ProviderKind::openai));
  EXPECT_EQ(requests_to(kUsagePath), std::vector<std::string>{"Bearer fresh-access"});
  EXPECT_EQ(requests_to(kTokenPath).size(), 1u);
  EXPECT_TRUE(warnings_since(mark).empty());
}

// Only a 401 on an OAuth credential leads to a refresh. A 403, a 401 on an API key and a 500 each
// end after a single request.
TEST_F(ProviderServiceTest, NoRetryWithoutAnOAuthUnauthorized) {
  struct Case {
    const char* name;
    AuthCredential credential;
    int status;
    const char* message;
  };
  const Case cases[] = {
      {"forbidden oauth", oauth_credential(ProviderKind::openai, "a", "r", 0), 403, "OpenAI usage request failed."},
      {"api key 401", meterlo::testing::api_key_credential(ProviderKind::openai, "k"), 401,
       "OpenAI usage request failed."},
      {"server error", oauth_credential(ProviderKind::openai, "a", "r", 0), 500, "OpenAI usage request failed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Requests are cleared per case so the counts below hold for this case alone. The same id o-1
    // is overwritten each time.
    server_.clear_requests();
    store("o-1", c.credential);
    server_.reply("GET", kUsagePath, c.status, "{}");
    const auto mark = LogCapture::instance().mark();
    auto usage = fetch_usage(auth(), "o-1", ProviderKind::openai);
    ASSERT_FALSE(usage);
    EXPECT_EQ(usage.error().message(), c.message);
    EXPECT_EQ(requests_to(kUsagePath).size(), 1u);
    EXPECT_TRUE(requests_to(kTokenPath).empty());
    EXPECT_TRUE(warnings_since(mark).empty());
  }
}

// The usage endpoint answers 200 here, but the failed credits request alone makes the whole read
// fail. Its detail names the credits request.
TEST_F(ProviderServiceTest, ResetCreditsFailureFailsTheUsageRead) {
  store("o-1", oauth_credential(ProviderKind::openai, "a", "r", 0));
  server_.reply("GET", kUsagePath, 200, kOpenAiUsage);
  server_.reply("GET", kCreditsPath, 500, "down");
  auto usage = fetch_usage(auth(), "o-1", ProviderKind::openai);
  ASSERT_FALSE(usage);
  EXPECT_EQ(usage.error().message(), "OpenAI usage request failed.");
  EXPECT_EQ(usage.error().detail(), "OpenAI usage reset credits request rejected(status: 500, body: down)");
}

// None of these cases may reach a provider. The check after the loop covers every case at once.
TEST_F(ProviderServiceTest, MissingOrUnreadableCredentialSendsNothing) {
  struct Case {
    ProviderKind kind;
    std::optional<AuthCredential> stored;
    const char* message;
    const char* detail;
  };
  const Case cases[] = {
      {ProviderKind::openai, std::nullopt, "OpenAI authentication not found.", "OpenAI auth not found"},
      {ProviderKind::anthropic, std::nullopt, "Anthropic authentication not found.", "Anthropic auth not found"},
      {ProviderKind::google, std::nullopt, "Google authentication not found.", "Google auth not found"},
      {ProviderKind::z_ai, std::nullopt, "Z.ai API key not found.", "Z.ai auth not found"},
      {ProviderKind::google, oauth_credential(ProviderKind::openai, "a", "r", 0),
       "Failed to load Google authentication.", "Keyring auth provider mismatch(expected: google, actual: openai)"},
      // A Z.ai profile holding something other than a usable key.
      {ProviderKind::z_ai, oauth_credential(ProviderKind::z_ai, "a", "r", 0), "Z.ai API key not found.",
       "invalid provider credential: Z.ai auth contains an empty or invalid API key"},
      {ProviderKind::z_ai, meterlo::testing::api_key_credential(ProviderKind::z_ai, " \t "), "Z.ai API key not found.",
       "invalid provider credential: Z.ai auth contains an empty or invalid API key"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each case gets its own id, so a std::nullopt case truly finds nothing and never sees an
    // earlier case's save.
    const std::string id = "p-" + std::to_string(n++);
    SCOPED_TRACE(id);
    if (c.stored) store(id, *c.stored);
    auto usage = fetch_usage(auth(), id, c.kind);
    ASSERT_FALSE(usage);
    EXPECT_EQ(usage.error().message(), c.message);
    EXPECT_EQ(usage.error().detail(), c.detail);
  }
  EXPECT_TRUE(server_.requests().empty());
}

// The keyring locks while the program runs. Credentials already read stay
// in memory, but a refresh needs the keyring, and a profile not read yet
// cannot be: those polls answer the keyring's own sentence (the page shows
// the keyring's state, not a sign-in), and no token request goes out.
TEST_F(ProviderServiceTest, AKeyringLockedWhileRunningAnswersItsOwnSentence) {
  // This test builds its own service over a memory backend, because locking is done through that
  // backend. The cached wrapper is what lets credentials already read outlive the lock.
  auto memory = std::make_shared<haspel::MemoryCredentialBackend>();
  auth::ProviderAuthService service("Meterlo", haspel::cached_backend(memory));
  // This expiry is a day away, so a refresh can only come from a 401.
  const AuthCredential day_valid =
      oauth_credential(ProviderKind::openai, "day-access", "day-refresh", now_millis() + 86'400'000);
  struct Case {
    const char* name;
    AuthCredential stored;
    bool read_before_the_lock;
    int usage_status;  // the provider's answer to the stored access token
    const char* message;
    std::size_t usage_requests;
  };
  // The cases run as follows. "Expired" needs a refresh and sends nothing. "A 401" sends one
  // request, then cannot refresh. "Not read" cannot load at all. "40 s left" goes out with its
  // stored token and succeeds.
  const Case cases[] = {
      {"expired, due for its refresh", oauth_credential(ProviderKind::openai, "old", "r", now_millis() - 1000), true,
       200, "The keyring is locked.", 0},
      {"a 401 to a token valid for a day", day_valid, true, 401, "The keyring is locked.", 1},
      {"not read before the lock", day_valid, false, 200, "The keyring is locked.", 0},
      {"due, still valid for 40 s: used as it is",
       oauth_credential(ProviderKind::openai, "due-access", "r", now_millis() + 40'000), true, 200, nullptr, 1},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "o-" + std::to_string(n++);
    // The keyring is unlocked for each save, then locked only for the fetch.
    memory->set_locked(false);
    server_.clear_requests();
    // Saving through service is what makes the credential count as read for these cases.
    ASSERT_TRUE(service.save_auth(id, c.stored));
    if (!c.read_before_the_lock) {
      // Another process's cache-less view: this service has not read it.
      auto fresh = std::make_shared<auth::ProviderAuthService>("Meterlo", haspel::cached_backend(memory));
      memory->set_locked(true);
      auto usage = fetch_usage(*fresh, id, ProviderKind::openai);
      ASSERT_FALSE(usage);
      EXPECT_EQ(usage.error().message(), c.message);
      EXPECT_TRUE(server_.requests().empty());
      continue;
    }
    memory->set_locked(true);
    // A success needs a parseable usage body, while any failing status gets "{}".
    server_.reply("GET", kUsagePath, c.usage_status, c.usage_status == 200 ? kOpenAiUsage : "{}");
    auto usage = fetch_usage(service, id, ProviderKind::openai);
    if (c.message == nullptr) {
      ASSERT_TRUE(usage) << usage.error().detail();
    } else {
      ASSERT_FALSE(usage);
      EXPECT_EQ(usage.error().message(), c.message);
    }
    EXPECT_EQ(requests_to(kUsagePath).size(), c.usage_requests);
    // No case may send a token request while the keyring is locked, whatever the usage request
    // did.
    EXPECT_TRUE(requests_to(kTokenPath).empty()) << "no refresh while locked";
  }

  // No Secret Service to ask: its own sentence.
  memory->fail_on(haspel::MemoryCredentialBackend::Operation::LockState, "",
                  haspel::CredentialStoreFailure::no_storage_access("no Secret Service"));
  // o-0 holds the first case's expired credential. A failing LockState check gives the sentence
  // for a keyring that cannot be reached, not the one for a locked keyring.
  auto usage = fetch_usage(service, "o-0", ProviderKind::openai);
  ASSERT_FALSE(usage);
  EXPECT_EQ(usage.error().message(), "The keyring cannot be reached.");

  // Unlocked, the refresh goes out and the usage comes.
  memory->clear_failures();
  // Unlocked again, o-0's expired credential is refreshed. This makes the single token request
  // counted below, since the last case cleared the requests and sent none.
  memory->set_locked(false);
  server_.reply("GET", kUsagePath, 200, kOpenAiUsage);
  usage = fetch_usage(service, "o-0", ProviderKind::openai);
  ASSERT_TRUE(usage) << usage.error().detail();
  EXPECT_EQ(requests_to(kTokenPath).size(), 1u);
}

// A Z.ai key is never refreshed or retried. A 401 or 403 names the key as invalid, a 500 gives the
// general sentence, and each case sends one request.
TEST_F(ProviderServiceTest, ZaiKeyRejections) {
  store("z-1", meterlo::testing::api_key_credential(ProviderKind::z_ai, "id.secret"));
  for (const int status : {401, 403, 500}) {
    SCOPED_TRACE(status);
    server_.clear_requests();
    server_.reply("GET", kZaiQuotaPath, status, R"({"msg":"no"})");
    auto usage = fetch_usage(auth(), "z-1", ProviderKind::z_ai);
    ASSERT_FALSE(usage);
    EXPECT_EQ(usage.error().message(),
              status == 500 ? "Z.ai usage request failed." : "Z.ai API key invalid. Check your API key.");
    EXPECT_EQ(server_.requests().size(), 1u) << "no refresh, no retry";
  }
  server_.reply("GET", kZaiQuotaPath, 200, kZaiQuota);
  auto usage = fetch_usage(auth(), "z-1", ProviderKind::z_ai);
  ASSERT_TRUE(usage) << usage.error().detail();
  EXPECT_EQ(usage->five_hour->utilization, 40.0);
  // The stored key goes out as a Bearer token exactly as it was saved.
  EXPECT_EQ(server_.requests().back().header("Authorization"), "Bearer id.secret");
}

// The sentence, and the cause: a request that got no answer, or one the
// provider timed out on, was busy with or failed, passes.
TEST_F(ProviderServiceTest, MapProviderErrorTable) {
  using tessun::ProviderApiError;
  using Cause = ProviderServiceError::Cause;
  // map_provider_error gives Z.ai's 401, 403 and invalid credential their own sentences, and every
  // other case gets the sentence passed in. The detail is always error.to_string(). Statuses 408,
  // 429 and 5xx, a request that failed and a read that failed are passing; all else is other.
  struct Case {
    ProviderKind kind;
    ProviderApiError error;
    const char* message;
    Cause cause;
  };
  const Case cases[] = {
      {ProviderKind::z_ai, ProviderApiError::rejected("Z.ai quota", 401, ""),
       "Z.ai API key invalid. Check your API key.", Cause::other},
      {ProviderKind::z_ai, ProviderApiError::rejected("Z.ai quota", 403, ""),
       "Z.ai API key invalid. Check your API key.", Cause::other},
      {ProviderKind::z_ai, ProviderApiError::invalid_credential("x"), "Z.ai API key not found.", Cause::other},
      {ProviderKind::z_ai, ProviderApiError::rejected("Z.ai quota", 429, ""), "sentence", Cause::passing},
      {ProviderKind::openai, ProviderApiError::rejected("OpenAI usage", 401, ""), "sentence", Cause::other},
      {ProviderKind::google, ProviderApiError::invalid_credential("x"), "sentence", Cause::other},
      {ProviderKind::openai, ProviderApiError::rejected("OpenAI usage", 408, ""), "sentence", Cause::passing},
      {ProviderKind::openai, ProviderApiError::rejected("OpenAI usage", 500, ""), "sentence", Cause::passing},
      {ProviderKind::openai, ProviderApiError::rejected("OpenAI usage", 503, ""), "sentence", Cause::passing},
      {ProviderKind::openai, ProviderApiError::rejected("OpenAI usage", 400, ""), "sentence", Cause::other},
      {ProviderKind::openai, ProviderApiError::rejected("OpenAI usage", 404, ""), "sentence", Cause::other},
      {ProviderKind::openai, ProviderApiError::request_failed("OpenAI usage", "Timeout was reached"), "sentence",
       Cause::passing},
      {ProviderKind::openai, ProviderApiError::read_failed("OpenAI usage", "connection reset"), "sentence",
       Cause::passing},
      {ProviderKind::openai, ProviderApiError::invalid_response("OpenAI usage", "not JSON", "<html>"), "sentence",
       Cause::other},
      {ProviderKind::anthropic, ProviderApiError::missing_data("Anthropic usage", "x"), "sentence", Cause::other},
  };
  for (const Case& c : cases) {
    // "sentence" is the fallback text, so an expected message of "sentence" means no
    // provider-specific wording applied.
    const ProviderServiceError mapped = map_provider_error(c.kind, "sentence", c.error);
    EXPECT_EQ(mapped.message(), c.message) << c.error.to_string();
    EXPECT_EQ(mapped.detail(), c.error.to_string());
    EXPECT_EQ(mapped.cause(), c.cause) << c.error.to_string();
  }
}

// A token refresh that fails because the token endpoint is out of reach,
// timed out, busy or down passes as the usage request's own failure does
// (a card keeps what it showed); one the provider refuses does not. Both
// roads: the refresh of a token about to expire, before the request, and
// the one after a 401.
TEST_F(ProviderServiceTest, AFailedRefreshPassesWhenItsCauseDoes) {
  using Cause = ProviderServiceError::Cause;
  // Each case runs twice below: once with the refresh before the request, once with the refresh
  // after a 401.
  struct Case {
    const char* name;
    int status;  // the token endpoint's answer; 0: nothing listens
    const char* body;
    Cause cause;
  };
  const Case cases[] = {
      {"unreachable", 0, "", Cause::passing},
      {"503 with an OAuth error", 503, R"({"error":"temporarily_unavailable"})", Cause::passing},
      {"502 from a proxy", 502, "<html>bad gateway</html>", Cause::passing},
      {"500 without a body", 500, "", Cause::passing},
      {"429", 429, R"({"error":"slow_down"})", Cause::passing},
      {"408", 408, "", Cause::passing},
      {"a refused refresh token", 400, R"({"error":"invalid_grant"})", Cause::other},
      {"401", 401, R"({"error":"invalid_client"})", Cause::other},
      {"200 without a token", 200, R"({"access_token":"a"})", Cause::other},
  };
  // The sign-in base URL is kept so that it can be restored after the unreachable case points it
  // elsewhere.
  const std::string serving = meterlo::endpoints::base_url(Endpoint::openai_signin);
  for (const Case& c : cases) {
    for (const bool after_a_401 : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (after_a_401 ? ", after a 401" : ", before the request"));
      if (c.status == 0) {
        // This points the sign-in endpoint at port 1 on loopback, the "nothing listens" case,
        // while usage still goes to the fake server.
        meterlo::endpoints::testing::set_base_url(Endpoint::openai_signin, "http://127.0.0.1:1");
      } else {
        server_.reply("POST", kTokenPath, c.status, c.body);
      }
      if (after_a_401) {
        // An expiry of 0 takes the 401 road; the 30 s expiry below takes the refresh before the
        // request.
        store("o-1", oauth_credential(ProviderKind::openai, "stale-access", "old-refresh", 0));
        usage_unauthorized(1);
      } else {
        store("o-1", oauth_credential(ProviderKind::openai, "stale-access", "old-refresh", now_millis() + 30 * 1000));
        server_.reply("GET", kUsagePath, 200, kOpenAiUsage);
      }
      auto usage = fetch_usage(auth(), "o-1", ProviderKind::openai);
      // The URL is restored right after the call and before any check. The next case's token
      // replies then reach the fake server even if an EXPECT below fails.
      meterlo::endpoints::testing::set_base_url(Endpoint::openai_signin, serving);
      ASSERT_FALSE(usage);
      EXPECT_EQ(usage.error().cause(), c.cause) << usage.error().detail();
      EXPECT_EQ(usage.error().message(),
                after_a_401 ? "Token refresh failed" : "Failed to load OpenAI authentication.");
      // Whatever the cause, a failed refresh leaves the stored access token unchanged.
      EXPECT_EQ(stored("o-1", ProviderKind::openai).access, "stale-access");
    }
  }
}

// The profile's single organization becomes one entry, with both id and uuid taken from
// organization.uuid.
TEST_F(ProviderServiceTest, OrganizationsOfAnAnthropicProfile) {
  store("a-1", oauth_credential(ProviderKind::anthropic, "a", "r", 0));
  server_.reply(
      "GET", "/api/oauth/profile", 200,
      R"({"account":{"uuid":"acc-1"},"organization":{"uuid":"org-1","name":"Acme","organization_type":"claude_max"}})");
  auto organizations = fetch_organizations(auth(), "a-1", ProviderKind::anthropic);
  ASSERT_TRUE(organizations) << organizations.error().detail();
  ASSERT_EQ(organizations->size(), 1u);
  EXPECT_EQ((*organizations)[0].id, "org-1");
  EXPECT_EQ((*organizations)[0].uuid, "org-1");

  // The fixture's keyring still holds a-1, so this failure comes from the profile request alone
  // and gets its own sentence.
  server_.reply("GET", "/api/oauth/profile", 500, "down");
  auto failed = fetch_organizations(auth(), "a-1", ProviderKind::anthropic);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "Anthropic organization request failed.");
}

// The redeem request id goes into the body unchanged, its spaces included, alongside the credit
// id.
TEST_F(ProviderServiceTest, ResetCreditIsConsumedWithTheTextsUnchanged) {
  store("o-1", oauth_credential(ProviderKind::openai, "a", "r", 0));
  server_.reply("POST", "/backend-api/wham/rate-limit-reset-credits/consume", 200,
                R"({"code":"ok","windows_reset":2})");
  auto consumed = consume_reset_credit(auth(), "o-1", ProviderKind::openai, " key ", "cr_1");
  ASSERT_TRUE(consumed) << consumed.error().detail();
  EXPECT_EQ(consumed->code, "ok");
  EXPECT_EQ(consumed->windows_reset, 2);
  EXPECT_EQ(server_.requests().back().body, R"({"redeem_request_id":" key ","credit_id":"cr_1"})");

  server_.reply("POST", "/backend-api/wham/rate-limit-reset-credits/consume", 500, "down");
  auto failed = consume_reset_credit(auth(), "o-1", ProviderKind::openai, "k", "c");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "OpenAI usage reset request failed.");
}

// Google has no statistics, so the request fails before anything is sent. The check on the
// server's requests covers only this part.
TEST_F(ProviderServiceTest, StatisticsFailuresAllGiveOneSentence) {
  store("g-1", oauth_credential(ProviderKind::google, "a", "r", 0));
  auto unsupported = fetch_statistics(auth(), "g-1", ProviderKind::google);
  ASSERT_FALSE(unsupported);
  EXPECT_EQ(unsupported.error().message(), "Provider statistics request failed.");
  EXPECT_EQ(unsupported.error().detail(), "provider statistics are not supported(provider: google)");
  EXPECT_TRUE(server_.requests().empty());

  // The statistics request takes the same refresh road after a 401.
  store("o-1", oauth_credential(ProviderKind::openai, "stale-access", "r", 0));
  // profiles/me answers 401 every time. The request is refreshed and retried once with the
  // fixture's fresh token, then fails with one warning.
  server_.reply("GET", "/backend-api/wham/profiles/me", 401, "{}");
  const auto mark = LogCapture::instance().mark();
  auto unauthorized = fetch_statistics(auth(), "o-1", ProviderKind::openai);
  ASSERT_FALSE(unauthorized);
  EXPECT_EQ(unauthorized.error().message(), "Provider statistics request failed.");
  EXPECT_EQ(requests_to("/backend-api/wham/profiles/me"),
            (std::vector<std::string>{"Bearer stale-access", "Bearer fresh-access"}));
  EXPECT_EQ(warnings_since(mark), std::vector<std::string>{kRetryLine});
}

}  // namespace
}  // namespace meterlo::provider
