/*
 * Builds the Google Drive OAuth pieces and sends the token and revocation requests.
 * start_authorization starts a loopback redirect receiver, takes its redirect URL, and builds the
 * OAuth client and the authorization URL from it. It returns the state and PKCE verifier that
 * check_redirect_query and exchange_code need later. Token requests go through the shared
 * DriveHttpClient, and their failures become plain texts. check_response and
 * detail::expect_success turn raw HTTP outcomes into GoogleDriveError for the other request files.
 */
#include "drive_client/drive_auth.h"

#include <curl/curl.h>

#include <memory>
#include <utility>

#include "drive_client_build_config.h"
#include "http/form.h"
#include "oauth/authorization_url.h"
#include "oauth/pkce.h"
#include "meterlo/utf8.h"
#include "request_outcome.h"

namespace meterlo::drive {
namespace {

constexpr std::string_view kPlainText = "text/plain; charset=utf-8";

// An absolute http or https URL with a host.
bool is_valid_url(const std::string& url) {
  // The URL is parsed by libcurl's URL API. A text it cannot parse, one with no scheme, or one
  // whose host cannot be read fails one of these steps and yields false. The handle is released on
  // every return.
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), &curl_url_cleanup);
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
  char* scheme = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return false;
  const std::string s(scheme);
  curl_free(scheme);
  char* host = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) return false;
  const bool has_host = host[0] != '\0';
  curl_free(host);
  return (s == "http" || s == "https") && has_host;
}

// The OAuth client's texts for a failed token request. The parse text names
// the kind and position only, never the answer's content.
std::string oauth_error_text(const oauth::TokenFailure& failure) {
  // Each kind gets its own prefix before the OAuth client's text, so "Transport" with "timeout"
  // becomes "Request failed: timeout".
  switch (failure.kind) {
    case oauth::TokenFailure::Kind::ServerError:
      return "Server returned error response: " + failure.text;
    case oauth::TokenFailure::Kind::Transport:
      return "Request failed: " + failure.text;
    case oauth::TokenFailure::Kind::Parse:
      return "Failed to parse server response: " + failure.text;
    case oauth::TokenFailure::Kind::Other:
      return "Other error: " + failure.text;
  }
  // Only an enum value outside the four listed kinds reaches this point.
  std::abort();
}

meterlo::Result<oauth::OAuthTokenResponse, std::string> token_request(DriveHttpClient& client,
                                                                      const oauth::OAuthClient& oauth,
                                                                      const oauth::FormFields& fields) {
  HttpRequest request;
  request.method = "POST";
  request.url = oauth.token_url;
  request.headers = {{"Accept", "application/json"}, {"Content-Type", "application/x-www-form-urlencoded"}};
  request.body = meterlo::http::form_encode(fields);
  // Every HttpFailure kind, including a body that broke off or was too large, is reported as a
  // transport text carrying the client's message.
  auto answer = client.send(request);
  if (!answer) return meterlo::fail(oauth_error_text({oauth::TokenFailure::Kind::Transport, answer.error().message}));
  // read_token_answer decides from the answer whether it holds a token. Its failure kinds become
  // the prefixed texts above.
  auto token = oauth::read_token_answer(*answer);
  if (!token) return meterlo::fail(oauth_error_text(token.error()));
  return std::move(token).value();
}

}  // namespace

std::string_view build_client_id() {
  return METERLO_DRIVE_CLIENT_ID;
}
std::string_view build_client_secret() {
  return METERLO_DRIVE_CLIENT_SECRET;
}

meterlo::Result<GoogleDriveAuthConfig, GoogleDriveError> GoogleDriveAuthConfig::create(std::string_view client_id,
                                                                                       std::string_view client_secret) {
  // Invalid UTF-8 is repaired first and surrounding Unicode whitespace is then trimmed, so "
  // abc\n" becomes "abc". A value of only whitespace ends up empty and is refused.
  const std::string id(trim_unicode_whitespace(to_valid_utf8(client_id)));
  // The ID is checked before the secret, so when both are empty the error names the client ID.
  if (id.empty())
    return meterlo::fail(GoogleDriveError::invalid_configuration("Google Drive client ID cannot be empty"));
  const std::string secret(trim_unicode_whitespace(to_valid_utf8(client_secret)));
  if (secret.empty()) {
    return meterlo::fail(GoogleDriveError::invalid_configuration("Google Drive client secret cannot be empty"));
  }
  return GoogleDriveAuthConfig(id, secret);
}

