/*
 * Tests GoogleAuth's loopback OAuth sign-in and its token refresh against one FakeServer, shared
 * by the suite, that stands in for the accounts, token and API hosts. start() yields an
 * authorization URL whose redirect_uri names a local listener. Each sign-in test runs complete()
 * on a BackgroundCall while visit_redirect() plays the browser against that listener, then checks
 * what reached the fake server. refresh() is called directly with a stored credential. Token and
 * user-info answers are set with reply() before a flow starts, and SetUp clears recorded requests
 * and repoints the endpoints, so each test sees only its own traffic.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <regex>

#include "background_call.h"
#include "fake_server.h"
#include "meterlo/endpoints_testing.h"
#include "meterlo/oauth_clients.h"
#include "tessun/google/auth.h"
#include "tessun/time_util.h"

namespace {

using meterlo::endpoints::Endpoint;
using meterlo::testing::BackgroundCall;
using meterlo::testing::FakeServer;
using tessun::AuthCredential;
using tessun::AuthorizationInput;
using tessun::ProviderAuthError;
using tessun::ProviderKind;
using tessun::google::GoogleAuth;

// Finds the first `name=` after a '?' or '&' and returns its raw, still percent-encoded value up
// to the next '&' or '#'. An absent parameter yields an empty string. It is also used on form
// bodies, where every parameter but the first follows an '&'.
std::string query_param(const std::string& url, const std::string& name) {
  const std::regex re("[?&]" + name + "=([^&#]*)");
  std::smatch m;
  return std::regex_search(url, m, re) ? m[1].str() : std::string();
}

// Puts a backslash before each regex metacharacter ($& is the whole match), so the dots and colon
// of a base URL or client id match only themselves.
std::string regex_quote(const std::string& text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, special, R"(\$&)");
}

// What the browser gets back from the loopback listener.
struct BrowserVisit {
  // Stays -1 when the listener gave no answer, because visit_redirect then returns a default
  // BrowserVisit.
  int status = -1;
  std::string body;
  std::string content_type;
};

// Plays the browser: follows the redirect URI of `authorize_url` with `query`.
BrowserVisit visit_redirect(const std::string& authorize_url, const std::string& query) {
  const std::string redirect = httplib::detail::decode_url(query_param(authorize_url, "redirect_uri"), true);
  const auto after_scheme = redirect.substr(std::string("http://").size());
  // Splits "host:port/callback" at the first slash: the part before it becomes the client's host
  // and the rest is the request path.
  const auto slash = after_scheme.find('/');
  httplib::Client browser("http://" + after_scheme.substr(0, slash));
  const std::string path = after_scheme.substr(slash);
  // An empty query sends the bare path, with no '?'.
  auto res = browser.Get(query.empty() ? path : path + "?" + query);
  if (!res) return {};
  return {res->status, res->body, res->get_header_value("Content-Type")};
}

std::int64_t now_millis() {
  // Converts nanoseconds to milliseconds, the unit that the credential's expires field is compared
  // in.
  return tessun::unix_now_nanos() / 1'000'000;
}

// One server for the whole suite: stopping a server waits out the client's
// kept-alive connections, which would cost every test a second.
class GoogleAuthTest : public ::testing::Test {
 protected:
  // Runs once before any fixture object exists. This matters because server_ binds to *shared_
  // when each test's fixture is constructed.
  static void SetUpTestSuite() { shared_ = std::make_unique<FakeServer>(); }
  static void TearDownTestSuite() { shared_.reset(); }
  void SetUp() override {
    // Drops requests left by earlier tests. Requests of the last test in the suite are still
    // recorded when the next one starts.
    server_.clear_requests();
    // Points all three endpoints back at the shared server. Tests that move one endpoint to an
    // unreachable port rely on this to undo the change for the next test.
    for (Endpoint e : {Endpoint::google_accounts, Endpoint::google_token, Endpoint::google_api}) {
      meterlo::endpoints::testing::set_base_url(e, server_.base_url());
    }
  }

  // Compares the whole target exactly, so a request whose target carried a query string would not
  // be counted.
  std::vector<meterlo::testing::RecordedRequest> requests_to(const std::string& path) const {
    std::vector<meterlo::testing::RecordedRequest> out;
    for (const auto& r : server_.requests()) {
      if (r.target == path) out.push_back(r);
    }
    return out;
  }

  // The refresh token "stored-refresh" and expires 1 are what the refresh tests compare against.
  // The account is optional so that the fallback can be checked both with and without a previous
  // account.
  static AuthCredential stored(std::optional<std::string> account) {
    return {ProviderKind::google, tessun::AuthCredentialType::oauth, "old-access", "stored-refresh", 1,
            std::move(account)};
  }

  static inline std::unique_ptr<FakeServer> shared_;
  // Reference taken from shared_ at fixture construction; it stays valid until TearDownTestSuite
  // resets the pointer.
  FakeServer& server_ = *shared_;
};

TEST_F(GoogleAuthTest, AuthorizationUrlParametersInOrder) {
  GoogleAuth auth;
  EXPECT_EQ(auth.kind(), ProviderKind::google);
  // start() returns a result that holds an optional URL. Both layers are asserted before the
  // double dereference below.
  auto started = auth.start();
  ASSERT_TRUE(started) << started.error().to_string();
  ASSERT_TRUE(started->has_value());
  const std::string url = **started;

  // The scopes stay Google's identifiers whichever API host is in force.
  const std::regex expected(
      regex_quote(server_.base_url()) + R"(/o/oauth2/v2/auth\?response_type=code&client_id=)" +
      regex_quote(tessun::form_urlencode(meterlo::oauth_clients::google_client_id())) +
      R"(&state=[A-Za-z0-9_-]{22}&code_challenge=[A-Za-z0-9_-]{43}&code_challenge_method=S256)"
      R"(&redirect_uri=http%3A%2F%2F127\.0\.0\.1%3A([0-9]+)%2Fcallback)"
      R"(&scope=https%3A%2F%2Fwww\.googleapis\.com%2Fauth%2Fcloud-platform\+)"
      R"(https%3A%2F%2Fwww\.googleapis\.com%2Fauth%2Fuserinfo\.email&access_type=offline&prompt=consent)");
  std::smatch m;
  // regex_match must cover the whole URL, so the order of the parameters is checked as well as
  // their values. The one capture group is the listener's port.
  ASSERT_TRUE(std::regex_match(url, m, expected)) << url;
  EXPECT_GT(std::stoi(m[1].str()), 0) << "the system chose a port";

  // A second start keeps the first sign-in; so does a wrong input.
  auto second = auth.start();
  // The pending sign-in blocks a second start rather than being replaced.
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().to_string(), "provider authentication is already in progress(provider: google)");
  // "c#s" looks like a pasted code and state but is still the wrong kind of input. Neither
  // rejected attempt ends the pending sign-in, as the loopback completion below shows.
  for (auto input : {AuthorizationInput::api_key("k"), AuthorizationInput::authorization_code("c#s")}) {
    auto wrong = auth.complete(input);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().to_string(), "invalid provider authentication input: Google requires a loopback callback");
  }
  // complete() waits for the browser, so it runs on a BackgroundCall. The second lambda visits the
  // redirect with an error, which gives the listener an answer if the test leaves without one.
  BackgroundCall completion([&] { return auth.complete(AuthorizationInput::loopback_redirect()); },
                            [&] { (void)visit_redirect(url, "error=test_ended"); });
  // The listener answers the browser with 200 even for a provider error. The failure shows only in
  // complete()'s result.
  EXPECT_EQ(visit_redirect(url, "error=access_denied").status, 200);
  EXPECT_EQ(completion.get().error().kind(), ProviderAuthError::Kind::Callback);
  // Denied consent ends the flow before any token or user-info request is made.
  EXPECT_TRUE(server_.requests().empty()) << "nothing reaches Google before the redirect";
}

TEST_F(GoogleAuthTest, LoopbackSignInEndToEnd) {
  server_.reply(
      "POST", "/token", 200,
      R"({"access_token":"at-1","token_type":"Bearer","expires_in":3599,"refresh_token":"rt-1","scope":"x"})");
  server_.reply("GET", "/oauth2/v2/userinfo", 200, R"({"id":"1","email":"me@example.com","verified_email":true})");

  GoogleAuth auth;
  auto started = auth.start();
  ASSERT_TRUE(started) << started.error().to_string();
  const std::string url = **started;
  const std::string state = query_param(url, "state");

  BackgroundCall completion([&] { return auth.complete(AuthorizationInput::loopback_redirect()); },
                            [&] { (void)visit_redirect(url, "error=test_ended"); });
  // The code stays percent-encoded all the way into the token body checked below. The extra scope
  // parameter is ignored.
  const BrowserVisit visit = visit_redirect(url, "state=" + state + "&code=4%2F0-the-code&scope=x");
  EXPECT_EQ(visit.status, 200);
  // The success page is compared byte for byte, together with its length and its content type.
  EXPECT_EQ(visit.body, kestrow::kAuthorizationCompletePage);
  EXPECT_EQ(visit.body.size(), 267u);
  EXPECT_EQ(visit.content_type, "text/html; charset=utf-8");

  // Taken before get() so that the lower bound holds however long the exchange takes. expires_in
  // 3599 s is 3,599,000 ms, and the lower bound allows 5,000 ms less than that.
  const std::int64_t before = now_millis();
  auto credential = completion.get();
  ASSERT_TRUE(credential) << credential.error().to_string();
  EXPECT_EQ(credential->provider, ProviderKind::google);
  EXPECT_EQ(credential->type, tessun::AuthCredentialType::oauth);
  EXPECT_EQ(credential->access, "at-1");
  EXPECT_EQ(credential->refresh, "rt-1");
  EXPECT_EQ(credential->account_id, "me@example.com");
  EXPECT_GE(credential->expires, before + 3'599'000 - 5'000);
  EXPECT_LE(credential->expires, now_millis() + 3'599'000);

  const auto tokens = requests_to("/token");
  ASSERT_EQ(tokens.size(), 1u);
  const auto& token = tokens[0];
  EXPECT_EQ(token.method, "POST");
  EXPECT_EQ(token.header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(token.header("Accept"), "application/json");
  // The client id and secret travel in the form body instead.
  EXPECT_EQ(token.header_count("Authorization"), 0u) << "the client authenticates in the body";
  // The verifier is read back from the body and hashed with S256. Matching the challenge in the
  // authorize URL shows that one PKCE pair spans both steps.
  const std::string verifier = query_param(token.body, "code_verifier");
  EXPECT_EQ(tessun::pkce_s256(verifier), query_param(url, "code_challenge"));
  // The exact body pins the field order. redirect_uri is compared in the encoded form it has in
  // the URL.
  EXPECT_EQ(token.body, "grant_type=authorization_code&code=4%2F0-the-code&code_verifier=" + verifier +
                            "&client_id=" + tessun::form_urlencode(meterlo::oauth_clients::google_client_id()) +
                            "&client_secret=" + tessun::form_urlencode(meterlo::oauth_clients::google_client_secret()) +
                            "&redirect_uri=" + query_param(url, "redirect_uri"));

  const auto infos = requests_to("/oauth2/v2/userinfo");
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(infos[0].method, "GET");
  EXPECT_EQ(infos[0].header("Authorization"), "Bearer at-1");
  EXPECT_TRUE(infos[0].body.empty());

  // A successful completion uses up the sign-in just as a failed one does.
  auto again = auth.complete(AuthorizationInput::loopback_redirect());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().to_string(), "provider authentication has not been started(provider: google)");
}

TEST_F(GoogleAuthTest, RedirectChecks) {
  struct Case {
    std::string query;  // "STATE" stands for the state that was sent
    std::string error;
  };
  // An error parameter is reported even with a wrong state, so it is checked before the state. A
  // missing state counts as a mismatch, and a right state without a code fails as a missing code.
  const Case cases[] = {
      {"error=access_denied&state=other", "provider authentication callback failed: access_denied"},
      {"", "provider authentication state does not match(provider: google)"},
      {"code=c", "provider authentication state does not match(provider: google)"},
      {"code=c&state=STATEx", "provider authentication state does not match(provider: google)"},
      {"state=STATE", "provider authentication callback failed: authorization code is missing"},
  };
  for (const auto& c : cases) {
    GoogleAuth auth;
    auto started = auth.start();
    ASSERT_TRUE(started) << started.error().to_string();
    const std::string url = **started;
    BackgroundCall completion([&] { return auth.complete(AuthorizationInput::loopback_redirect()); },
                            [&] { (void)visit_redirect(url, "error=test_ended"); });
    // Substitutes the state that was sent for each "STATE", so "STATEx" becomes the real state
    // with one extra character.
    const std::string query = std::regex_replace(c.query, std::regex("STATE"), query_param(url, "state"));
    EXPECT_EQ(visit_redirect(url, query).status, 200) << c.query;
    auto result = completion.get();
    ASSERT_FALSE(result) << c.query;
    EXPECT_EQ(result.error().to_string(), c.error) << c.query;
    // The failed completion used up the sign-in.
    EXPECT_EQ(auth.complete(AuthorizationInput::loopback_redirect()).error().kind(),
              ProviderAuthError::Kind::NotStarted);
  }
  // None of these callbacks leads to a token request.
  EXPECT_TRUE(server_.requests().empty());

  // A state that differs only in letter case is another state.
  GoogleAuth auth;
  const std::string url = **auth.start();
  std::string state = query_param(url, "state");
  // Flips the case of the first letter in the state. The ASSERT guards against a state made only
  // of digits, '-' and '_'.
  const auto letter =
      std::find_if(state.begin(), state.end(), [](char ch) { return std::isalpha(static_cast<unsigned char>(ch)); });
  ASSERT_NE(letter, state.end());
  *letter = static_cast<char>(std::islower(static_cast<unsigned char>(*letter)) ? std::toupper(*letter)
                                                                                : std::tolower(*letter));
  BackgroundCall completion([&] { return auth.complete(AuthorizationInput::loopback_redirect()); },
                            [&] { (void)visit_redirect(url, "error=test_ended"); });
  // The browser's result is not needed; only the completion's error kind is checked.
  visit_redirect(url, "code=c&state=" + state);
  EXPECT_EQ(completion.get().error().kind(), ProviderAuthError::Kind::StateMismatch);
}

TEST_F(GoogleAuthTest, FirstSignInWithoutRefreshTokenFailsBeforeUserInfo) {
  // The token answer has no refresh_token, so complete() fails on it and user info is never
  // requested.
  server_.reply("POST", "/token", 200, R"({"access_token":"at","token_type":"Bearer","expires_in":3600})");
  server_.reply("GET", "/oauth2/v2/userinfo", 200, R"({"email":"me@example.com"})");
  GoogleAuth auth;
  const std::string url = **auth.start();
  BackgroundCall completion([&] { return auth.complete(AuthorizationInput::loopback_redirect()); },
                            [&] { (void)visit_redirect(url, "error=test_ended"); });
  visit_redirect(url, "code=c&state=" + query_param(url, "state"));
  auto result = completion.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(),
            "invalid provider authentication input: Google token response is missing a refresh token");
  EXPECT_TRUE(requests_to("/oauth2/v2/userinfo").empty());
}

TEST_F(GoogleAuthTest, RefreshSendsTheRefreshGrantWithTheSecret) {
  // expires_in 0 makes expires no later than the current time.
  server_.reply("POST", "/token", 200, R"({"access_token":"at-2","token_type":"Bearer","expires_in":0})");
  server_.reply("GET", "/oauth2/v2/userinfo", 200, R"({"email":"new@example.com"})");
  GoogleAuth auth;
  auto refreshed = auth.refresh(stored("old@example.com"));
  ASSERT_TRUE(refreshed) << refreshed.error().to_string();
  EXPECT_EQ(refreshed->access, "at-2");
  EXPECT_EQ(refreshed->refresh, "stored-refresh") << "an answer without a refresh token keeps the stored one";
  EXPECT_EQ(refreshed->account_id, "new@example.com");
  EXPECT_LE(refreshed->expires, now_millis());

  const auto tokens = requests_to("/token");
  ASSERT_EQ(tokens.size(), 1u);
  // The refresh body carries the grant, the stored refresh token, the client id and the secret in
  // this order, with no redirect_uri or verifier.
  EXPECT_EQ(tokens[0].body, "grant_type=refresh_token&refresh_token=stored-refresh&client_id=" +
                                tessun::form_urlencode(meterlo::oauth_clients::google_client_id()) + "&client_secret=" +
                                tessun::form_urlencode(meterlo::oauth_clients::google_client_secret()));
  EXPECT_EQ(requests_to("/oauth2/v2/userinfo").at(0).header("Authorization"), "Bearer at-2");

  server_.clear_requests();
  // An empty refresh token fails before any request is sent.
  AuthCredential empty = stored(std::nullopt);
  empty.refresh.clear();
  EXPECT_EQ(auth.refresh(empty).error().to_string(),
            "invalid provider authentication input: Google refresh token is required");
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(GoogleAuthTest, AccountIdFromUserInfoOrTheStoredCredential) {
  struct Case {
    int status;
    std::string body;
    std::optional<std::string> previous;
    std::optional<std::string> account;
  };
  // The account comes from a text email in a 200 user-info answer. A 401 or 500 status, a null,
  // missing or non-text email, a duplicate email, or a body that does not parse all fall back to
  // the stored account, which may itself be absent.
  const Case cases[] = {
      {200, R"({"email":"me@example.com"})", "old@example.com", "me@example.com"},
      {200, R"({"email":"me@example.com"})", std::nullopt, "me@example.com"},
      {401, R"({"email":"me@example.com"})", "old@example.com", "old@example.com"},
      {500, "", std::nullopt, std::nullopt},
      {200, R"({"email":null})", "old@example.com", "old@example.com"},
      {200, R"({"id":"1"})", std::nullopt, std::nullopt},
      {200, R"({"email":42})", "old@example.com", "old@example.com"},
      {200, R"({"email":"a@x","email":"b@x"})", "old@example.com", "old@example.com"},
      {200, "not json", "old@example.com", "old@example.com"},
      {200, "", "old@example.com", "old@example.com"},
  };
  // Registered once for every case. The answer has no expires_in, and its refresh token replaces
  // the stored one in each case.
  server_.reply("POST", "/token", 200, R"({"access_token":"at","token_type":"Bearer","refresh_token":"rt-new"})");
  for (const auto& c : cases) {
    server_.reply("GET", "/oauth2/v2/userinfo", c.status, c.body);
    // A fresh GoogleAuth per case; refresh needs no started sign-in.
    auto refreshed = GoogleAuth().refresh(stored(c.previous));
    ASSERT_TRUE(refreshed) << c.body;
    EXPECT_EQ(refreshed->account_id, c.account) << c.status << " " << c.body;
    EXPECT_EQ(refreshed->refresh, "rt-new");
  }

  // No answer at all from the user-info host is no failure either.
  meterlo::endpoints::testing::set_base_url(Endpoint::google_api, "http://127.0.0.1:1");
  auto refreshed = GoogleAuth().refresh(stored("old@example.com"));
  ASSERT_TRUE(refreshed) << refreshed.error().to_string();
  EXPECT_EQ(refreshed->account_id, "old@example.com");
}

TEST_F(GoogleAuthTest, TokenFailuresKeepTheClientSecretOut) {
  // Copied so that it can be searched for in every error text below.
  const std::string secret(meterlo::oauth_clients::google_client_secret());
  server_.reply("POST", "/token", 401,
                R"({"error":"invalid_client","error_description":"The OAuth client was not found."})");
  auto rejected = GoogleAuth().refresh(stored(std::nullopt));
  ASSERT_FALSE(rejected);
  // The text carries only the OAuth error code, not its description.
  EXPECT_EQ(rejected.error().to_string(), "provider OAuth protocol failed: invalid_client");

  // An unreachable token host gives a generic message with no detail.
  meterlo::endpoints::testing::set_base_url(Endpoint::google_token, "http://127.0.0.1:1");
  auto unreachable = GoogleAuth().refresh(stored(std::nullopt));
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().to_string(), "provider authentication request failed");
  // Checks the full text, the source and the message of both errors.
  for (const auto* error : {&rejected.error(), &unreachable.error()}) {
    EXPECT_EQ(error->to_string().find(secret), std::string::npos);
    EXPECT_EQ(error->source().find(secret), std::string::npos);
    EXPECT_EQ(error->message().find(secret), std::string::npos);
  }
}

// A null or absent email parses with no email. A non-text email, a duplicate email or a non-object
// answer fails. Other members of any type are ignored.
TEST(GoogleUserInfoTest, ReadingRules) {
  EXPECT_EQ(tessun::google::parse_user_info_response(R"({"email":"a@b","other":[1,{}]})")->email, "a@b");
  EXPECT_FALSE(tessun::google::parse_user_info_response(R"({"email":null})")->email);
  EXPECT_FALSE(tessun::google::parse_user_info_response(R"({})")->email);
  EXPECT_FALSE(tessun::google::parse_user_info_response(R"({"email":1})"));
  EXPECT_FALSE(tessun::google::parse_user_info_response(R"({"email":"a","email":"b"})"));
  EXPECT_FALSE(tessun::google::parse_user_info_response(R"(["a"])"));
}

}  // namespace
