// OpenAI (ChatGPT) sign-in: OAuth 2.0 with PKCE in the system browser,
// finished by a redirect to a loopback listener on localhost port 1455, and
// the ChatGPT account id read out of the token answer's claims.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tessun/auth_credential.h"
#include "tessun/oauth.h"

namespace tessun::openai {

// The key of the claims object OpenAI nests its own claims under. An
// identifier inside the token, not a host we talk to.
inline constexpr std::string_view kAuthClaimNamespace = "https://api.openai.com/auth";

// The sign-in settings: client id, the two OAuth endpoints on the OpenAI
// sign-in host, scopes, extra authorization parameters and the loopback
// receiver (redirect http://localhost:1455/auth/callback, bound on
// 127.0.0.1:1455). Endpoint overrides are read when this is called.
BrowserSignInSettings openai_sign_in_settings();

// The OpenAI sign-in object. Only one listener can hold port 1455: a
// pending sign-in keeps it until its redirect has been answered, its
// completion has failed, or the object (or the pending sign-in) is dropped.
// Blocking, like every ProviderAuth; one caller at a time.
class OpenAiAuth final : public BrowserAuth {
 public:
  OpenAiAuth();

 protected:
  meterlo::Result<AuthCredential, ProviderAuthError> build_credential(const OAuthTokenResponse& answer,
                                                                      const AuthCredential* previous) override;
};

// The credential of a token answer: access token, refresh token (the
// answer's, else the previous one's, else empty), expiry from expires_in
// (one hour when absent), and the account id from the id_token, else the
// access_token, else the previous credential. `previous` may be null.
AuthCredential build_openai_credential(const OAuthTokenResponse& answer, const AuthCredential* previous);

// "chatgpt_account_id" from a JWT's payload, at the top level or inside
// the kAuthClaimNamespace object; nullopt when the token is not a JWT with
// a readable payload or has no such string claim. The signature is not
// checked: the token comes straight from the token endpoint over TLS and
// only names the account for a request header.
std::optional<std::string> chatgpt_account_id_from_token(std::string_view token);

}  // namespace tessun::openai
