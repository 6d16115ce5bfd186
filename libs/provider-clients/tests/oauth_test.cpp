/*
 * Tests the OAuth helpers and the BrowserAuth flow. They cover token-answer classification and
 * error mapping, callback-query checks, building a credential from a token response, and full
 * loopback sign-in and refresh against a FakeServer token endpoint. loopback_settings wires a
 * google BrowserAuth to the fake server's /authorize and /token routes. visit_redirect plays the
 * browser by pulling redirect_uri out of the authorize URL and requesting it with a chosen query.
 * BrowserAuth holds at most one pending sign-in: start fills it, a successful or state-failing
 * complete empties it, and a wrong-input complete leaves it in place.
 */
#include "tessun/oauth.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <regex>

#include "background_call.h"
#include "fake_server.h"
#include "tessun/time_util.h"

namespace {

using meterlo::testing::BackgroundCall;
using meterlo::testing::FakeServer;
using tessun::ProviderAuthError;
using tessun::ProviderKind;

// Matches name after ? or &, and captures up to the next & or #. It returns an empty string when
// the parameter is absent, so absent and empty values look the same to callers.
std::string query_param(const std::string& url, const std::string& name) {
  const std::regex re("[?&]" + name + "=([^&#]*)");
  std::smatch m;
  return std::regex_search(url, m, re) ? m[1].str() : std::string();
}

TEST(OAuthErrorsTest, ConfigurationError) {
  auto error = tessun::configuration_error({"bad"});
  EXPECT_EQ(error.kind(), ProviderAuthError::Kind::InvalidConfiguration);
}

// The Content-Type header is added only when one is given, so std::nullopt models an answer with
// no Content-Type at all.
tessun::HttpResponse answer(std::uint16_t status, std::string body, std::optional<std::string> content_type) {
  tessun::HttpResponse r;
  r.status = status;
  r.body = std::move(body);
  if (content_type) r.headers.emplace_back("Content-Type", *content_type);
  return r;
}

// A failing answer is mapped by its body; whether it will likely pass (so a
// poll keeps what it showed) goes by its status: 408, 429 and 5xx pass,
// whatever body comes with them, and so does no answer at all.
TEST(TokenAnswerTest, JudgedInOrderAndMapped) {
  struct Case {
    tessun::HttpResponse response;
    ProviderAuthError::Kind kind;
    std::string text;
    bool passing;
  };
  const std::string json = "application/json";
  // Together the cases show the order of judgement. A non-2xx answer is mapped by its body: a JSON
  // error gives its code, a non-JSON body gives InvalidResponse, and an empty body gives the
  // empty-error text. A 2xx answer other than 200 is invalid. For 200, Content-Type is checked,
  // then an empty body, then the fields: a missing token_type, a duplicate key or a negative
  // expires_in each make it invalid.
  const Case cases[] = {
      {answer(400, R"({"error":"invalid_grant","error_description":"expired"})", json), ProviderAuthError::Kind::OAuth,
       "provider OAuth protocol failed: invalid_grant", false},
      {answer(401, R"({"error":"something_new"})", json), ProviderAuthError::Kind::OAuth,
       "provider OAuth protocol failed: something_new", false},
      {answer(500, "", std::nullopt), ProviderAuthError::Kind::OAuth,
       "provider OAuth protocol failed: server returned empty error response", true},
      {answer(502, "<html>bad gateway</html>", "text/html"), ProviderAuthError::Kind::InvalidResponse,
       "invalid provider authentication response", true},
      {answer(503, R"({"error":"temporarily_unavailable"})", json), ProviderAuthError::Kind::OAuth,
       "provider OAuth protocol failed: temporarily_unavailable", true},
      {answer(599, "", std::nullopt), ProviderAuthError::Kind::OAuth,
       "provider OAuth protocol failed: server returned empty error response", true},
      {answer(429, R"({"error":"slow_down"})", json), ProviderAuthError::Kind::OAuth,
       "provider OAuth protocol failed: slow_down", true},
      {answer(408, "", std::nullopt), ProviderAuthError::Kind::OAuth,
       "provider OAuth protocol failed: server returned empty error response", true},
      {answer(403, "<html>forbidden</html>", "text/html"), ProviderAuthError::Kind::InvalidResponse,
       "invalid provider authentication response", false},
      {answer(201, R"({"access_token":"a","token_type":"bearer"})", json), ProviderAuthError::Kind::InvalidResponse,
       "invalid provider authentication response", false},
      {answer(200, R"({"access_token":"a","token_type":"bearer"})", "text/plain"), ProviderAuthError::Kind::OAuth,
       "provider OAuth protocol failed: unexpected response Content-Type: \"text/plain\", should be `application/json`",
       false},
      {answer(200, "", json), ProviderAuthError::Kind::OAuth,
       "provider OAuth protocol failed: server returned empty response body", false},
      {answer(200, R"({"access_token":"a"})", json), ProviderAuthError::Kind::InvalidResponse,
       "invalid provider authentication response", false},
      {answer(200, R"({"access_token":"a","token_type":"b","id_token":"x","id_token":"y"})", json),
       ProviderAuthError::Kind::InvalidResponse, "invalid provider authentication response", false},
      {answer(200, R"({"access_token":"a","token_type":"b","expires_in":-1})", json),
       ProviderAuthError::Kind::InvalidResponse, "invalid provider authentication response", false},
  };
  // Every case must fail to read. Only the mapped error is compared, and passing comes from the
  // status alone, as the comment above the test states.
  for (const auto& c : cases) {
    auto result = tessun::read_token_answer(c.response);
    ASSERT_FALSE(result) << c.response.body;
    const auto error = tessun::map_token_error(result.error());
    EXPECT_EQ(error.kind(), c.kind) << c.response.status << " " << c.response.body;
    EXPECT_EQ(error.to_string(), c.text) << c.response.status << " " << c.response.body;
    EXPECT_EQ(error.passing(), c.passing) << c.response.status << " " << c.response.body;
  }
  // Content-Type is matched case-insensitively and may carry parameters, and the unknown "x" field
  // is accepted.
  auto ok = tessun::read_token_answer(
      answer(200, R"({"access_token":"a","token_type":"b","expires_in":10,"scope":"s","x":{}})", "Application/JSON; charset=utf-8"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->expires_in, 10u);
  // On a 200, a missing Content-Type is accepted; only a wrong one fails.
  EXPECT_TRUE(tessun::read_token_answer(answer(200, R"({"access_token":"a","token_type":"b"})", std::nullopt)));
  // The transport message "refused" does not appear in the mapped text, and a transport failure
  // counts as passing.
  const auto unreachable = tessun::map_token_error({tessun::TokenFailure::Kind::Transport, "refused"});
  EXPECT_EQ(unreachable.to_string(), "provider authentication request failed");
  EXPECT_TRUE(unreachable.passing()) << "no answer: the endpoint unreachable or timed out";
}

// The cases show the check order. An error parameter wins even with a wrong state, and a missing
// or mismatched state ("s" vs "S") fails before the code is looked at. Only then is a missing code
// reported, while an empty code is accepted as "".
TEST(CallbackQueryTest, ErrorThenStateThenCode) {
  struct Case {
    kestrow::QueryMap query;
    std::optional<std::string> code;
    std::string error;
  };
  const Case cases[] = {
      {{{"code", "c"}, {"state", "S"}}, "c", ""},
      {{{"code", ""}, {"state", "S"}}, "", ""},
      {{{"error", "access_denied"}, {"state", "wrong"}}, std::nullopt,
       "provider authentication callback failed: access_denied"},
      {{{"code", "c"}, {"state", "s"}}, std::nullopt, "provider authentication state does not match(provider: google)"},
      {{}, std::nullopt, "provider authentication state does not match(provider: google)"},
      {{{"state", "S"}}, std::nullopt, "provider authentication callback failed: authorization code is missing"},
  };
  for (const auto& c : cases) {
    auto result = tessun::check_callback_query(c.query, "S", ProviderKind::google);
    if (c.code) {
      ASSERT_TRUE(result);
      EXPECT_EQ(*result, *c.code);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().to_string(), c.error);
    }
  }
}

TEST(CredentialFromTokenTest, SharedRules) {
  tessun::OAuthTokenResponse answer;
  answer.access_token = "new-access";
  answer.token_type = "Bearer";
  // unix_now_nanos divided by 1'000'000 gives milliseconds, the unit the expires checks below
  // compare in.
  const std::int64_t before = tessun::unix_now_nanos() / 1'000'000;

  // With no previous credential and no missing-refresh message, an answer without a refresh token
  // still succeeds, with an empty refresh.
  auto first = tessun::credential_from_token_response(ProviderKind::openai, answer, nullptr, std::nullopt);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->refresh, "");
  EXPECT_GE(first->expires, before + 3'600'000);  // one hour when expires_in is absent
  EXPECT_LE(first->expires, before + 3'600'000 + 5'000);

  // Passing a message instead makes the missing refresh token an error whose text ends with that
  // message.
  auto missing = tessun::credential_from_token_response(ProviderKind::google, answer, nullptr,
                                                         "Google token response is missing a refresh token");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(),
            "invalid provider authentication input: Google token response is missing a refresh token");

