// The usage request, the organization list and the plan label.
#include "meterlo/endpoints.h"
#include "tessun/anthropic/api.h"
#include "tessun/json_response.h"

namespace tessun::anthropic {
namespace {

using meterlo::endpoints::Endpoint;
using meterlo::json::Node;

constexpr std::string_view kUsageLabel = "Anthropic usage";

std::optional<RawUsagePeriod> read_period(const Node& node) {
  if (node.absent_or_null()) return std::nullopt;
  RawUsagePeriod period;
  if (!node.expect_object()) return period;
  period.utilization = node.required("utilization").as_f64();  // an integer is widened
  period.resets_at = node.member("resets_at").as_optional_string();
  return period;
}

std::optional<UsageWindow> to_window(const std::optional<RawUsagePeriod>& period) {
  if (!period) return std::nullopt;
  return UsageWindow{period->utilization, period->resets_at};
}

// Unicode lower case as far as the ASCII tests of the plan label can tell:
// besides A-Z only U+0130 (to "i" + U+0307) and U+212A KELVIN SIGN (to "k")
// lower-case to anything containing ASCII; every other character stays
// non-ASCII, so leaving it as it is changes no test result.
std::string lower_for_plan(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c - 'A' + 'a');
    } else if (text.compare(i, 2, "\xC4\xB0") == 0) {
      out += "i\xCC\x87";
      i += 1;
    } else if (text.compare(i, 3, "\xE2\x84\xAA") == 0) {
      out += 'k';
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

bool contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

}  // namespace

std::string anthropic_usage_url() {
  return meterlo::endpoints::url(Endpoint::anthropic_api, "/api/oauth/usage");
}

RawUsageData read_raw_usage_data(const Node& root) {
  RawUsageData usage;
  if (!root.expect_object()) return usage;
  usage.five_hour = read_period(root.member("five_hour"));
  usage.seven_day = read_period(root.member("seven_day"));
  return usage;
}

meterlo::Result<RawUsageData, meterlo::json::JsonError> parse_raw_usage_data(std::string_view json) {
  return meterlo::json::read_strict<RawUsageData>(json, read_raw_usage_data);
}

meterlo::Result<UsageData, ProviderApiError> fetch_anthropic_usage(const AuthCredential& credential,
                                                                   PlanLabels& labels) {
  // The plan label lives in the profile, which is asked first unless its
  // label is recent; one without an account id is asked every time.
  std::optional<std::optional<std::string>> plan;
  if (credential.account_id) plan = labels.fresh(*credential.account_id);
  if (!plan) {
    auto profile = fetch_anthropic_profile(credential);
    if (!profile) return meterlo::fail(std::move(profile).error());
    plan = labels.keep(credential.account_id.value_or(profile->organization.uuid), profile->organization);
  }
  auto usage = read_json_response<RawUsageData>(kUsageLabel, anthropic_get(anthropic_usage_url(), credential.access),
                                                read_raw_usage_data);
  if (!usage) return meterlo::fail(std::move(usage).error());
  UsageData data;
  data.five_hour = to_window(usage->five_hour);
  data.seven_day = to_window(usage->seven_day);
  data.plan_type = *plan;
  return data;
}

meterlo::Result<UsageData, ProviderApiError> fetch_anthropic_usage(const AuthCredential& credential) {
  return fetch_anthropic_usage(credential, shared_plan_labels());
}

meterlo::Result<std::vector<Organization>, ProviderApiError> fetch_anthropic_organizations(
    const AuthCredential& credential) {
  auto profile = fetch_anthropic_profile(credential);
  if (!profile) return meterlo::fail(std::move(profile).error());
  OrganizationData& organization = profile->organization;
  shared_plan_labels().keep(credential.account_id.value_or(organization.uuid), organization);
  return std::vector<Organization>{Organization{organization.uuid, organization.uuid, std::move(organization.name),
                                                std::move(organization.organization_type)}};
}

std::optional<std::string> anthropic_plan_type(std::string_view organization_type,
                                               const std::optional<std::string>& rate_limit_tier) {
  const std::string type = lower_for_plan(organization_type);
  const std::string tier = lower_for_plan(rate_limit_tier.value_or(std::string()));
  auto either = [&](std::string_view part) { return contains(type, part) || contains(tier, part); };
  if (contains(tier, "max_20x")) return "Max 20x";
  if (contains(tier, "max_5x")) return "Max 5x";
  if (either("max")) return "Max";
  if (either("pro")) return "Pro";
  if (either("enterprise")) return "Enterprise";
  if (either("team")) return "Team";
  if (contains(type, "free")) return "Free";
  if (contains(type, "api")) return "API";
  return std::nullopt;
}

}  // namespace tessun::anthropic
