/*
 * Sets up the browser sign-in for this provider and turns its token answers into stored
 * credentials. openai_sign_in_settings fills the settings that OpenAiAuth passes to BrowserAuth.
 * After a token exchange, build_credential hands the answer to build_openai_credential, which adds
 * an account id read from the tokens. chatgpt_account_id_from_token reads that id from the
 * base64url payload segment of a dot-separated token.
 */
#include "tessun/openai/auth.h"

#include <cstdint>

#include "kestrow/redirect_receiver.h"
#include "meterlo/base64.h"
#include "meterlo/endpoints.h"
#include "meterlo/oauth_clients.h"
#include "meterlo/strict_json.h"

namespace tessun::openai {
namespace {

using meterlo::endpoints::Endpoint;

// Fixed port for the local redirect receiver, which listens on localhost at /auth/callback.
constexpr std::uint16_t kCallbackPort = 1455;

// The string claim `key` of `object`, when it is one.
std::optional<std::string> string_member(const meterlo::json::Value& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

BrowserSignInSettings openai_sign_in_settings() {
  BrowserSignInSettings s;
  s.kind = ProviderKind::openai;
  s.client_id = std::string(meterlo::oauth_clients::openai_client_id());
  s.authorization_url = meterlo::endpoints::url(Endpoint::openai_signin, "/oauth/authorize");
  s.token_url = meterlo::endpoints::url(Endpoint::openai_signin, "/oauth/token");
  kestrow::RedirectReceiverConfig loopback("localhost", "/auth/callback");
  loopback.bind_address.port = kCallbackPort;
  s.loopback = loopback.with_html_response(std::string(kestrow::kAuthorizationCompletePage));
  s.scopes = {"openid", "profile", "email", "offline_access"};
  s.extra_authorization_params = {
      {"id_token_add_organizations", "true"},
      {"codex_cli_simplified_flow", "true"},
      {"originator", "meterlo"},
  };
  s.wrong_input_message = "OpenAI requires a loopback callback";
  s.refresh_required_message = "OpenAI refresh token is required";
  // A missing refresh token is no error here: the credential keeps an empty one.
  s.missing_refresh_message = std::nullopt;
  return s;
}

// Builds the shared browser flow from the settings above; build_credential is the only step
// specific to this provider.
OpenAiAuth::OpenAiAuth() : BrowserAuth(openai_sign_in_settings()) {}

meterlo::Result<AuthCredential, ProviderAuthError> OpenAiAuth::build_credential(const OAuthTokenResponse& answer,
                                                                                const AuthCredential* previous) {
  return build_openai_credential(answer, previous);
}

// The account id is taken from the id token first, then the access token, then the previous
// credential. When none has one and there is no previous credential, account_id ends as none and
// replaces whatever the generic builder set.
AuthCredential build_openai_credential(const OAuthTokenResponse& answer, const AuthCredential* previous) {
  // Without a missing-refresh message this cannot fail.
  AuthCredential credential =
      credential_from_token_response(ProviderKind::openai, answer, previous, std::nullopt).value();
  std::optional<std::string> account;
  if (answer.id_token) account = chatgpt_account_id_from_token(*answer.id_token);
  if (!account) account = chatgpt_account_id_from_token(answer.access_token);
  if (!account && previous != nullptr) account = previous->account_id;
  credential.account_id = std::move(account);
  return credential;
}

std::optional<std::string> chatgpt_account_id_from_token(std::string_view token) {
  // A token with no dot gives no id. The payload is the text between the first and second dot, or
  // everything after the first dot when there is only one: for h.p.s and for h.p it is p.
  const auto first_dot = token.find('.');
  if (first_dot == std::string_view::npos) return std::nullopt;
  std::string_view payload = token.substr(first_dot + 1);
  if (const auto second_dot = payload.find('.'); second_dot != std::string_view::npos) {
    payload = payload.substr(0, second_dot);
  }
  const auto bytes = meterlo::base64::decode(payload, meterlo::base64::kUrlUnpadded);
  if (!bytes) return std::nullopt;
  // Invalid UTF-8 is a syntax error here, so such a payload gives no id.
  auto parsed = meterlo::json::parse_strict(*bytes);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const meterlo::json::Value& claims = *parsed;
  // A top-level chatgpt_account_id claim wins. Otherwise the id is looked up inside the object
  // claim named by kAuthClaimNamespace. A claim that is present but not a string counts as absent.
  if (auto id = string_member(claims, "chatgpt_account_id")) return id;
  const auto nested = claims.find(kAuthClaimNamespace);
  if (nested != claims.end() && nested->is_object()) return string_member(*nested, "chatgpt_account_id");
  return std::nullopt;
}

}  // namespace tessun::openai