  tessun::AuthCredential previous;
  previous.refresh = "old-refresh";
  previous.account_id = "acc";
  // With a previous credential holding "old-refresh", the message "unused" is not reported even
  // though the answer's refresh token is empty.
  answer.refresh_token = "";  // an empty token keeps the one we have
  answer.expires_in = 0;
  auto kept = tessun::credential_from_token_response(ProviderKind::google, answer, &previous, "unused");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->refresh, "old-refresh");
  // An expires_in of 0 gives an expiry no later than now.
  EXPECT_LE(kept->expires, tessun::unix_now_nanos() / 1'000'000);
  // A non-empty refresh token in the answer replaces the previous one.
  answer.refresh_token = "rotated";
  EXPECT_EQ(tessun::credential_from_token_response(ProviderKind::google, answer, &previous, "unused")->refresh,
            "rotated");
}

// A loopback provider wired to a fake token endpoint.
tessun::BrowserSignInSettings loopback_settings(const FakeServer& server, std::uint16_t port = 0) {
  tessun::BrowserSignInSettings s;
  s.kind = ProviderKind::google;
  s.client_id = "cid";
  s.client_secret = "secret";
  s.authorization_url = server.base_url() + "/authorize";
  s.token_url = server.base_url() + "/token";
  kestrow::RedirectReceiverConfig loopback("127.0.0.1", "/callback");
  // The default port 0 lets the loopback receiver pick a free port; a fixed port is passed only by
  // the taken-port test.
  loopback.bind_address.port = port;
  s.loopback = loopback.with_html_response(std::string(kestrow::kAuthorizationCompletePage));
  s.scopes = {"scope-a"};
  s.extra_authorization_params = {{"access_type", "offline"}};
  s.wrong_input_message = "Google requires a loopback callback";
  s.refresh_required_message = "Google refresh token is required";
  s.missing_refresh_message = "Google token response is missing a refresh token";
  return s;
}

