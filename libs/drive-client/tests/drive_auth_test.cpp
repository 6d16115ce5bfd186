// The Drive sign-in steps: client settings, the authorization URL, the
// loopback redirect, and the token and revocation requests against a fake
// server on 127.0.0.1.
#include "drive_client/drive_auth.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bounded_redirect_wait.h"
#include "fake_server.h"
#include "oauth/oauth_client.h"
#include "oauth/pkce.h"

namespace meterlo::drive {
namespace {

using Params = std::vector<std::pair<std::string, std::string>>;

// Reverses form encoding for the checks: '+' becomes a space, and "%2F" becomes '/'.
std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size()) {
      // The condition above makes sure both hex digits exist. std::stoi with base 16 throws on a
      // non-hex pair, and that exception fails the test instead of producing a wrong character.
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// name=value pairs of a query or form body, in order.
Params parse_pairs(std::string_view text) {
  // Splits on each '&' and then on the first '=' of each piece. "x=1&y" gives ("x","1") and
  // ("y",""). An empty text gives no pairs, and a trailing '&' adds none because the loop stops
  // once the rest is empty.
  Params out;
  while (!text.empty()) {
    const auto amp = text.find('&');
    const std::string_view pair = text.substr(0, amp);
    const auto eq = pair.find('=');
    out.emplace_back(percent_decode(pair.substr(0, eq)),
                     eq == std::string_view::npos ? "" : percent_decode(pair.substr(eq + 1)));
    if (amp == std::string_view::npos) break;
    text.remove_prefix(amp + 1);
  }
  return out;
}

// Only a valid configuration is useful as a fixture.
GoogleDriveAuthConfig test_config() {
  auto config = GoogleDriveAuthConfig::create("client-1.apps.example", "secret-1");
  // ASSERT macros need a void function, so this helper aborts instead when creation fails.
  if (!config) std::abort();
  return std::move(config).value();
}

// Places the authorization, token and revocation endpoints under one base, so a single fake server
// can answer every request.
DriveOAuthEndpoints endpoints_at(const std::string& base) {
  return {base + "/o/oauth2/v2/auth", base + "/token", base + "/revoke"};
}

TEST(DriveAuthConfigTest, TrimsAndRefusesEmptyValues) {
  struct Case {
    std::string id;
    std::string secret;
    std::string error;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {" \tclient \n", "\u3000secret ", ""},
      {"   ", "   ", "invalid Google Drive configuration: Google Drive client ID cannot be empty"},
      {"\u00a0\u2003", "secret", "invalid Google Drive configuration: Google Drive client ID cannot be empty"},
      {"client", "\t", "invalid Google Drive configuration: Google Drive client secret cannot be empty"},
      {"client", "", "invalid Google Drive configuration: Google Drive client secret cannot be empty"},
  };
  for (const Case& c : cases) {
    auto config = GoogleDriveAuthConfig::create(c.id, c.secret);
    if (c.error.empty()) {
      ASSERT_TRUE(config) << c.id;
      EXPECT_EQ(config->client_id(), "client");
      EXPECT_EQ(config->client_secret(), "secret");
    } else {
      ASSERT_FALSE(config) << c.id;
      EXPECT_EQ(config.error().to_string(), c.error);
    }
  }
  // The build's own client passes.
  EXPECT_TRUE(GoogleDriveAuthConfig::create(build_client_id(), build_client_secret()));
  EXPECT_EQ(build_client_id().size(), 72u);
  EXPECT_EQ(build_client_secret().size(), 35u);
}

// Checks run in a fixed order. Both URLs are bad in the first case, yet the authorization URL
// error is the one reported. The token URL is checked next, and an ftp scheme is refused there.
// The redirect is checked last. An empty revocation URL and a missing redirect are both accepted.
TEST(DriveAuthConfigTest, OAuthClientChecksUrlsInOrder) {
  const GoogleDriveAuthConfig config = test_config();
  struct Case {
    DriveOAuthEndpoints endpoints;
    std::optional<std::string> redirect;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"not a url", "also bad", ""}, "::", "Google Drive authorization URL is invalid"},
      {{"https://accounts.example/o/oauth2/v2/auth", "ftp://x/token", ""}, "::", "Google Drive token URL is invalid"},
      {{"https://a.example/auth", "https://t.example/token", ""},
       "relative/callback",
       "Google Drive redirect URL is invalid"},
      {{"https://a.example/auth", "https://t.example/token", ""}, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    auto client = build_oauth_client(config, c.endpoints, c.redirect);
    if (c.error.empty()) {
      ASSERT_TRUE(client);
      EXPECT_EQ(client->client_id, "client-1.apps.example");
      EXPECT_EQ(client->client_secret, "secret-1");
    } else {
      ASSERT_FALSE(client);
      EXPECT_EQ(client.error().to_string(), "invalid Google Drive configuration: " + c.error);
    }
  }
}

// Port 0 in bind_address lets the system choose a free port, which later appears in the redirect
// URL.
TEST(DriveAuthConfigTest, CallbackDefaults) {
  const auto config = drive_callback_config("127.0.0.1", "/callback");
  EXPECT_EQ(config.bind_address, (kestrow::SocketAddress{"127.0.0.1", 0}));
  EXPECT_EQ(config.redirect_host, "127.0.0.1");
  EXPECT_EQ(config.callback_path, "/callback");
  EXPECT_EQ(config.response_body, "Request received. You can close this window.");
  EXPECT_EQ(config.content_type, "text/plain; charset=utf-8");
}

// The authorization endpoint only appears inside the built URL, so nothing has to listen on port
// 9. The message has spaces and markup and must come back byte for byte, neither trimmed nor
// escaped.
TEST(DriveAuthorizationTest, UrlParametersInOrderAndPlainTextRedirect) {
  const std::string base = "http://127.0.0.1:9";
  auto started = start_authorization(test_config(), endpoints_at(base),
                                     {"127.0.0.1", "/callback", "  Done <b>here</b>, go back.  "});
  ASSERT_TRUE(started) << started.error().to_string();
  const std::string& url = started->authorization_url;
  const std::string prefix = base + "/o/oauth2/v2/auth?";
  // rfind(prefix, 0) returns 0 only when the URL starts with the prefix.
  ASSERT_EQ(url.rfind(prefix, 0), 0u) << url;
  const Params params = parse_pairs(std::string_view(url).substr(prefix.size()));
  const GoogleDrivePendingAuthorization& pending = started->pending;

  std::vector<std::string> names;
  for (const auto& [name, value] : params) names.push_back(name);
  // Checks the order of the parameter names as well as their values.
  EXPECT_EQ(names,
            (std::vector<std::string>{"response_type", "client_id", "state", "code_challenge", "code_challenge_method",
                                      "redirect_uri", "scope", "access_type", "prompt"}));
  ASSERT_EQ(params.size(), 9u);
  EXPECT_EQ(params[0].second, "code");
  EXPECT_EQ(params[1].second, "client-1.apps.example");
  EXPECT_EQ(params[2].second, pending.csrf_state);
  // The lengths of the state and the verifier are pinned, so any change in how they are generated
  // shows up here.
  EXPECT_EQ(pending.csrf_state.size(), 22u);
  EXPECT_EQ(pending.pkce_verifier.size(), 43u);
  // The challenge in the URL must be the S256 transform of the verifier that is kept back for the
  // token exchange.
  EXPECT_EQ(params[3].second, oauth::pkce_s256(pending.pkce_verifier));
  EXPECT_EQ(params[4].second, "S256");
  EXPECT_EQ(params[5].second, pending.redirect_url);
  EXPECT_EQ(params[6].second, "https://www.googleapis.com/auth/drive.appdata");
  EXPECT_EQ(params[7].second, "offline");
  EXPECT_EQ(params[8].second, "consent");
  // The secret never goes to the browser.
  EXPECT_EQ(url.find("secret-1"), std::string::npos);

  // http://127.0.0.1:<system-chosen port>/callback
  const std::string& redirect = pending.redirect_url;
  ASSERT_EQ(redirect.rfind("http://127.0.0.1:", 0), 0u) << redirect;
  ASSERT_TRUE(redirect.ends_with("/callback")) << redirect;
  const std::string port = redirect.substr(17, redirect.size() - 17 - 9);
  EXPECT_GT(std::stoi(port), 0);

  // The browser's redirect is answered with the message as plain text.
  DriveHttpClient client;
  // Acts as the browser by sending a real GET to the loopback receiver, so the page text and the
  // captured query both come from a live round trip.
  auto page = client.send({"GET", redirect + "?state=s&code=c", {}, std::nullopt, {}, std::nullopt});
  ASSERT_TRUE(page) << page.error().message;
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(page->body, "  Done <b>here</b>, go back.  ");
  // The receiver hands over the query it captured. bounded_wait keeps a broken receiver from
  // hanging the test.
  auto query = meterlo::testing::bounded_wait(started->pending.callback);
  ASSERT_TRUE(query);
  EXPECT_EQ(*query, (kestrow::QueryMap{{"state", "s"}, {"code", "c"}}));
}

// Two starts with the same inputs must not share state, verifier or listening port; otherwise one
// flow's redirect could satisfy another.
TEST(DriveAuthorizationTest, EachStartHasItsOwnStateVerifierAndPort) {
  auto first = start_authorization(test_config(), endpoints_at("http://127.0.0.1:9"), {"127.0.0.1", "/callback", "m"});
  auto second = start_authorization(test_config(), endpoints_at("http://127.0.0.1:9"), {"127.0.0.1", "/callback", "m"});
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->pending.csrf_state, second->pending.csrf_state);
  EXPECT_NE(first->pending.pkce_verifier, second->pending.pkce_verifier);
  EXPECT_NE(first->pending.redirect_url, second->pending.redirect_url);
}

