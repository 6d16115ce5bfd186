// OAuth 2.0 with PKCE for the browser providers: the token requests on the
// provider client, their errors, the loopback redirect check, and the shared
// sign-in flow `BrowserAuth`. The generic pieces (client configuration, PKCE
// and state, the authorization URL, the judgement of token answers) are
// meterlo::oauth's, shared with the Drive backup.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrow/redirect_receiver.h"
#include "meterlo/result.h"
#include "oauth/authorization_url.h"
#include "oauth/oauth_client.h"
#include "oauth/pkce.h"
#include "oauth/token_answer.h"
#include "tessun/auth_credential.h"
#include "tessun/errors.h"
#include "tessun/http_client.h"
#include "tessun/provider_auth.h"

namespace tessun {

// The generic OAuth 2.0 pieces (meterlo::oauth), under the names the
// providers use.
using meterlo::oauth::authorization_request;
using meterlo::oauth::authorization_url;
using meterlo::oauth::AuthorizationRequest;
using meterlo::oauth::FormFields;
using meterlo::oauth::new_csrf_state;
using meterlo::oauth::new_oauth_client;
using meterlo::oauth::new_pkce_challenge;
using meterlo::oauth::OAuthClient;
using meterlo::oauth::OAuthTokenResponse;
using meterlo::oauth::pkce_s256;
using meterlo::oauth::PkceChallenge;
using meterlo::oauth::push_extra_param;
using meterlo::oauth::random_base64url;
using meterlo::oauth::read_token_answer;
using meterlo::oauth::TokenFailure;
using meterlo::oauth::UrlParseError;

ProviderAuthError configuration_error(const UrlParseError& error);
ProviderAuthError callback_error(const kestrow::RedirectReceiverError& error);

ProviderAuthError map_token_error(const TokenFailure& failure);

// Sends a prepared token request (a POST with a form body) and returns the
// raw answer. Providers may replace it (Anthropic sends the fields as JSON).
using TokenTransport = std::function<meterlo::Result<HttpResponse, HttpError>(const HttpRequest& prepared)>;
TokenTransport default_token_transport();

// The prepared token requests on shared_http_client.
HttpRequest code_exchange_request(const OAuthClient& client, std::string_view code, std::string_view verifier,
                                  const FormFields& extra_fields);
HttpRequest refresh_exchange_request(const OAuthClient& client, std::string_view refresh_token);

// Sends a prepared token request through `transport` and judges the answer.
meterlo::Result<OAuthTokenResponse, TokenFailure> run_token_request(const HttpRequest& prepared,
                                                                     const TokenTransport& transport);

// The code of a loopback redirect, after the "error" and "state" checks.
meterlo::Result<std::string, ProviderAuthError> check_callback_query(const kestrow::QueryMap& query,
                                                                     std::string_view expected_state,
                                                                     ProviderKind provider);

// Builds the credential of a token answer by the shared rules: access token,
// expiry from expires_in (3600 s when absent), refresh token from the answer
// or else the previous credential. When neither has a refresh token, fails
// with InvalidInput `missing_refresh_message`, or stores an empty one when
// that is nullopt.
meterlo::Result<AuthCredential, ProviderAuthError> credential_from_token_response(
    ProviderKind provider, const OAuthTokenResponse& answer, const AuthCredential* previous,
    std::optional<std::string_view> missing_refresh_message);

// The state of a started browser sign-in.
struct PendingAuthorization {
  std::string csrf_state;
  std::string pkce_verifier;
  OAuthClient oauth_client;
  std::optional<kestrow::RedirectReceiver> callback;
};

// What one browser provider sets on the shared flow.
struct BrowserSignInSettings {
  ProviderKind kind = ProviderKind::openai;
  std::string client_id;
  std::optional<std::string> client_secret;
  std::string authorization_url;
  std::string token_url;
  // A fixed redirect page of the provider (pasted-code sign-in); loopback
  // providers get theirs from the receiver.
  std::optional<std::string> redirect_url;
  std::optional<kestrow::RedirectReceiverConfig> loopback;
  std::vector<std::string> scopes;
  FormFields extra_authorization_params;
  FormFields extra_token_params;
  std::string_view wrong_input_message;       // "OpenAI requires a loopback callback"
  std::string_view refresh_required_message;  // "OpenAI refresh token is required"
  std::optional<std::string_view> missing_refresh_message;
  std::size_t state_bytes = 16;
};

// The browser sign-in flow shared by the OAuth providers: start() fills the
// slot, complete() empties it first whatever follows, refresh() never
// touches it. Providers override the hooks where they differ.
class BrowserAuth : public ProviderAuth {
 public:
  explicit BrowserAuth(BrowserSignInSettings settings, TokenTransport transport = default_token_transport());

  ProviderKind kind() const override { return settings_.kind; }
  meterlo::Result<std::optional<std::string>, ProviderAuthError> start() override;
  meterlo::Result<AuthCredential, ProviderAuthError> complete(AuthorizationInput input) override;
  meterlo::Result<AuthCredential, ProviderAuthError> refresh(const AuthCredential& current) override;

 protected:
  struct ObtainedCode {
    std::string code;
    FormFields extra_token_fields;
  };
  // Loopback providers wait for the redirect and check it; pasted-code
  // providers override this.
  virtual meterlo::Result<ObtainedCode, ProviderAuthError> obtain_code(AuthorizationInput& input,
                                                                       PendingAuthorization& pending);
  // The shared credential rules; providers add their account id.
  virtual meterlo::Result<AuthCredential, ProviderAuthError> build_credential(const OAuthTokenResponse& answer,
                                                                              const AuthCredential* previous);

  const BrowserSignInSettings& settings() const { return settings_; }

 private:
  AuthorizationInput::Kind accepted_input() const;

  BrowserSignInSettings settings_;
  TokenTransport transport_;
  std::mutex slot_mutex_;
  std::optional<PendingAuthorization> slot_;
};

}  // namespace tessun
