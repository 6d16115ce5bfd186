/*
 * Builds the browser's authorization URL in two steps. authorization_request fills the endpoint
 * and the standard parameters in a fixed order, push_extra_param appends others, and
 * authorization_url encodes every pair into the endpoint's query, ahead of any fragment.
 */
#include "oauth/authorization_url.h"

namespace meterlo::oauth {

using meterlo::http::form_urlencode;

AuthorizationRequest authorization_request(const OAuthClient& client, std::string_view state,
                                           std::string_view challenge, const std::vector<std::string>& scopes) {
  AuthorizationRequest request;
  request.endpoint = client.authorization_url;
  request.params = {
      {"response_type", "code"},
      {"client_id", client.client_id},
      {"state", std::string(state)},
      {"code_challenge", std::string(challenge)},
      {"code_challenge_method", "S256"},
  };
  if (client.redirect_url) request.params.emplace_back("redirect_uri", *client.redirect_url);
  // Scopes are joined with single spaces, for example {"openid", "profile email"} gives "openid
  // profile email", which is later form-encoded with '+'.
  if (!scopes.empty()) {
    std::string joined;
    for (const std::string& scope : scopes) {
      if (!joined.empty()) joined += ' ';
      joined += scope;
    }
    request.params.emplace_back("scope", std::move(joined));
  }
  return request;
}

void push_extra_param(AuthorizationRequest& request, std::string name, std::string value) {
  request.params.emplace_back(std::move(name), std::move(value));
}

std::string authorization_url(const AuthorizationRequest& request) {
  std::string url = request.endpoint;
  // Drop a fragment; parameters go before it.
  std::string fragment;
  if (const auto hash = url.find('#'); hash != std::string::npos) {
    fragment = url.substr(hash);
    url.erase(hash);
  }
  const auto question = url.find('?');
  // With no '?' the query starts with '?'. A URL ending in '?' or '&' needs no separator.
  // Otherwise '&' follows the query that is already there, for example "…/authorize?x=1" continues
  // with "&response_type=…".
  char separator = question == std::string::npos ? '?' : (question + 1 == url.size() || url.back() == '&' ? '\0' : '&');
  for (const auto& [name, value] : request.params) {
    if (separator != '\0') url += separator;
    url += form_urlencode(name);
    url += '=';
    url += form_urlencode(value);
    separator = '&';
  }
  return url + fragment;
}

}  // namespace meterlo::oauth
