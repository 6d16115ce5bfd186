// Google sign-in: OAuth 2.0 with PKCE in the system browser, finished by a
// redirect to a loopback listener on a port the system chooses. The account
// id of a credential is the e-mail address that Google's user-info answer
// gives for the new access token.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "meterlo/result.h"
#include "meterlo/strict_json.h"
#include "tessun/auth_credential.h"
#include "tessun/errors.h"
#include "tessun/oauth.h"

namespace tessun::google {

// The user-info answer; other members are skipped.
struct UserInfoResponse {
  std::optional<std::string> email;  // absent or null: none
};

// Strict reader of the user-info answer.
meterlo::Result<UserInfoResponse, meterlo::json::JsonError> parse_user_info_response(std::string_view json);

// The e-mail address of the account behind `access_token`, from the
// user-info GET on shared_http_client. Any failure (no answer, a status
// outside 200..=299, an unreadable body) gives nullopt: the account id is a
// convenience, never a reason to fail a sign-in.
std::optional<std::string> fetch_google_user_email(std::string_view access_token);

// The credential of a token answer: the shared rules of the OAuth flow,
// failing with "Google token response is missing a refresh token" when
// neither the answer nor `previous` has one (checked before any request),
// and the account id from the user-info request, else `previous`'s.
// `previous` is the credential being refreshed, nullptr on a first sign-in.
meterlo::Result<AuthCredential, ProviderAuthError> google_credential_from_token_response(
    const OAuthTokenResponse& answer, const AuthCredential* previous);

// The settings of the shared browser flow for Google: client id and secret
// of the build, the endpoints in force, the loopback receiver on
// 127.0.0.1 port 0 with path "/callback", the two scopes and
// access_type=offline, prompt=consent.
BrowserSignInSettings google_sign_in_settings();

// The Google sign-in object. Its operations block; run them on a worker.
// start() holds the pending sign-in until complete() takes it; a fresh
// object serves each refresh. The endpoints are those in force when the
// object is made.
class GoogleAuth final : public BrowserAuth {
 public:
  GoogleAuth();

 protected:
  meterlo::Result<AuthCredential, ProviderAuthError> build_credential(const OAuthTokenResponse& answer,
                                                                      const AuthCredential* previous) override;
};

}  // namespace tessun::google
