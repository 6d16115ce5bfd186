// OAuth 2.0 with PKCE for the browser providers: client configuration,
// PKCE and state, the authorization URL, the token requests and the
// judgement of their answers, the loopback redirect check, and the shared
// sign-in flow `BrowserAuth`.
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
#include "tessun/auth_credential.h"
#include "tessun/errors.h"
#include "tessun/http_client.h"
#include "tessun/provider_auth.h"

namespace tessun {

using FormFields = std::vector<std::pair<std::string, std::string>>;

struct UrlParseError {
  std::string message;
};

struct OAuthClient {
  std::string client_id;
  std::optional<std::string> client_secret;  // sent in the form body, never as Basic auth
  std::string authorization_url;
  std::string token_url;
  std::optional<std::string> redirect_url;
};

// Checks the three URLs (absolute http/https URLs with a host).
meterlo::Result<OAuthClient, UrlParseError> new_oauth_client(std::string client_id,
                                                              std::optional<std::string> client_secret,
                                                              std::string authorization_url, std::string token_url,
                                                              std::optional<std::string> redirect_url);
ProviderAuthError configuration_error(const UrlParseError& error);
ProviderAuthError callback_error(const kestrow::RedirectReceiverError& error);

// Base64url without padding.
std::string base64url_no_pad(std::string_view bytes);
// `count` bytes from the cryptographic random source, Base64url without padding.
std::string random_base64url(std::size_t count);

struct PkceChallenge {
  std::string verifier;   // 43 characters from 32 random bytes
  std::string challenge;  // Base64url(SHA-256(verifier))
};
PkceChallenge new_pkce_challenge();
std::string pkce_s256(std::string_view verifier);
// 16 random bytes, 22 characters.
std::string new_csrf_state();

// An authorization URL under construction.
struct AuthorizationRequest {
  std::string endpoint;
  FormFields params;
};
// "response_type", "client_id", "state", "code_challenge",
// "code_challenge_method", then "redirect_uri" and "scope" when there are any.
AuthorizationRequest authorization_request(const OAuthClient& client, std::string_view state,
                                           std::string_view challenge, const std::vector<std::string>& scopes);
void push_extra_param(AuthorizationRequest& request, std::string name, std::string value);
// The endpoint with the parameters appended after any query it already has.
std::string authorization_url(const AuthorizationRequest& request);

struct OAuthTokenResponse {
  std::string access_token;
  std::string token_type;
  std::optional<std::uint64_t> expires_in;
  std::optional<std::string> refresh_token;
  std::optional<std::string> scope;
  std::optional<std::string> id_token;
};

// Why a token request failed, before it becomes a ProviderAuthError.
struct TokenFailure {
  enum class Kind {
    ServerError,  // an OAuth error answer; `text` is its error code
    Transport,    // no answer; `text` is the transport's message
    Parse,        // an answer that did not read as the expected JSON
    Other,        // a failure with a message of its own
  };
  Kind kind = Kind::Other;
  std::string text;
};

ProviderAuthError map_token_error(const TokenFailure& failure);

// Sends a prepared token request (a POST with a form body) and returns the
// raw answer. Providers may replace it (Anthropic sends the fields as JSON).
using TokenTransport = std::function<meterlo::Result<HttpResponse, HttpError>(const HttpRequest& prepared)>;
TokenTransport default_token_transport();

// The prepared token requests on shared_http_client.
HttpRequest code_exchange_request(const OAuthClient& client, std::string_view code, std::string_view verifier,
                                  const FormFields& extra_fields);
HttpRequest refresh_exchange_request(const OAuthClient& client, std::string_view refresh_token);

// Judges a token endpoint's answer.
meterlo::Result<OAuthTokenResponse, TokenFailure> read_token_answer(const HttpResponse& answer);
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