TEST(DriveAuthorizationTest, StartRefusesBadEndpointsAndCallbackPaths) {
  auto bad_url =
      start_authorization(test_config(), {"::", "http://127.0.0.1:9/token", ""}, {"127.0.0.1", "/callback", "m"});
  ASSERT_FALSE(bad_url);
  EXPECT_EQ(bad_url.error().to_string(),
            "invalid Google Drive configuration: Google Drive authorization URL is invalid");
  auto bad_path = start_authorization(test_config(), endpoints_at("http://127.0.0.1:9"), {"127.0.0.1", "cb?x", "m"});
  ASSERT_FALSE(bad_path);
  // A bad callback path fails inside the redirect receiver, so it surfaces as Kind::Callback
  // wrapping that receiver's message.
  EXPECT_EQ(bad_path.error().kind(), GoogleDriveError::Kind::Callback);
  EXPECT_EQ(bad_path.error().to_string(),
            "Google Drive callback failed: callback path must start with '/' and must not contain '?' or '#': cb?x");
}

TEST(DriveAuthorizationTest, RedirectQueryChecks) {
  struct Case {
    kestrow::QueryMap query;
    std::string result;  // the code, or the error text
  };
  // An "error" parameter wins even when state and code are present. The state must match exactly:
  // extra characters or different case fail, and so does an absent state. The code is checked only
  // after the state, and extra parameters such as scope are ignored.
  const std::vector<Case> cases = {
      {{{"error", "access_denied"}}, "Google Drive authorization failed: access_denied"},
      {{{"error", "access_denied"}, {"state", "wrong"}, {"code", "c"}},
       "Google Drive authorization failed: access_denied"},
      {{}, "Google Drive OAuth state does not match"},
      {{{"code", "c"}}, "Google Drive OAuth state does not match"},
      {{{"state", "expected-state-x"}, {"code", "c"}}, "Google Drive OAuth state does not match"},
      {{{"state", "EXPECTED-STATE"}, {"code", "c"}}, "Google Drive OAuth state does not match"},
      {{{"state", "expected-state"}}, "Google Drive authorization code is missing"},
      {{{"state", "expected-state"}, {"code", "the-code"}, {"scope", "x"}}, "the-code"},
  };
  for (const Case& c : cases) {
    auto code = check_redirect_query(c.query, "expected-state");
    EXPECT_EQ(code ? *code : code.error().to_string(), c.result);
  }
}

