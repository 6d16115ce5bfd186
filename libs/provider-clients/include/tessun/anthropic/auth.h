// The Anthropic sign-in: OAuth with PKCE in the browser, finished by the
// "code#state" text that Anthropic's redirect page shows and the user pastes.
#pragma once

#include "tessun/oauth.h"

namespace tessun::anthropic {

inline constexpr std::string_view kWrongInputMessage = "Anthropic requires an authorization code";
inline constexpr std::string_view kRefreshRequiredMessage = "Anthropic refresh token is required";

// The flow's settings with the endpoints in force when called.
BrowserSignInSettings anthropic_sign_in_settings();

// Accepts only AuthorizationInput::authorization_code. Token requests go
// out as JSON (send_json_token_request); the account id comes from the
// profile. Blocking, like every ProviderAuth.
class AnthropicAuth : public BrowserAuth {
 public:
  AnthropicAuth();

 protected:
  meterlo::Result<ObtainedCode, ProviderAuthError> obtain_code(AuthorizationInput& input,
                                                               PendingAuthorization& pending) override;
  meterlo::Result<AuthCredential, ProviderAuthError> build_credential(const OAuthTokenResponse& answer,
                                                                      const AuthCredential* previous) override;
};

}  // namespace tessun::anthropic
