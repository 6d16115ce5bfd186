/*
 * Sets up the shared browser sign-in for Anthropic and fills in its two hooks: reading the code
 * the user pastes, and turning a token answer into a credential. Token requests go through
 * send_json_token_request, which re-sends them as JSON.
 */
#include "tessun/anthropic/auth.h"

#include "meterlo/oauth_clients.h"
#include "tessun/anthropic/api.h"

namespace tessun::anthropic {

BrowserSignInSettings anthropic_sign_in_settings() {
  BrowserSignInSettings s;
  s.kind = ProviderKind::anthropic;
  s.client_id = std::string(meterlo::oauth_clients::anthropic_client_id());
  s.authorization_url = anthropic_authorization_endpoint();
  s.token_url = anthropic_token_endpoint();
  // Anthropic's own page shows the code; there is no loopback receiver.
  s.redirect_url = anthropic_redirect_uri();
  s.scopes = anthropic_scopes();
  // Same extra parameter anthropic_authorize_url adds, asking the page to show the code.
  s.extra_authorization_params = {{"code", "true"}};
  s.wrong_input_message = kWrongInputMessage;
  s.refresh_required_message = kRefreshRequiredMessage;
  s.missing_refresh_message = kMissingRefreshTokenMessage;
  s.state_bytes = 32;
  return s;
}

AnthropicAuth::AnthropicAuth() : BrowserAuth(anthropic_sign_in_settings(), send_json_token_request) {}

meterlo::Result<BrowserAuth::ObtainedCode, ProviderAuthError> AnthropicAuth::obtain_code(
    AuthorizationInput& input, PendingAuthorization& pending) {
  // The pasted text is used exactly as it came: "code#state" or just "code".
  const std::string& pasted = input.text;
  const auto hash = pasted.find('#');
  // Without "#" the whole text is the code, with no state to check and no extra field.
  if (hash == std::string::npos) return ObtainedCode{pasted, {}};
  std::string state = pasted.substr(hash + 1);
  if (state != pending.csrf_state) return meterlo::fail(ProviderAuthError::state_mismatch(ProviderKind::anthropic));
  // "abc#xyz" with pending state "xyz" gives code "abc" and sends state "xyz" along with the token
  // request.
  return ObtainedCode{pasted.substr(0, hash), {{"state", std::move(state)}}};
}

meterlo::Result<AuthCredential, ProviderAuthError> AnthropicAuth::build_credential(const OAuthTokenResponse& answer,
                                                                                   const AuthCredential* previous) {
  return anthropic_credential_from_token(answer, previous);
}

}  // namespace tessun::anthropic