class DriveTokenTest : public ::testing::Test {
 protected:
  // Builds an OAuth client aimed at this fixture's fake server. It aborts on failure for the same
  // reason as test_config.
  oauth::OAuthClient oauth(std::optional<std::string> redirect = std::nullopt) {
    auto client = build_oauth_client(test_config(), endpoints_at(server_.base_url()), std::move(redirect));
    if (!client) std::abort();
    return std::move(client).value();
  }

  meterlo::testing::FakeServer server_;
  DriveHttpClient client_;
};

TEST_F(DriveTokenTest, CodeExchangeSendsTheFormInOrderWithoutAuthorizationHeader) {
  server_.reply("POST", "/token", 200,
                R"({"access_token":"at","token_type":"Bearer","expires_in":3599,"refresh_token":"rt","scope":"s"})");
  // "the code" contains a space, which checks that the form body is encoded; parse_pairs decodes
  // it back for the comparison.
  auto answer = exchange_code(client_, oauth("http://127.0.0.1:5/callback"), "the code", "verifier-1");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->access_token, "at");
  EXPECT_EQ(answer->refresh_token, "rt");
  EXPECT_EQ(answer->expires_in, 3599u);

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/token");
  EXPECT_EQ(requests[0].header("Accept"), "application/json");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/x-www-form-urlencoded");
  // The client credentials travel in the form body, so no Authorization header may be sent.
  EXPECT_EQ(requests[0].header_count("Authorization"), 0u);
  EXPECT_EQ(parse_pairs(requests[0].body), (Params{{"grant_type", "authorization_code"},
                                                   {"code", "the code"},
                                                   {"code_verifier", "verifier-1"},
                                                   {"client_id", "client-1.apps.example"},
                                                   {"client_secret", "secret-1"},
                                                   {"redirect_uri", "http://127.0.0.1:5/callback"}}));
}

