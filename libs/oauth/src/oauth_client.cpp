/*
 * Builds an OAuthClient only after libcurl's URL parser accepts each URL and reports an http or
 * https scheme. The first URL that fails gives its message as the error.
 */
#include "oauth/oauth_client.h"

#include <curl/curl.h>

#include <memory>
#include <string_view>

namespace meterlo::oauth {
namespace {

// Returns nullopt for an acceptable URL, otherwise a message: libcurl's parse error, "no scheme",
// or the unsupported scheme's name.
std::optional<std::string> check_url(std::string_view url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), &curl_url_cleanup);
  if (!handle) return std::string("out of memory");
  const std::string text(url);
  const CURLUcode code = curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0);
  if (code != CURLUE_OK) return std::string(curl_url_strerror(code));
  char* scheme = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return std::string("no scheme");
  const std::string s(scheme);
  curl_free(scheme);
  if (s != "http" && s != "https") return "unsupported scheme " + s;
  return std::nullopt;
}

}  // namespace

meterlo::Result<OAuthClient, UrlParseError> new_oauth_client(std::string client_id,
                                                              std::optional<std::string> client_secret,
                                                              std::string authorization_url, std::string token_url,
                                                              std::optional<std::string> redirect_url) {
  // Checks the authorization URL, then the token URL, then any redirect URL, and the first problem
  // stops the checks.
  for (const std::string* url : {&authorization_url, &token_url}) {
    if (auto problem = check_url(*url)) return meterlo::fail(UrlParseError{*problem});
  }
  if (redirect_url) {
    if (auto problem = check_url(*redirect_url)) return meterlo::fail(UrlParseError{*problem});
  }
  return OAuthClient{std::move(client_id), std::move(client_secret), std::move(authorization_url),
                     std::move(token_url), std::move(redirect_url)};
}

}  // namespace meterlo::oauth