kestrow::RedirectReceiverConfig drive_callback_config(std::string redirect_host, std::string callback_path) {
  kestrow::RedirectReceiverConfig config(std::move(redirect_host), std::move(callback_path));
  // Port 0 leaves the choice of a free loopback port to the operating system, and the receiver's
  // redirect_url reports the port it got.
  config.bind_address = kestrow::SocketAddress{"127.0.0.1", 0};
  config.response_body = "Request received. You can close this window.";
  config.content_type = std::string(kPlainText);
  return config;
}

meterlo::Result<oauth::OAuthClient, GoogleDriveError> build_oauth_client(const GoogleDriveAuthConfig& config,
                                                                         const DriveOAuthEndpoints& endpoints,
                                                                         std::optional<std::string> redirect_url) {
  if (!is_valid_url(endpoints.authorization_url)) {
    return meterlo::fail(GoogleDriveError::invalid_configuration("Google Drive authorization URL is invalid"));
  }
  if (!is_valid_url(endpoints.token_url)) {
    return meterlo::fail(GoogleDriveError::invalid_configuration("Google Drive token URL is invalid"));
  }
  if (redirect_url && !is_valid_url(*redirect_url)) {
    return meterlo::fail(GoogleDriveError::invalid_configuration("Google Drive redirect URL is invalid"));
  }
  return oauth::OAuthClient{config.client_id(), config.client_secret(), endpoints.authorization_url,
                            endpoints.token_url, std::move(redirect_url)};
}

meterlo::Result<StartedAuthorization, GoogleDriveError> start_authorization(
    const GoogleDriveAuthConfig& config, const DriveOAuthEndpoints& endpoints,
    const GoogleDriveCallbackSettings& settings) {
  kestrow::RedirectReceiverConfig receiver_config =
      drive_callback_config(settings.redirect_host, settings.callback_path);
  // The caller's message replaces the default page text set by drive_callback_config.
  receiver_config.response_body = settings.message;
  receiver_config.content_type = std::string(kPlainText);
  // The receiver must be running before the OAuth client is built, because its redirect URL, with
  // the chosen port, goes into both the authorization URL and the later code exchange.
  auto receiver = kestrow::start_callback_server(receiver_config);
  if (!receiver) return meterlo::fail(GoogleDriveError::callback(std::move(receiver).error()));
  std::string redirect_url = receiver->redirect_url();

  oauth::PkceChallenge pkce = oauth::new_pkce_challenge();
  // An error here drops the receiver, which stops it.
  auto oauth = build_oauth_client(config, endpoints, redirect_url);
  if (!oauth) return meterlo::fail(std::move(oauth).error());
  // The state is kept in the pending authorization so that check_redirect_query can compare it
  // with the one the redirect brings back.
  std::string state = oauth::new_csrf_state();

  oauth::AuthorizationRequest request =
      oauth::authorization_request(*oauth, state, pkce.challenge, {std::string(kDriveAppDataScope)});
  // access_type=offline and prompt=consent are Google's parameters for getting a refresh token on
  // each consent, which credential_from_token_response requires.
  oauth::push_extra_param(request, "access_type", "offline");
  oauth::push_extra_param(request, "prompt", "consent");
  std::string url = oauth::authorization_url(request);

  // The receiver moves into the pending authorization, so it keeps running after this returns,
  // together with the state, the verifier and the exact redirect URL.
  return StartedAuthorization{std::move(url),
                              GoogleDrivePendingAuthorization{std::move(state), std::move(pkce.verifier),
                                                              std::move(redirect_url), std::move(receiver).value()}};
}