TEST_F(DriveTokenTest, RenewalSendsTheRefreshForm) {
  server_.reply("POST", "/token", 200, R"({"access_token":"at2","token_type":"Bearer"})");
  auto answer = refresh_access_token(client_, oauth(), "refresh-1");
  ASSERT_TRUE(answer) << answer.error();
  // A renewal answer may omit refresh_token and expires_in, and both then stay nullopt rather than
  // getting defaults.
  EXPECT_EQ(answer->refresh_token, std::nullopt);
  EXPECT_EQ(answer->expires_in, std::nullopt);
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header_count("Authorization"), 0u);
  EXPECT_EQ(parse_pairs(requests[0].body), (Params{{"grant_type", "refresh_token"},
                                                   {"refresh_token", "refresh-1"},
                                                   {"client_id", "client-1.apps.example"},
                                                   {"client_secret", "secret-1"}}));
}

TEST_F(DriveTokenTest, FailuresAreTheOAuthClientTextsWithoutSecrets) {
  struct Case {
    int status;
    std::string body;
    std::string content_type;
    std::string prefix;
  };
  // Covers each failure shape: a JSON error answer, truncated JSON, a missing field, a duplicate
  // field, a non-JSON body and an empty 500. Only the message prefix is compared, because the rest
  // comes from the OAuth client.
  const std::vector<Case> cases = {
      {400, R"({"error":"invalid_grant","error_description":"Bad Request"})", "application/json",
       "Server returned error response: invalid_grant"},
      {200, R"({"access_token":"SECRET-AT","token_type":"Bearer",)", "application/json",
       "Failed to parse server response: "},
      {200, R"({"token_type":"Bearer","refresh_token":"SECRET-RT"})", "application/json",
       "Failed to parse server response: missing field `access_token`"},
      {200, R"({"access_token":"SECRET-AT","access_token":"x","token_type":"Bearer"})", "application/json",
       "Failed to parse server response: duplicate field `access_token`"},
      {200, "SECRET-AT", "text/html", "Other error: "},
      {500, "", "text/plain", "Other error: "},
  };
  for (const Case& c : cases) {
    server_.reply("POST", "/token", c.status, c.body, c.content_type);
    auto answer = refresh_access_token(client_, oauth(), "refresh-1");
    ASSERT_FALSE(answer) << c.body;
    EXPECT_EQ(answer.error().rfind(c.prefix, 0), 0u) << answer.error();
    // The bodies carry token-like values, and none of them may leak into the error text.
    EXPECT_EQ(answer.error().find("SECRET"), std::string::npos) << answer.error();
  }
  // Nothing is expected to listen on port 1, so the request fails before any response arrives.
  auto closed = build_oauth_client(test_config(), endpoints_at("http://127.0.0.1:1"), std::nullopt);
  ASSERT_TRUE(closed);
  auto unreachable = refresh_access_token(client_, *closed, "refresh-1");
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().rfind("Request failed: ", 0), 0u) << unreachable.error();
}

