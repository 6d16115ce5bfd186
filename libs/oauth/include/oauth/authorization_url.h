// The authorization URL the browser opens.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "http/form.h"
#include "oauth/oauth_client.h"

namespace meterlo::oauth {

using FormFields = meterlo::http::FormFields;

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

}  // namespace meterlo::oauth