meterlo::Result<std::string, GoogleDriveError> check_redirect_query(const kestrow::QueryMap& query,
                                                                    std::string_view expected_state) {
  // An "error" parameter wins even when the state is wrong or missing. For example,
  // {"error":"access_denied"} gives Authorization("access_denied").
  if (const auto error = query.find("error"); error != query.end()) {
    return meterlo::fail(GoogleDriveError::authorization(error->second));
  }
  const auto state = query.find("state");
  // A missing state and a different state both give InvalidState, and the code is looked at only
  // after the state matches.
  if (state == query.end() || state->second != expected_state) return meterlo::fail(GoogleDriveError::invalid_state());
  const auto code = query.find("code");
  if (code == query.end()) return meterlo::fail(GoogleDriveError::missing_authorization_code());
  return code->second;
}

meterlo::Result<oauth::OAuthTokenResponse, std::string> exchange_code(DriveHttpClient& client,
                                                                      const oauth::OAuthClient& oauth,
                                                                      std::string_view code,
                                                                      std::string_view verifier) {
  // The verifier must be the one whose challenge went into the authorization URL, and redirect_uri
  // must equal that request's redirect URL. An absent secret or redirect URL is sent as an empty
  // field.
  return token_request(client, oauth,
                       {{"grant_type", "authorization_code"},
                        {"code", std::string(code)},
                        {"code_verifier", std::string(verifier)},
                        {"client_id", oauth.client_id},
                        {"client_secret", oauth.client_secret.value_or("")},
                        {"redirect_uri", oauth.redirect_url.value_or("")}});
}

meterlo::Result<oauth::OAuthTokenResponse, std::string> refresh_access_token(DriveHttpClient& client,
                                                                             const oauth::OAuthClient& oauth,
                                                                             std::string_view refresh_token) {
  return token_request(client, oauth,
                       {{"grant_type", "refresh_token"},
                        {"refresh_token", std::string(refresh_token)},
                        {"client_id", oauth.client_id},
                        {"client_secret", oauth.client_secret.value_or("")}});
}

meterlo::Result<void, GoogleDriveError> revoke_token(DriveHttpClient& client, const std::string& revocation_url,
                                                     std::string_view token) {
  HttpRequest request;
  request.method = "POST";
  request.url = revocation_url;
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  // The token is form-URL-encoded as the only field of the body. The answer's body is not read.
  request.body = "token=" + meterlo::http::form_urlencode(token);
  return detail::expect_success(client.send(request), kRevokeOperation);
}

meterlo::Result<HttpResponse, GoogleDriveError> check_response(HttpResponse response, std::string_view operation) {
  // Any 2xx status passes through unchanged. Otherwise the error is Rejected with the status and
  // the body made into valid UTF-8, for example 403 with Drive's error JSON.
  if (response.status >= 200 && response.status <= 299) return response;
  return meterlo::fail(GoogleDriveError::rejected(operation, response.status, to_valid_utf8(response.body)));
}

namespace detail {

meterlo::Result<void, GoogleDriveError> expect_success(const meterlo::Result<HttpResponse, HttpFailure>& outcome,
                                                       std::string_view operation) {
  if (outcome) {
    auto checked = check_response(*outcome, operation);
    if (!checked) return meterlo::fail(std::move(checked).error());
    return {};
  }
  const HttpFailure& failure = outcome.error();
  switch (failure.kind) {
    case HttpFailure::Kind::ReadingBody:
    case HttpFailure::Kind::BodyTooLarge:
      // The status and headers arrived here but the body did not. A 2xx status still counts as
      // success, since callers of this function use only the status. Any other status is Rejected
      // with an empty body.
      if (failure.status >= 200 && failure.status <= 299) return {};
      return meterlo::fail(GoogleDriveError::rejected(operation, failure.status, ""));
    case HttpFailure::Kind::PrepareBody:
    case HttpFailure::Kind::BeforeResponse:
      return meterlo::fail(GoogleDriveError::transport(operation, failure.message));
  }
  // Only an HttpFailure kind outside the four listed ones reaches this point.
  std::abort();
}

}  // namespace detail
}  // namespace meterlo::drive