TEST_F(DriveTokenTest, RevocationPostsTheTokenAndReportsFailures) {
  server_.reply("POST", "/revoke", 200, "{}");
  ASSERT_TRUE(revoke_token(client_, server_.base_url() + "/revoke", "refresh/+ token"));
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  // The token is form-encoded: '/' becomes %2F, '+' becomes %2B and the space becomes '+'.
  EXPECT_EQ(requests[0].body, "token=refresh%2F%2B+token");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(requests[0].header_count("Authorization"), 0u);

  server_.reply("POST", "/revoke", 400, R"({"error":"invalid_token"})");
  auto rejected = revoke_token(client_, server_.base_url() + "/revoke", "t");
  ASSERT_FALSE(rejected);
  // A non-2xx revocation answer is reported as Rejected with the body as the server sent it.
  EXPECT_EQ(rejected.error().to_string(),
            R"(revoke Google Drive token rejected(status: 400, body: {"error":"invalid_token"}))");

  // An unreachable revocation endpoint is a Transport error, and its message starts with the
  // operation name.
  auto unreachable = revoke_token(client_, "http://127.0.0.1:1/revoke", "t");
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().kind(), GoogleDriveError::Kind::Transport);
  EXPECT_EQ(unreachable.error().to_string().rfind("revoke Google Drive token request failed before response: ", 0), 0u);
}

// Success is 200 through 299 inclusive, whatever the body, so 199 and 300 are rejected.
TEST(DriveCheckResponseTest, PassesSuccessAndRejectsTheRest) {
  EXPECT_TRUE(check_response({204, {}, ""}, "op"));
  EXPECT_TRUE(check_response({299, {}, "x"}, "op"));
  auto rejected = check_response({404, {}, "not \xff found"}, "op");
  ASSERT_FALSE(rejected);
  // The invalid byte in the body comes back as a replacement sequence, so the error text is valid
  // UTF-8.
  EXPECT_EQ(rejected.error().to_string(), "op rejected(status: 404, body: not \xEF\xBF\xBD found)");
  EXPECT_FALSE(check_response({199, {}, ""}, "op"));
  EXPECT_FALSE(check_response({300, {}, ""}, "op"));
}

}  // namespace
}  // namespace meterlo::drive
