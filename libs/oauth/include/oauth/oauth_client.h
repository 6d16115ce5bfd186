// An OAuth 2.0 client's configuration, as a sign-in or a backup uses it.
#pragma once

#include <optional>
#include <string>

#include "meterlo/result.h"

namespace meterlo::oauth {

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

// Checks the URLs (absolute http or https URLs).
meterlo::Result<OAuthClient, UrlParseError> new_oauth_client(std::string client_id,
                                                              std::optional<std::string> client_secret,
                                                              std::string authorization_url, std::string token_url,
                                                              std::optional<std::string> redirect_url);

}  // namespace meterlo::oauth
