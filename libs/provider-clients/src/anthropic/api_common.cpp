// The authorised GET and the profile request.
#include "meterlo/endpoints.h"
#include "tessun/anthropic/api.h"
#include "tessun/json_response.h"

namespace tessun::anthropic {
namespace {

using meterlo::endpoints::Endpoint;
using meterlo::json::Node;

// Operation name that read_json_response puts into the errors of the profile request.
constexpr std::string_view kProfileLabel = "Anthropic profile";

OrganizationData read_organization(const Node& node) {
  OrganizationData organization;
  // Not an object: a default organization comes back and no member is read.
  if (!node.expect_object()) return organization;
  organization.uuid = node.required("uuid").as_string();
  organization.name = node.required("name").as_string();
  // Absent means empty, but null is refused.
  const Node type = node.member("organization_type");
  if (!type.absent()) organization.organization_type = type.as_string();
  // The tier reads as an optional string, unlike the required uuid and name.
  organization.rate_limit_tier = node.member("rate_limit_tier").as_optional_string();
  return organization;
}

}  // namespace

std::string anthropic_profile_url() {
  return meterlo::endpoints::url(Endpoint::anthropic_api, "/api/oauth/profile");
}

// Only builds the request; callers send it themselves, as the profile fetch below does through
// read_json_response.
HttpRequest anthropic_get(std::string url, std::string_view access_token) {
  HttpRequest request = http_request(shared_http_client(), "GET", std::move(url));
  bearer_auth(request, access_token);
  // Sent even without a body: the API expects it.
  set_header(request, "Content-Type", "application/json");
  set_header(request, "anthropic-beta", "oauth-2025-04-20");
  set_header(request, "User-Agent", std::string(kAnthropicUserAgent));
  return request;
}

ProfileResponse read_profile_response(const Node& root) {
  ProfileResponse profile;
  if (!root.expect_object()) return profile;
  profile.organization = read_organization(root.required("organization"));
  return profile;
}

// Same reader as the fetch, applied to text already in hand under read_strict's rules.
meterlo::Result<ProfileResponse, meterlo::json::JsonError> parse_profile_response(std::string_view json) {
  return meterlo::json::read_strict<ProfileResponse>(json, read_profile_response);
}

// The credential's access token goes out as the bearer token; any failure comes back as a
// ProviderApiError.
meterlo::Result<ProfileResponse, ProviderApiError> fetch_anthropic_profile(const AuthCredential& credential) {
  return read_json_response<ProfileResponse>(kProfileLabel, anthropic_get(anthropic_profile_url(), credential.access),
                                             read_profile_response);
}

}  // namespace tessun::anthropic