// Plays the browser: follows the redirect URI of `url` with `query`.
int visit_redirect(const std::string& authorize_url, const std::string& query) {
  const std::string redirect = httplib::detail::decode_url(query_param(authorize_url, "redirect_uri"), true);
  const auto after_scheme = redirect.substr(std::string("http://").size());
  const auto slash = after_scheme.find('/');
  httplib::Client browser("http://" + after_scheme.substr(0, slash));
  auto res = browser.Get(after_scheme.substr(slash) + "?" + query);
  return res ? res->status : -1;
}

TEST(BrowserAuthTest, LoopbackSignInEndToEnd) {
  FakeServer server;
  server.reply("POST", "/token", 200,
               R"({"access_token":"at","token_type":"Bearer","expires_in":3600,"refresh_token":"rt"})");
  tessun::BrowserAuth auth(loopback_settings(server));

  auto started = auth.start();
  ASSERT_TRUE(started) << started.error().to_string();
  const std::string url = started->value();
  // The prefix check fixes the parameter order: response_type, client_id, then state.
  EXPECT_EQ(url.rfind(server.base_url() + "/authorize?response_type=code&client_id=cid&state=", 0), 0u) << url;
  EXPECT_NE(url.find("&redirect_uri=http%3A%2F%2F127.0.0.1%3A"), std::string::npos);
  EXPECT_NE(url.find("&scope=scope-a&access_type=offline"), std::string::npos);

  // While one sign-in is pending, a second start fails with AlreadyInProgress.
  auto second = auth.start();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind(), ProviderAuthError::Kind::AlreadyInProgress);

  // The wrong input leaves the sign-in pending.
  auto wrong = auth.complete(tessun::AuthorizationInput::api_key("k"));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().to_string(), "invalid provider authentication input: Google requires a loopback callback");

  // complete waits for the loopback redirect, so it runs in a BackgroundCall. The second callable
  // answers the redirect with an error callback, an input that ends a waiting completion instead
  // of leaving it blocked.
  BackgroundCall completion([&] { return auth.complete(tessun::AuthorizationInput::loopback_redirect()); },
                            [&] { (void)visit_redirect(url, "error=test_ended"); });
  // The state is copied from the authorize URL, so it matches and the code is exchanged at /token.
  EXPECT_EQ(visit_redirect(url, "code=the-code&state=" + query_param(url, "state")), 200);
  auto credential = completion.get();
  ASSERT_TRUE(credential) << credential.error().to_string();
  EXPECT_EQ(credential->access, "at");
  EXPECT_EQ(credential->refresh, "rt");
  EXPECT_EQ(credential->provider, ProviderKind::google);

  // The last recorded request is the token exchange. Client credentials travel in the form body
  // with a code_verifier, and no Authorization header is sent.
  const auto token_request = server.requests().back();
  EXPECT_EQ(token_request.header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(token_request.header("Accept"), "application/json");
  EXPECT_EQ(token_request.header_count("Authorization"), 0u);
  EXPECT_EQ(token_request.body.rfind("grant_type=authorization_code&code=the-code&code_verifier=", 0), 0u)
      << token_request.body;
  EXPECT_NE(token_request.body.find("&client_id=cid&client_secret=secret&redirect_uri=http%3A%2F%2F127.0.0.1%3A"),
            std::string::npos);

  // A successful completion leaves nothing pending, so a further complete reports NotStarted.
  auto again = auth.complete(tessun::AuthorizationInput::loopback_redirect());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind(), ProviderAuthError::Kind::NotStarted);
}

