/*
 * Tests the Anthropic sign-in flow against one fake HTTP server. Starting a sign-in builds a PKCE
 * authorization URL. Completing it with a pasted code exchanges the code at the token endpoint,
 * then fetches the profile for the account id. Refresh swaps a stored refresh token for a new
 * access token. Before every test, SetUp points the signin, platform and API endpoints at the fake
 * server and installs default profile and token answers, which tests override with server_->reply;
 * recorded requests are then filtered by target and checked for header and JSON body form.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <cctype>
#include <memory>
#include <regex>

#include "fake_server.h"
#include "meterlo/endpoints_testing.h"
#include "meterlo/oauth_clients.h"
#include "tessun/anthropic/api.h"
#include "tessun/anthropic/auth.h"
#include "tessun/time_util.h"

namespace {

using meterlo::endpoints::Endpoint;
using meterlo::testing::FakeServer;
using tessun::AuthorizationInput;
using tessun::ProviderAuthError;
using tessun::ProviderKind;
using namespace tessun::anthropic;

using Params = std::vector<std::pair<std::string, std::string>>;

// Splits the text after the first '?' into name/value pairs, kept in order, URL-decoding each side
// with '+' read as a space. With no '?', find returns npos and npos + 1 wraps to 0, so the whole
// string is read as the query.
Params query_params(const std::string& url) {
  Params params;
  std::string query = url.substr(url.find('?') + 1);
  std::size_t pos = 0;
  // The loop runs up to and including size so the last pair, which has no '&' after it, is still
  // read; amp is clamped to size, so pos ends at size + 1.
  while (pos <= query.size()) {
    const auto amp = std::min(query.find('&', pos), query.size());
    const std::string pair = query.substr(pos, amp - pos);
    const auto eq = pair.find('=');
    params.emplace_back(httplib::detail::decode_url(pair.substr(0, eq), true),
                        httplib::detail::decode_url(pair.substr(eq + 1), true));
    pos = amp + 1;
  }
  return params;
}

// Returns the first matching value, or an empty string when the name is absent, so a missing
// parameter and an empty one compare alike.
std::string param(const Params& params, const std::string& name) {
  for (const auto& [n, v] : params) {
    if (n == name) return v;
  }
  return {};
}

// ordered_json keeps keys in parse order, so comparing this list checks the field order that was
// sent, not just the field set.
std::vector<std::string> keys_of(const nlohmann::ordered_json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

// Default profile answer; its organization uuid "org-9" is what completed sign-ins are expected to
// report as account_id.
constexpr const char* kProfile = R"({"organization":{"uuid":"org-9","name":"Acme","organization_type":"claude_pro"}})";
// Default token answer with expires_in and a refresh token; completed sign-ins are expected to
// carry "new-access" and "new-refresh" from it.
constexpr const char* kTokenAnswer =
    R"({"access_token":"new-access","token_type":"Bearer","expires_in":28800,"refresh_token":"new-refresh"})";

class AnthropicAuthTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = std::make_unique<FakeServer>(); }
  static void TearDownTestSuite() { server_.reset(); }
  // Runs before every test to drop old recordings and restore the endpoints and default answers,
  // since tests replace answers and Refresh repoints the platform endpoint at a closed port.
  void SetUp() override {
    server_->clear_requests();
    for (Endpoint e : {Endpoint::anthropic_signin, Endpoint::anthropic_platform, Endpoint::anthropic_api}) {
      meterlo::endpoints::testing::set_base_url(e, server_->base_url());
    }
    server_->reply("GET", "/api/oauth/profile", 200, kProfile);
    server_->reply("POST", "/v1/oauth/token", 200, kTokenAnswer);
  }

  // Returns copies of the recorded requests whose target matches exactly, in the order the server
  // recorded them.
  std::vector<meterlo::testing::RecordedRequest> requests_to(const std::string& target) const {
    std::vector<meterlo::testing::RecordedRequest> out;
    for (const auto& r : server_->requests()) {
      if (r.target == target) out.push_back(r);
    }
    return out;
  }

  // Checks the Anthropic form of a token request and returns its JSON body.
  static nlohmann::ordered_json token_body(const meterlo::testing::RecordedRequest& request) {
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.header_count("Content-Type"), 1u);
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.header("Accept"), "application/json");
    EXPECT_EQ(request.header_count("User-Agent"), 1u);
    EXPECT_EQ(request.header("User-Agent"), "claude-cli/2.1.86 (external, cli)");
    // The client id travels in the body, so a token request carries no Authorization header at
    // all.
    EXPECT_EQ(request.header_count("Authorization"), 0u);
    const auto body = nlohmann::ordered_json::parse(request.body);
    // Dumping the parsed body must reproduce it byte for byte, which holds only for compact JSON
    // with the same key order.
    EXPECT_EQ(body.dump(), request.body) << "compact JSON";
    // Every field value must be a JSON string; a number or boolean in the body fails here.
    for (const auto& item : body.items()) EXPECT_TRUE(item.value().is_string()) << item.key();
    return body;
  }

  // Builds a stored OAuth credential with access "old-access" and expiry 1 ms after the epoch, for
  // refresh tests.
  static tessun::AuthCredential stored(std::string refresh, std::optional<std::string> account) {
    return {ProviderKind::anthropic, tessun::AuthCredentialType::oauth, "old-access", std::move(refresh), 1,
            std::move(account)};
  }

  // One server for the suite: stopping a server waits out the client's kept-alive connection.
  static inline std::unique_ptr<FakeServer> server_;
};

TEST_F(AnthropicAuthTest, StartBuildsTheAuthorizationUrl) {
  AnthropicAuth auth;
  EXPECT_EQ(auth.kind(), ProviderKind::anthropic);
  auto started = auth.start();
  ASSERT_TRUE(started) << started.error().to_string();
  const std::string url = started->value();
  // rfind at position 0 checks the URL starts with this prefix, which pins response_type and
  // client_id as the first two parameters.
  EXPECT_EQ(url.rfind(server_->base_url() + "/cai/oauth/authorize?response_type=code&client_id=", 0), 0u) << url;

  const Params params = query_params(url);
  std::vector<std::string> names;
  for (const auto& p : params) names.push_back(p.first);
  EXPECT_EQ(names, (std::vector<std::string>{"response_type", "client_id", "state", "code_challenge",
                                             "code_challenge_method", "redirect_uri", "scope", "code"}));
  EXPECT_EQ(param(params, "client_id"), meterlo::oauth_clients::anthropic_client_id());
  // Both values are 43 base64url characters, the unpadded length of 32 encoded bytes.
  EXPECT_TRUE(std::regex_match(param(params, "state"), std::regex("[A-Za-z0-9_-]{43}")));
  EXPECT_TRUE(std::regex_match(param(params, "code_challenge"), std::regex("[A-Za-z0-9_-]{43}")));
  EXPECT_EQ(param(params, "code_challenge_method"), "S256");
  EXPECT_EQ(param(params, "redirect_uri"), server_->base_url() + "/oauth/code/callback");
  EXPECT_EQ(param(params, "scope"),
            "user:profile user:inference user:sessions:claude_code user:mcp_servers user:file_upload");
  EXPECT_EQ(param(params, "code"), "true");
  // The raw URL has the scope form-encoded, with colons as %3A and spaces as '+'.
  EXPECT_NE(url.find("&scope=user%3Aprofile+user%3Ainference+"), std::string::npos) << url;

  // The public URL builder gives the same text.
  auto client = tessun::new_oauth_client(std::string(meterlo::oauth_clients::anthropic_client_id()), std::nullopt,
                                         anthropic_authorization_endpoint(), anthropic_token_endpoint(),
                                         anthropic_redirect_uri());
  ASSERT_TRUE(client);
  // Rebuilding the URL from the same challenge and state must give identical text, so start adds
  // nothing beyond anthropic_authorize_url.
  EXPECT_EQ(anthropic_authorize_url(*client, param(params, "code_challenge"), param(params, "state")), url);

  // A second start on the same object while one is pending is refused.
  auto second = auth.start();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().to_string(), "provider authentication is already in progress(provider: anthropic)");

  AnthropicAuth other;
  // A separate object draws a new random state.
  EXPECT_NE(param(query_params(other.start()->value()), "state"), param(params, "state"));
}

TEST_F(AnthropicAuthTest, CompleteWithPastedCode) {
  // `pasted` with {S} replaced by the stored state, {F} by the state with
  // the case of its first letter flipped.
  struct Case {
    std::string pasted;
    bool ok;
    std::string code;  // sent code when ok
    // Whether the token body must include a state field.
    bool state_sent;
  };
  // A '#' splits code from state, and the text after it must equal the stored state exactly. An
  // extra '#x', a trailing newline, a leading space, a flipped letter or an empty state all fail.
  // Text with no '#' is sent whole as the code, with no state.
  const Case cases[] = {
      {"the-code#{S}", true, "the-code", true},
      {"the-code", true, "the-code", false},
      {" the code+/=&% ", true, " the code+/=&% ", false},  // nothing trimmed, encoded and decoded whole
      {"#{S}", true, "", true},
      {"the-code#wrong", false, "", false},
      {"the-code#{S}#x", false, "", false},
      {"the-code#{F}", false, "", false},
      {"the-code#{S}\n", false, "", false},
      {"the-code# {S}", false, "", false},
      {"the-code#", false, "", false},
  };
  for (const auto& c : cases) {
    server_->clear_requests();
    // A fresh object per case, because a refused paste ends the pending sign-in.
    AnthropicAuth auth;
    auto started = auth.start();
    ASSERT_TRUE(started);
    const Params params = query_params(started->value());
    const std::string state = param(params, "state");
    std::string pasted = c.pasted;
    std::string flipped = state;
    // Only the first letter is flipped, so the state differs from the stored one by case alone.
    for (char& ch : flipped) {
      if (std::isalpha(static_cast<unsigned char>(ch))) {
        ch = static_cast<char>(std::islower(static_cast<unsigned char>(ch)) ? std::toupper(ch) : std::tolower(ch));
        break;
      }
    }
    if (const auto at = pasted.find("{S}"); at != std::string::npos) pasted.replace(at, 3, state);
    if (const auto at = pasted.find("{F}"); at != std::string::npos) pasted.replace(at, 3, flipped);

    auto result = auth.complete(AuthorizationInput::authorization_code(pasted));
    const auto token_requests = requests_to("/v1/oauth/token");
    // A refused paste sends nothing to the token endpoint and discards the pending sign-in, so
    // repeating it reports not started.
    if (!c.ok) {
      ASSERT_FALSE(result) << c.pasted;
      EXPECT_EQ(result.error().to_string(), "provider authentication state does not match(provider: anthropic)");
      EXPECT_TRUE(token_requests.empty()) << c.pasted;
      auto again = auth.complete(AuthorizationInput::authorization_code(pasted));
      ASSERT_FALSE(again);
      EXPECT_EQ(again.error().to_string(), "provider authentication has not been started(provider: anthropic)");
      continue;
    }
    ASSERT_TRUE(result) << c.pasted << ": " << result.error().to_string();
    EXPECT_EQ(result->provider, ProviderKind::anthropic);
    EXPECT_EQ(result->type, tessun::AuthCredentialType::oauth);
    EXPECT_EQ(result->access, "new-access");
    EXPECT_EQ(result->refresh, "new-refresh");
    EXPECT_EQ(result->account_id, "org-9");

    ASSERT_EQ(token_requests.size(), 1u) << c.pasted;
    const auto body = token_body(token_requests[0]);
    // The body keys are expected in alphabetical order, with state appended last and only when it
    // was pasted.
    std::vector<std::string> expected_keys = {"client_id", "code", "code_verifier", "grant_type", "redirect_uri"};
    if (c.state_sent) expected_keys.push_back("state");
    EXPECT_EQ(keys_of(body), expected_keys) << c.pasted;
    EXPECT_EQ(body["client_id"], meterlo::oauth_clients::anthropic_client_id());
    EXPECT_EQ(body["code"], c.code);
    // The verifier sent must hash to the challenge in the URL, tying the exchange to this object's
    // start call.
    EXPECT_EQ(tessun::pkce_s256(body["code_verifier"].get<std::string>()), param(params, "code_challenge"));
    EXPECT_EQ(body["grant_type"], "authorization_code");
    EXPECT_EQ(body["redirect_uri"], server_->base_url() + "/oauth/code/callback");
    if (c.state_sent) {
      EXPECT_EQ(body["state"], state);
    }
  }
}

TEST_F(AnthropicAuthTest, CompleteRefusesOtherInputsAndUnstartedSignIns) {
  AnthropicAuth auth;
  // complete before start fails with NotStarted rather than a state mismatch.
  auto unstarted = auth.complete(AuthorizationInput::authorization_code("c"));
  ASSERT_FALSE(unstarted);
  EXPECT_EQ(unstarted.error().kind(), ProviderAuthError::Kind::NotStarted);

  auto started = auth.start();
  ASSERT_TRUE(started);
  for (const auto& input : {AuthorizationInput::loopback_redirect(), AuthorizationInput::api_key("k")}) {
    auto wrong = auth.complete(input);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().to_string(),
              "invalid provider authentication input: Anthropic requires an authorization code");
  }
  // The pending sign-in survived the wrong inputs.
  EXPECT_TRUE(auth.complete(AuthorizationInput::authorization_code("c")));
  // Exactly one token request means the two wrong inputs never reached the server.
  EXPECT_TRUE(requests_to("/v1/oauth/token").size() == 1u);
}

TEST_F(AnthropicAuthTest, AccountIdComesFromTheProfile) {
  {
    AnthropicAuth auth;
    ASSERT_TRUE(auth.start());
    auto credential = auth.complete(AuthorizationInput::authorization_code("c"));
    ASSERT_TRUE(credential);
    EXPECT_EQ(credential->account_id, "org-9");
    const auto profile = requests_to("/api/oauth/profile");
    ASSERT_EQ(profile.size(), 1u);
    // The profile request authenticates with the newly issued access token and sends the beta
    // header and the CLI user agent.
    EXPECT_EQ(profile[0].header("Authorization"), "Bearer new-access");
    EXPECT_EQ(profile[0].header("anthropic-beta"), "oauth-2025-04-20");
    EXPECT_EQ(profile[0].header("User-Agent"), "claude-cli/2.1.86 (external, cli)");
  }
  // A failed profile request costs only the account id.
  for (const auto& [status, body] : std::vector<std::pair<int, std::string>>{{500, "oops"}, {200, "{}"}}) {
    // A 500 status and a body with no organization both still complete the sign-in, leaving
    // account_id unset.
    server_->reply("GET", "/api/oauth/profile", status, body);
    AnthropicAuth auth;
    ASSERT_TRUE(auth.start());
    auto credential = auth.complete(AuthorizationInput::authorization_code("c"));
    ASSERT_TRUE(credential) << credential.error().to_string();
    EXPECT_EQ(credential->access, "new-access");
    EXPECT_FALSE(credential->account_id) << status << " " << body;
  }
}

TEST_F(AnthropicAuthTest, TheFirstPollAfterASignInAsksOnlyForTheUsage) {
  // The sign-in's profile request gave the plan label already.
  tessun::anthropic::shared_plan_labels().clear();
  AnthropicAuth auth;
  ASSERT_TRUE(auth.start());
  auto credential = auth.complete(AuthorizationInput::authorization_code("c"));
  ASSERT_TRUE(credential) << credential.error().to_string();
  server_->reply("GET", "/api/oauth/usage", 200, R"({"five_hour":{"utilization":5,"resets_at":null}})");
  // Clearing after the sign-in means the one recorded request must be the usage call, with no
  // second profile fetch.
  server_->clear_requests();
  auto usage = tessun::anthropic::fetch_anthropic_usage(*credential);
  ASSERT_TRUE(usage) << usage.error().to_string();
  EXPECT_EQ(usage->plan_type, "Pro");
  ASSERT_EQ(server_->requests().size(), 1u);
  EXPECT_EQ(server_->requests()[0].target, "/api/oauth/usage");
}

TEST_F(AnthropicAuthTest, TokenAnswerRules) {
  // No refresh token on a first sign-in: refused before any profile request.
  server_->reply("POST", "/v1/oauth/token", 200, R"({"access_token":"a","token_type":"Bearer","refresh_token":""})");
  {
    AnthropicAuth auth;
    ASSERT_TRUE(auth.start());
    auto missing = auth.complete(AuthorizationInput::authorization_code("c"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().to_string(),
              "invalid provider authentication input: Anthropic token response is missing a refresh token");
    EXPECT_TRUE(requests_to("/api/oauth/profile").empty());
  }
  // Without expires_in the credential lasts an hour.
  server_->reply("POST", "/v1/oauth/token", 200, R"({"access_token":"a","token_type":"Bearer","refresh_token":"r"})");
  {
    AnthropicAuth auth;
    ASSERT_TRUE(auth.start());
    // Expiry is in milliseconds since the epoch; it must fall between the clock before and after
    // complete plus 3,600,000 ms. For example, before = 1,000 ms gives expires ≥ 3,601,000.
    const std::int64_t before = tessun::unix_now_nanos() / 1'000'000;
    auto credential = auth.complete(AuthorizationInput::authorization_code("c"));
    ASSERT_TRUE(credential);
    EXPECT_GE(credential->expires, before + 3'600'000);
    EXPECT_LE(credential->expires, tessun::unix_now_nanos() / 1'000'000 + 3'600'000);
  }
  // A refused exchange is mapped to its OAuth error code.
  server_->reply("POST", "/v1/oauth/token", 400, R"({"error":"invalid_grant","error_description":"Invalid code"})");
  {
    AnthropicAuth auth;
    ASSERT_TRUE(auth.start());
    // Only the OAuth error field reaches the message; error_description is dropped.
    EXPECT_EQ(auth.complete(AuthorizationInput::authorization_code("c")).error().to_string(),
              "provider OAuth protocol failed: invalid_grant");
  }
}

TEST_F(AnthropicAuthTest, Refresh) {
  struct Case {
    std::string answer;
    std::optional<std::string> stored_account;
    std::string refresh;
    std::optional<std::string> account;
    bool profile_requested;
  };
  // A missing or empty refresh_token keeps the old refresh token and the stored account, with no
  // profile request. A rotated token with no stored account fetches the profile and gets "org-9".
  const Case cases[] = {
      {R"({"access_token":"a2","token_type":"Bearer"})", "org-old", "old-refresh", "org-old", false},
      {R"({"access_token":"a2","token_type":"Bearer","refresh_token":""})", "org-old", "old-refresh", "org-old", false},
      {R"({"access_token":"a2","token_type":"Bearer","refresh_token":"rotated"})", std::nullopt, "rotated", "org-9",
       true},
  };
  for (const auto& c : cases) {
    server_->clear_requests();
    server_->reply("POST", "/v1/oauth/token", 200, c.answer);
    AnthropicAuth auth;  // a fresh object, never started
    auto refreshed = auth.refresh(stored("old-refresh", c.stored_account));
    ASSERT_TRUE(refreshed) << c.answer << ": " << refreshed.error().to_string();
    EXPECT_EQ(refreshed->access, "a2");
    EXPECT_EQ(refreshed->refresh, c.refresh) << c.answer;
    EXPECT_EQ(refreshed->account_id, c.account) << c.answer;
    EXPECT_EQ(requests_to("/api/oauth/profile").size(), c.profile_requested ? 1u : 0u) << c.answer;

    const auto token = requests_to("/v1/oauth/token");
    ASSERT_EQ(token.size(), 1u);
    // A refresh body holds exactly client_id, grant_type and refresh_token, in alphabetical order
    // and compact, with no redirect_uri or verifier.
    EXPECT_EQ(token[0].body, R"({"client_id":")" + std::string(meterlo::oauth_clients::anthropic_client_id()) +
                                 R"(","grant_type":"refresh_token","refresh_token":"old-refresh"})");
    // Called for its header and body-form checks; the returned JSON is not used.
    token_body(token[0]);
  }

  server_->clear_requests();
  AnthropicAuth auth;
  // An empty refresh token is refused before any request is sent.
  EXPECT_EQ(auth.refresh(stored("", "org")).error().to_string(),
            "invalid provider authentication input: Anthropic refresh token is required");
  EXPECT_TRUE(server_->requests().empty());

  server_->reply("POST", "/v1/oauth/token", 401, R"({"error":"invalid_client"})");
  EXPECT_EQ(auth.refresh(stored("r", std::nullopt)).error().to_string(),
            "provider OAuth protocol failed: invalid_client");

  // A server created and destroyed in this scope leaves a base URL with nothing listening on it.
  std::string closed;
  {
    FakeServer gone;
    closed = gone.base_url();
  }
  // Repointing only the platform base URL makes refresh fail with Kind::Request, so the token
  // endpoint is resolved from it; the display text omits the connection cause.
  meterlo::endpoints::testing::set_base_url(Endpoint::anthropic_platform, closed);
  AnthropicAuth unreachable;
  auto failed = unreachable.refresh(stored("r", std::nullopt));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), ProviderAuthError::Kind::Request);
  EXPECT_EQ(failed.error().to_string(), "provider authentication request failed");
}

TEST_F(AnthropicAuthTest, JsonTransportRewritesTheFormRequest) {
  // Answers with status 201, a custom header and a non-UTF-8 body, to check the answer is passed
  // back unchanged.
  server_->on("POST", "/echo", [](const httplib::Request&, httplib::Response& response) {
    response.status = 201;
    response.set_header("X-Answer", "yes");
    response.set_content("raw \xFF bytes", "text/plain");
  });
  tessun::HttpRequest prepared =
      tessun::http_request(tessun::shared_http_client(), "POST", server_->base_url() + "/echo");
  tessun::set_header(prepared, "Accept", "application/json");
  // The header is set in lower case; token_body later requires exactly one Content-Type of
  // application/json, so the rewrite replaces it whatever its case.
  tessun::set_header(prepared, "content-type", "application/x-www-form-urlencoded");
  tessun::form_body(prepared, {{"b", "1"}, {"a", "x y+z/\xC3\xA9&="}, {"b", "2"}, {"A", ""}, {"_", "u"}});

  auto answer = send_json_token_request(prepared);
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(answer->status, 201);
  EXPECT_EQ(answer->header("X-Answer"), "yes");
  EXPECT_EQ(answer->body, "raw \xFF bytes");

  const auto sent = requests_to("/echo");
  ASSERT_EQ(sent.size(), 1u);
  // Keys come out sorted byte-wise ('A' < '_' < 'a' < 'b'), the later duplicate wins ("b":"2"),
  // and values are sent raw rather than URL-encoded.
  EXPECT_EQ(sent[0].body, "{\"A\":\"\",\"_\":\"u\",\"a\":\"x y+z/\xC3\xA9&=\",\"b\":\"2\"}");
  token_body(sent[0]);
}

}  // namespace
