// Google OAuth 2.0 for the Drive application-data scope: the installed-app
// client settings, the browser sign-in with PKCE (S256) finished by a
// redirect to a loopback receiver on 127.0.0.1, the code exchange, the
// renewal and the revocation of a token.
//
// Every request goes through the DriveHttpClient the caller passes in.
// Functions that send block the calling thread; any thread but the GTK one.
// Codes, verifiers, tokens and the client secret never appear in an error
// text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "drive_client/drive_http_client.h"
#include "drive_client/google_drive_error.h"
#include "kestrow/redirect_receiver.h"
#include "meterlo/result.h"
#include "oauth/oauth_client.h"
#include "oauth/token_answer.h"

namespace meterlo::drive {

// The scope of the Drive application-data folder. An identifier, not an
// address: it stays Google's whatever the endpoints point at.
inline constexpr std::string_view kDriveAppDataScope = "https://www.googleapis.com/auth/drive.appdata";

// The installed-app client of this build (build settings). Never log them.
std::string_view build_client_id();
std::string_view build_client_secret();

// Where the three OAuth endpoints are; the service fills it from the build's
// endpoint settings.
struct DriveOAuthEndpoints {
  std::string authorization_url;  // accounts host + "/o/oauth2/v2/auth"
  std::string token_url;          // token host + "/token"
  std::string revocation_url;     // token host + "/revoke"
};

// The OAuth client identifier and secret, trimmed and never empty.
class GoogleDriveAuthConfig {
 public:
  // Trims Unicode white space at both ends. An empty identifier gives
  // InvalidConfiguration "Google Drive client ID cannot be empty" (the
  // secret is not looked at), then an empty secret
  // "Google Drive client secret cannot be empty".
  static meterlo::Result<GoogleDriveAuthConfig, GoogleDriveError> create(std::string_view client_id,
                                                                         std::string_view client_secret);

  const std::string& client_id() const { return client_id_; }
  const std::string& client_secret() const { return client_secret_; }

 private:
  GoogleDriveAuthConfig(std::string id, std::string secret)
      : client_id_(std::move(id)), client_secret_(std::move(secret)) {}
  std::string client_id_;
  std::string client_secret_;
};

// The loopback redirect of one sign-in.
struct GoogleDriveCallbackSettings {
  std::string redirect_host;  // "127.0.0.1"
  std::string callback_path;  // "/callback"
  std::string message;        // the plain-text page the browser shows after the redirect
};

// Bind 127.0.0.1 port 0 (the system picks a port), the given host and path,
// the page "Request received. You can close this window." as
// "text/plain; charset=utf-8".
kestrow::RedirectReceiverConfig drive_callback_config(std::string redirect_host, std::string callback_path);

// An OAuth client of the configuration: both endpoints and the redirect URL
// (when given) must parse as absolute http(s) URLs, checked in that order
// ("Google Drive authorization URL is invalid", "... token URL ...",
// "... redirect URL ...").
meterlo::Result<oauth::OAuthClient, GoogleDriveError> build_oauth_client(const GoogleDriveAuthConfig& config,
                                                                         const DriveOAuthEndpoints& endpoints,
                                                                         std::optional<std::string> redirect_url);

// One started sign-in. Move-only: it owns the running receiver, and
// dropping it stops the receiver.
struct GoogleDrivePendingAuthorization {
  std::string csrf_state;
  std::string pkce_verifier;
  std::string redirect_url;
  kestrow::RedirectReceiver callback;
};

struct StartedAuthorization {
  std::string authorization_url;
  GoogleDrivePendingAuthorization pending;
};

// Starts the loopback receiver (answering with the settings' message as
// plain text), makes the PKCE pair and the state, and builds the
// authorization URL with, in this order: response_type, client_id, state,
// code_challenge, code_challenge_method, redirect_uri, scope, access_type,
// prompt.
meterlo::Result<StartedAuthorization, GoogleDriveError> start_authorization(
    const GoogleDriveAuthConfig& config, const DriveOAuthEndpoints& endpoints,
    const GoogleDriveCallbackSettings& settings);

// The code of a redirect's query, checked in this order: "error" present
// (Authorization with its value), "state" absent or different
// (InvalidState), "code" absent (MissingAuthorizationCode).
meterlo::Result<std::string, GoogleDriveError> check_redirect_query(const kestrow::QueryMap& query,
                                                                    std::string_view expected_state);

// The token requests: POST with Accept "application/json" and a form body
// that carries client_id and client_secret (no Authorization header). A
// failure is the OAuth client's text ("Server returned error response: ...",
// "Request failed: ...", "Failed to parse server response: ...",
// "Other error: ..."), which callers wrap as Authorization.
meterlo::Result<oauth::OAuthTokenResponse, std::string> exchange_code(DriveHttpClient& client,
                                                                      const oauth::OAuthClient& oauth,
                                                                      std::string_view code,
                                                                      std::string_view verifier);
meterlo::Result<oauth::OAuthTokenResponse, std::string> refresh_access_token(DriveHttpClient& client,
                                                                             const oauth::OAuthClient& oauth,
                                                                             std::string_view refresh_token);

// The label of the revocation request.
inline constexpr std::string_view kRevokeOperation = "revoke Google Drive token";

// POSTs token=`token` (form) to the revocation endpoint, without client
// authentication or bearer header. Transport or Rejected on failure; the
// body of a success is not looked at.
meterlo::Result<void, GoogleDriveError> revoke_token(DriveHttpClient& client, const std::string& revocation_url,
                                                     std::string_view token);

// A 2xx answer unchanged; otherwise Rejected with the operation, the status
// and the body as text (invalid UTF-8 replaced).
meterlo::Result<HttpResponse, GoogleDriveError> check_response(HttpResponse response, std::string_view operation);

}  // namespace meterlo::drive