TEST(BrowserAuthTest, StateMismatchEmptiesTheSlot) {
  FakeServer server;
  tessun::BrowserAuth auth(loopback_settings(server));
  auto started = auth.start();
  ASSERT_TRUE(started);
  BackgroundCall completion([&] { return auth.complete(tessun::AuthorizationInput::loopback_redirect()); },
                            [&] { (void)visit_redirect(started->value(), "error=test_ended"); });
  const std::string state = query_param(started->value(), "state");
  std::string flipped = state;
  // Flipping the first character always changes it: an 'a' becomes 'A', and any other character
  // becomes 'a'.
  flipped[0] = flipped[0] == 'a' ? 'A' : 'a';
  // The loopback page still answers 200, while the completion itself fails with StateMismatch.
  EXPECT_EQ(visit_redirect(started->value(), "code=c&state=" + flipped), 200);
  auto result = completion.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ProviderAuthError::Kind::StateMismatch);
  EXPECT_TRUE(auth.start()) << "a failed completion leaves no pending sign-in";
}

TEST(BrowserAuthTest, TakenFixedPortLeavesTheSlotEmpty) {
  FakeServer server;
  httplib::Server other;
  // other holds the returned port, so the BrowserAuth below cannot bind it.
  const int port = other.bind_to_any_port("127.0.0.1");
  tessun::BrowserAuth auth(loopback_settings(server, static_cast<std::uint16_t>(port)));
  auto started = auth.start();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().to_string(),
            "provider authentication callback failed: callback address is unavailable: 127.0.0.1:" + std::to_string(port));
  // A failed start leaves no pending sign-in, so complete reports NotStarted rather than waiting.
  auto completion = auth.complete(tessun::AuthorizationInput::loopback_redirect());
  EXPECT_EQ(completion.error().kind(), ProviderAuthError::Kind::NotStarted);
}

TEST(BrowserAuthTest, RefreshKeepsRefreshTokenAndSendsNoScope) {
  FakeServer server;
  server.reply("POST", "/token", 200, R"({"access_token":"at2","token_type":"Bearer"})");
  tessun::BrowserAuth auth(loopback_settings(server));
  tessun::AuthCredential current;
  current.provider = ProviderKind::google;
  current.refresh = "rt";
  current.account_id = "me@example.com";
  // The token answer carries no refresh_token, so the current "rt" is kept. The form body sent has
  // no scope parameter.
  auto refreshed = auth.refresh(current);
  ASSERT_TRUE(refreshed) << refreshed.error().to_string();
  EXPECT_EQ(refreshed->access, "at2");
  EXPECT_EQ(refreshed->refresh, "rt");
  EXPECT_EQ(server.requests().back().body, "grant_type=refresh_token&refresh_token=rt&client_id=cid&client_secret=secret");

  current.refresh.clear();
  // An empty refresh token fails with refresh_required_message.
  EXPECT_EQ(auth.refresh(current).error().to_string(),
            "invalid provider authentication input: Google refresh token is required");

  // The next refresh receives this 400 reply, and only the error code, not error_description,
  // reaches the mapped text.
  server.reply("POST", "/token", 400, R"({"error":"invalid_grant","error_description":"Token has been revoked"})");
  current.refresh = "rt";
  EXPECT_EQ(auth.refresh(current).error().to_string(), "provider OAuth protocol failed: invalid_grant");
}

}  // namespace
