// OpenAI sign-in steps that need no loopback listener: the claims reader,
// the credential rules, refresh, and completion without a start. The
// listener tests are in openai_auth_loopback_test.cpp.
#include <gtest/gtest.h>

#include "fake_server.h"
#include "meterlo/base64.h"
#include "meterlo/endpoints_testing.h"
#include "tessun/openai/auth.h"
#include "tessun/time_util.h"

namespace {

using meterlo::endpoints::Endpoint;
using meterlo::testing::FakeServer;
using tessun::AuthCredential;
using tessun::OAuthTokenResponse;
using tessun::ProviderAuthError;
using tessun::ProviderKind;
using namespace tessun::openai;

constexpr const char* kClientId = "Tr8Kq2Wn5Lx9Vb3Mz6Hd1Yfc4Gp7";

// Encodes with the URL-safe alphabet and no '=' padding, so every payload built below is in the
// form the claims reader accepts unless a case changes it on purpose.
std::string b64url(std::string_view bytes) {
  return meterlo::base64::encode(bytes, meterlo::base64::kUrlUnpadded);
}

// A token whose payload piece is the Base64url form of `payload`.
std::string jwt(std::string_view payload) {
  // Only the middle piece carries meaning for chatgpt_account_id_from_token in these tests; the
  // header and the signature piece are fixed filler that is never checked.
  return b64url(R"({"alg":"RS256","typ":"JWT"})") + "." + b64url(payload) +
         ".c2lnbmF0dXJl";
}

// Claim rules: a top-level string chatgpt_account_id wins over the one nested under
// kAuthClaimNamespace, a non-string top-level value falls through to the nested one, and an empty
// string still counts as an id. A non-string nested value, a namespace that is not an object, any
// other key, or no claim gives nullopt.
TEST(OpenAiClaimsTest, AccountIdFromToken) {
  const std::string ns = std::string(kAuthClaimNamespace);
  // 29 bytes of payload, written with the padding Base64 would add.
  const std::string padded = "h." + b64url(R"({"chatgpt_account_id":"acct"})") + "=.s";
  std::string standard = jwt(R"({"chatgpt_account_id":"acct-?>"})");
  struct Case {
    std::string token;
    std::optional<std::string> id;
    const char* what;
  };
  // Structure rules: the payload must be exactly one JSON object with unique members, no trailing
  // text and valid UTF-8. Only the piece after the first dot is decoded, so two pieces are enough
  // and any pieces after the third are ignored. A token with no dot, an empty payload or an empty
  // string gives nullopt.
  const Case cases[] = {
      {jwt(R"({"chatgpt_account_id":"top"})"), "top", "top-level claim"},
      {jwt(R"({")" + ns + R"(":{"chatgpt_account_id":"nested"}})"), "nested", "namespaced claim"},
      {jwt(R"({")" + ns + R"(":{"chatgpt_account_id":"nested"},"chatgpt_account_id":"top"})"), "top", "top level wins"},
      {jwt(R"({"chatgpt_account_id":7,")" + ns + R"(":{"chatgpt_account_id":"nested"}})"), "nested",
       "number at the top level"},
      {jwt(R"({"chatgpt_account_id":""})"), "", "empty string counts"},
      {jwt(R"({")" + ns + R"(":{"chatgpt_account_id":7}})"), std::nullopt, "number in the namespace"},
      {jwt(R"({")" + ns + R"(":"acct"})"), std::nullopt, "namespace not an object"},
      {jwt(R"({"https://api.openai.com/other":{"chatgpt_account_id":"x"}})"), std::nullopt, "other namespace"},
      {jwt(R"({"sub":"user"})"), std::nullopt, "no claim"},
      {jwt(R"(["chatgpt_account_id"])"), std::nullopt, "not an object"},
      {jwt(R"({"chatgpt_account_id":"a","chatgpt_account_id":"b"})"), std::nullopt, "duplicate member"},
      {jwt(R"({"chatgpt_account_id":"a"} x)"), std::nullopt, "trailing text"},
      {jwt("{\"chatgpt_account_id\":\"a\xff\"}"), std::nullopt, "invalid UTF-8"},
      {"h." + b64url(R"({"chatgpt_account_id":"two"})"), "two", "no signature piece"},
      {jwt(R"({"chatgpt_account_id":"more"})") + ".extra.pieces", "more", "later pieces ignored"},
      {b64url(R"({"chatgpt_account_id":"x"})"), std::nullopt, "no dot"},
      {"a..c", std::nullopt, "empty payload"},
      {"", std::nullopt, "empty token"},
      {padded, std::nullopt, "padded payload"},
      {"h.eyJ+IjoxfQ.s", std::nullopt, "standard alphabet"},
  };
  // nullopt means the token was refused or had no usable claim, while "" is a present empty claim;
  // the optional comparison keeps the two apart.
  for (const auto& c : cases) EXPECT_EQ(chatgpt_account_id_from_token(c.token), c.id) << c.what;
  // The "?>" above encodes with '-'/'_' in Base64url; the same bytes in the
  // standard alphabet are refused.
  EXPECT_EQ(chatgpt_account_id_from_token(standard), "acct-?>");
  // Mapping '-' to '+' and '_' to '/' gives the same bytes in the standard alphabet, which the
  // reader must refuse.
  std::string swapped = standard;
  for (char& ch : swapped) {
    if (ch == '-') ch = '+';
    if (ch == '_') ch = '/';
  }
  // If the encoding held neither character the swap would change nothing and the refusal check
  // below would prove nothing.
  ASSERT_NE(swapped, standard);
  EXPECT_EQ(chatgpt_account_id_from_token(swapped), std::nullopt);
}

// Builds a Bearer token answer whose optional fields default to absent, so each case sets only
// what it tests; an absent expires_in selects the default lifetime.
OAuthTokenResponse token_answer(std::string access, std::optional<std::string> id_token = std::nullopt,
                                std::optional<std::string> refresh = std::nullopt,
                                std::optional<std::uint64_t> expires_in = std::nullopt) {
  OAuthTokenResponse a;
  a.access_token = std::move(access);
  a.token_type = "Bearer";
  a.id_token = std::move(id_token);
  a.refresh_token = std::move(refresh);
  a.expires_in = expires_in;
  return a;
}

// Order of sources for account_id: the id_token's claim, then the access_token's claim (top-level
// or namespaced), then the previous credential's account_id, else nullopt. An id_token that cannot
// be read ("not-a-jwt") is skipped rather than reported as an error.
TEST(OpenAiCredentialTest, AccountIdSources) {
  const std::string ns = std::string(kAuthClaimNamespace);
  AuthCredential previous;
  previous.refresh = "old-refresh";
  previous.account_id = "acct-old";
  struct Case {
    OAuthTokenResponse answer;
    bool with_previous;
    std::optional<std::string> id;
    const char* what;
  };
  const Case cases[] = {
      {token_answer(jwt(R"({"chatgpt_account_id":"acct-access"})"), jwt(R"({"chatgpt_account_id":"acct-id"})")), true,
       "acct-id", "id_token first"},
      {token_answer(jwt(R"({"chatgpt_account_id":"acct-access"})"), jwt(R"({"sub":"u"})")), true, "acct-access",
       "id_token without claim: access_token"},
      {token_answer(jwt(R"({")" + ns + R"(":{"chatgpt_account_id":"acct-ns"}})"), "not-a-jwt"), false, "acct-ns",
       "unreadable id_token: access_token's namespaced claim"},
      {token_answer("opaque", jwt(R"({"sub":"u"})")), true, "acct-old", "no claim: previous credential"},
      {token_answer("opaque"), false, std::nullopt, "no claim, no previous credential"},
  };
  for (const auto& c : cases) {
    // A null previous pointer stands for a first sign-in with nothing to inherit.
    const AuthCredential credential = build_openai_credential(c.answer, c.with_previous ? &previous : nullptr);
    EXPECT_EQ(credential.account_id, c.id) << c.what;
  }
}

// Expiry is in Unix milliseconds; without expires_in it is now plus 3,600,000 ms. Reading the
// clock before and after the call bounds the result, so the check tolerates the call's own
// duration.
TEST(OpenAiCredentialTest, RefreshTokenAndExpiry) {
  AuthCredential previous;
  previous.refresh = "old-refresh";
  previous.account_id = "acct-old";

  const std::int64_t before = tessun::unix_now_nanos() / 1'000'000;
  const AuthCredential first = build_openai_credential(token_answer("at"), nullptr);
  const std::int64_t after = tessun::unix_now_nanos() / 1'000'000;
  EXPECT_EQ(first.provider, ProviderKind::openai);
  EXPECT_EQ(first.type, tessun::AuthCredentialType::oauth);
  EXPECT_EQ(first.access, "at");
  EXPECT_EQ(first.refresh, "") << "a missing refresh token is no error";
  // For example, before = 1,000 gives an expiry of at least 3,601,000.
  EXPECT_GE(first.expires, before + 3'600'000);
  EXPECT_LE(first.expires, after + 3'600'000);

  // Refresh token order: a non-empty one in the answer, then the previous credential's, else "".
  EXPECT_EQ(build_openai_credential(token_answer("at", std::nullopt, "new"), &previous).refresh, "new");
  EXPECT_EQ(build_openai_credential(token_answer("at"), &previous).refresh, "old-refresh");
  // An empty refresh token in the answer is no token (shared rule of the
  // browser providers): the previous one stays.
  EXPECT_EQ(build_openai_credential(token_answer("at", std::nullopt, ""), &previous).refresh, "old-refresh");
  // A previous credential with an empty refresh token and an answer without one leave the result
  // empty rather than failing.
  AuthCredential no_refresh = previous;
  no_refresh.refresh.clear();
  EXPECT_EQ(build_openai_credential(token_answer("at"), &no_refresh).refresh, "");

  // expires_in 0 makes the expiry exactly the call's current time, so it must fall between the
  // clock read before the call and the one after it.
  const std::int64_t now = tessun::unix_now_nanos() / 1'000'000;
  const AuthCredential zero = build_openai_credential(token_answer("at", std::nullopt, std::nullopt, 0), nullptr);
  EXPECT_GE(zero.expires, now);
  EXPECT_LE(zero.expires, tessun::unix_now_nanos() / 1'000'000);
}

TEST(OpenAiSettingsTest, SignInValues) {
  meterlo::endpoints::testing::set_base_url(Endpoint::openai_signin, "http://127.0.0.1:9");
  const tessun::BrowserSignInSettings s = openai_sign_in_settings();
  EXPECT_EQ(s.kind, ProviderKind::openai);
  EXPECT_EQ(s.client_id, kClientId);
  EXPECT_FALSE(s.client_secret);
  EXPECT_EQ(s.authorization_url, "http://127.0.0.1:9/oauth/authorize");
  EXPECT_EQ(s.token_url, "http://127.0.0.1:9/oauth/token");
  ASSERT_TRUE(s.loopback);
  EXPECT_EQ(s.loopback->redirect_host, "localhost");
  EXPECT_EQ(s.loopback->callback_path, "/auth/callback");
  EXPECT_EQ(s.loopback->bind_address, (kestrow::SocketAddress{"127.0.0.1", 1455}));
  EXPECT_EQ(s.loopback->response_body, kestrow::kAuthorizationCompletePage);
  EXPECT_EQ(s.loopback->content_type, "text/html; charset=utf-8");
  EXPECT_EQ(s.scopes, (std::vector<std::string>{"openid", "profile", "email", "offline_access"}));
  EXPECT_EQ(s.extra_authorization_params, (tessun::FormFields{{"id_token_add_organizations", "true"},
                                                              {"codex_cli_simplified_flow", "true"},
                                                              {"originator", "meterlo"}}));
  EXPECT_TRUE(s.extra_token_params.empty());
  // The claim key is an identifier and never follows the endpoint overrides.
  EXPECT_EQ(kAuthClaimNamespace, "https://api.openai.com/auth");
}

// Pointing the sign-in endpoint at the fake server before each test sends every refresh POST to
// it, where its requests can be checked.
class OpenAiRefreshTest : public ::testing::Test {
 protected:
  void SetUp() override { meterlo::endpoints::testing::set_base_url(Endpoint::openai_signin, server_.base_url()); }

  // Aggregate order: provider, type, access, refresh ("rt"), expires (1), account_id ("acct-old").
  AuthCredential current() const {
    return {ProviderKind::openai, tessun::AuthCredentialType::oauth, "old-access", "rt", 1, "acct-old"};
  }

  FakeServer server_;
};

// The first answer has no refresh_token, id_token or expires_in, so the refreshed credential keeps
// "rt" and "acct-old" and gets the one-hour default. The form holds grant_type, refresh_token and
// client_id only, and no Authorization header is sent.
TEST_F(OpenAiRefreshTest, RefreshSendsTheFormAndKeepsWhatTheAnswerLacks) {
  server_.reply("POST", "/oauth/token", 200, R"({"access_token":"at2","token_type":"Bearer"})");
  OpenAiAuth auth;
  EXPECT_EQ(auth.kind(), ProviderKind::openai);
  const std::int64_t before = tessun::unix_now_nanos() / 1'000'000;
  auto refreshed = auth.refresh(current());
  ASSERT_TRUE(refreshed) << refreshed.error().to_string();
  EXPECT_EQ(refreshed->access, "at2");
  EXPECT_EQ(refreshed->refresh, "rt");
  EXPECT_EQ(refreshed->account_id, "acct-old");
  EXPECT_GE(refreshed->expires, before + 3'600'000);
  EXPECT_LE(refreshed->expires, tessun::unix_now_nanos() / 1'000'000 + 3'600'000);

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/oauth/token");
  EXPECT_EQ(requests[0].header("Accept"), "application/json");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(requests[0].header_count("Authorization"), 0u);
  EXPECT_EQ(requests[0].body, std::string("grant_type=refresh_token&refresh_token=rt&client_id=") + kClientId);

  // A rotated refresh token and new claims replace the old ones.
  server_.reply("POST", "/oauth/token", 200,
                R"({"access_token":"at3","token_type":"Bearer","expires_in":60,"refresh_token":"rt2","id_token":")" +
                    jwt(R"({"chatgpt_account_id":"acct-new"})") + R"("})");
  // expires_in 60 gives an expiry of at most now plus 60,000 ms, well under the default.
  auto rotated = auth.refresh(current());
  ASSERT_TRUE(rotated) << rotated.error().to_string();
  EXPECT_EQ(rotated->refresh, "rt2");
  EXPECT_EQ(rotated->account_id, "acct-new");
  EXPECT_LE(rotated->expires, tessun::unix_now_nanos() / 1'000'000 + 60'000);
}

// A credential without a refresh token is refused as InvalidInput before any request. Server
// failures map to text as follows: a JSON error answer gives its error code, an empty error body
// gives a fixed message, and a 200 answer without token_type is an invalid response.
TEST_F(OpenAiRefreshTest, RefreshFailures) {
  OpenAiAuth auth;
  // A first sign-in without a refresh token leaves nothing to refresh with.
  AuthCredential without = build_openai_credential(token_answer("at"), nullptr);
  auto missing = auth.refresh(without);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ProviderAuthError::Kind::InvalidInput);
  EXPECT_EQ(missing.error().to_string(), "invalid provider authentication input: OpenAI refresh token is required");
  EXPECT_TRUE(server_.requests().empty());

  struct Case {
    int status;
    std::string body;
    std::string text;
  };
  const Case cases[] = {
      {400, R"({"error":"invalid_grant","error_description":"Refresh token expired"})",
       "provider OAuth protocol failed: invalid_grant"},
      {401, "", "provider OAuth protocol failed: server returned empty error response"},
      {200, R"({"access_token":"at"})", "invalid provider authentication response"},
  };
  for (const auto& c : cases) {
    server_.reply("POST", "/oauth/token", c.status, c.body);
    auto failed = auth.refresh(current());
    ASSERT_FALSE(failed) << c.body;
    EXPECT_EQ(failed.error().to_string(), c.text);
  }
}

// A non-loopback input is refused as InvalidInput before the not-started check; only the loopback
// input reaches that check.
TEST(OpenAiCompleteTest, CompleteWithoutStart) {
  OpenAiAuth auth;
  auto wrong = auth.complete(tessun::AuthorizationInput::authorization_code("code#state"));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().to_string(), "invalid provider authentication input: OpenAI requires a loopback callback");
  auto not_started = auth.complete(tessun::AuthorizationInput::loopback_redirect());
  ASSERT_FALSE(not_started);
  EXPECT_EQ(not_started.error().to_string(), "provider authentication has not been started(provider: openai)");
}

}  // namespace
