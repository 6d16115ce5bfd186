/*
 * Builds Google's browser sign-in settings and turns token answers into stored credentials.
 * GoogleAuth hands the settings to BrowserAuth and supplies its own build_credential, which first
 * applies the shared refresh-token rule and then asks the userinfo endpoint for the signed-in
 * email to use as the account id. The email lookup never fails the sign-in: any transport, status
 * or parse failure just yields no email.
 */
#include "tessun/google/auth.h"

#include "meterlo/endpoints.h"
#include "meterlo/oauth_clients.h"
#include "meterlo/utf8.h"
#include "tessun/http_client.h"

namespace tessun::google {
namespace {

using meterlo::endpoints::Endpoint;
using meterlo::json::Node;

constexpr std::string_view kAuthorizationPath = "/o/oauth2/v2/auth";
constexpr std::string_view kTokenPath = "/token";
constexpr std::string_view kUserInfoPath = "/oauth2/v2/userinfo";

// Scope identifiers are names, not addresses we talk to: they stay the same
// whichever API host is in force.
constexpr std::string_view kCloudPlatformScope = "https://www.googleapis.com/auth/cloud-platform";
constexpr std::string_view kUserInfoEmailScope = "https://www.googleapis.com/auth/userinfo.email";

constexpr std::string_view kWrongInput = "Google requires a loopback callback";
constexpr std::string_view kRefreshRequired = "Google refresh token is required";
constexpr std::string_view kMissingRefresh = "Google token response is missing a refresh token";

// Leaves the email unset when the root is not an object, so the info carries no account id rather
// than a wrong one.
UserInfoResponse read_user_info(const Node& root) {
  UserInfoResponse info;
  if (!root.expect_object()) return info;
  info.email = root.member("email").as_optional_string();
  return info;
}

}  // namespace

meterlo::Result<UserInfoResponse, meterlo::json::JsonError> parse_user_info_response(std::string_view json) {
  return meterlo::json::read_strict<UserInfoResponse>(json, read_user_info);
}

std::optional<std::string> fetch_google_user_email(std::string_view access_token) {
  HttpRequest request =
      http_request(shared_http_client(), "GET", meterlo::endpoints::url(Endpoint::google_api, kUserInfoPath));
  bearer_auth(request, access_token);
  auto answer = request.send();
  // Any status outside 200 to 299, such as 401 for a stale token, counts the same as a failed
  // send: no email.
  if (!answer || answer->status < 200 || answer->status > 299) return std::nullopt;
  auto info = parse_user_info_response(meterlo::to_valid_utf8(answer->body));
  if (!info) return std::nullopt;
  return std::move(info->email);
}

meterlo::Result<AuthCredential, ProviderAuthError> google_credential_from_token_response(
    const OAuthTokenResponse& answer, const AuthCredential* previous) {
  // The refresh-token check comes first: a failing answer costs no request.
  auto credential = credential_from_token_response(ProviderKind::google, answer, previous, kMissingRefresh);
  if (!credential) return credential;
  // The lookup uses the freshly issued access token; if it gives nothing, a refresh keeps the
  // previous account id, while a first sign-in (previous is null) keeps the account id as
  // credential_from_token_response left it.
  if (auto email = fetch_google_user_email(answer.access_token)) {
    credential->account_id = std::move(email);
  } else if (previous != nullptr) {
    credential->account_id = previous->account_id;
  }
  return credential;
}

BrowserSignInSettings google_sign_in_settings() {
  BrowserSignInSettings s;
  s.kind = ProviderKind::google;
  s.client_id = std::string(meterlo::oauth_clients::google_client_id());
  s.client_secret = std::string(meterlo::oauth_clients::google_client_secret());
  s.authorization_url = meterlo::endpoints::url(Endpoint::google_accounts, kAuthorizationPath);
  s.token_url = meterlo::endpoints::url(Endpoint::google_token, kTokenPath);
  kestrow::RedirectReceiverConfig loopback("127.0.0.1", "/callback");
  // Port 0 lets the operating system choose a free port; BrowserAuth::start reads the real
  // redirect URL, port included, back from the started receiver.
  loopback.bind_address = kestrow::SocketAddress{"127.0.0.1", 0};
  s.loopback = loopback.with_html_response(std::string(kestrow::kAuthorizationCompletePage));
  s.scopes = {std::string(kCloudPlatformScope), std::string(kUserInfoEmailScope)};
  // These ask Google to issue a refresh token on every consent, including a repeat sign-in;
  // without one, credential_from_token_response fails with kMissingRefresh on a first sign-in.
  s.extra_authorization_params = {{"access_type", "offline"}, {"prompt", "consent"}};
  s.wrong_input_message = kWrongInput;
  s.refresh_required_message = kRefreshRequired;
  s.missing_refresh_message = kMissingRefresh;
  return s;
}

GoogleAuth::GoogleAuth() : BrowserAuth(google_sign_in_settings()) {}

// BrowserAuth::complete and BrowserAuth::refresh both end in build_credential, so the email lookup
// runs after the first sign-in and after every refresh.
meterlo::Result<AuthCredential, ProviderAuthError> GoogleAuth::build_credential(const OAuthTokenResponse& answer,
                                                                                const AuthCredential* previous) {
  return google_credential_from_token_response(answer, previous);
}

}  // namespace tessun::google
