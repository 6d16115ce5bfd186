// The usage request, the organization list and the plan label.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "meterlo/endpoints.h"
#include "tessun/anthropic/api.h"
#include "tessun/json_response.h"

namespace tessun::anthropic {
namespace {

using meterlo::endpoints::Endpoint;
using meterlo::json::Node;
using meterlo::json::Value;

constexpr std::string_view kUsageLabel = "Anthropic usage";

std::optional<RawUsagePeriod> read_period(const Node& node) {
  if (node.absent_or_null()) return std::nullopt;
  RawUsagePeriod period;
  if (!node.expect_object()) return period;
  period.utilization = node.required("utilization").as_f64();  // an integer is widened
  period.resets_at = node.member("resets_at").as_optional_string();
  return period;
}

// The tolerant reads of the members Anthropic adds and changes: a value
// of an unexpected kind reads as none, never as an error.

const Value* member_of(const Value& object, std::string_view key) {
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// A finite number, or one written as text ("12.5", as some answers send
// them); nullopt for anything else.
std::optional<double> tolerant_number(const Value* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_number()) {
    const double number = value->get<double>();
    return std::isfinite(number) ? std::optional<double>(number) : std::nullopt;
  }
  if (!value->is_string()) return std::nullopt;
  std::string_view text = value->get_ref<const std::string&>();
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  double number = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(number)) {
    return std::nullopt;
  }
  return number;
}

std::optional<std::string> tolerant_text(const Value* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// Model names become window ids and translation keys: letters, digits, "_"
// and "-" only, so no name can reach into another key ("opus.short").
bool usable_model_name(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

std::optional<std::string> currency_code(const Value* value) {
  auto text = tolerant_text(value);
  if (!text || text->size() != 3) return std::nullopt;
  for (char& c : *text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c < 'A' || c > 'Z') return std::nullopt;
  }
  return text;
}

std::vector<RawModelPeriod> read_model_periods(const Value& root) {
  std::vector<RawModelPeriod> periods;
  for (const auto& [key, value] : root.items()) {
    if (!key.starts_with(kModelWindowPrefix)) continue;
    std::string name = key.substr(kModelWindowPrefix.size());
    if (!usable_model_name(name) || !value.is_object()) continue;  // null: that model was not used this week
    const auto utilization = tolerant_number(member_of(value, "utilization"));
    if (!utilization) continue;
    periods.push_back({std::move(name), *utilization, tolerant_text(member_of(value, "resets_at"))});
  }
  return periods;
}

std::optional<RawExtraUsage> read_extra_usage(const Value& root) {
  const Value* node = member_of(root, "extra_usage");
  if (node == nullptr || !node->is_object()) return std::nullopt;
  RawExtraUsage extra;
  const Value* enabled = member_of(*node, "is_enabled");
  extra.is_enabled = enabled != nullptr && enabled->is_boolean() && enabled->get<bool>();
  extra.monthly_limit = tolerant_number(member_of(*node, "monthly_limit"));
  extra.used_credits = tolerant_number(member_of(*node, "used_credits"));
  extra.utilization = tolerant_number(member_of(*node, "utilization"));
  extra.currency = currency_code(member_of(*node, "currency"));
  extra.resets_at = tolerant_text(member_of(*node, "resets_at"));
  return extra;
}

// The parsed value sorts an object's members by name; the model windows
// keep the answer's order, read from the text once more.
void put_in_answer_order(std::vector<RawModelPeriod>& periods, std::string_view json) {
  if (periods.size() < 2) return;
  const auto ordered = nlohmann::ordered_json::parse(json, nullptr, false);
  if (!ordered.is_object()) return;
  std::vector<std::string> names;
  for (const auto& [key, value] : ordered.items()) {
    if (key.starts_with(kModelWindowPrefix)) names.push_back(key.substr(kModelWindowPrefix.size()));
  }
  auto place = [&](const RawModelPeriod& period) { return std::find(names.begin(), names.end(), period.name); };
  std::stable_sort(periods.begin(), periods.end(),
                   [&](const RawModelPeriod& a, const RawModelPeriod& b) { return place(a) < place(b); });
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
  if (!root.ok()) return usage;
  usage.model_periods = read_model_periods(*root.raw());
  usage.extra_usage = read_extra_usage(*root.raw());
  return usage;
}

meterlo::Result<RawUsageData, meterlo::json::JsonError> parse_raw_usage_data(std::string_view json) {
  auto usage = meterlo::json::read_strict<RawUsageData>(json, read_raw_usage_data);
  if (usage) put_in_answer_order(usage->model_periods, json);
  return usage;
}

std::vector<ExtraUsageWindow> anthropic_extra_windows(const RawUsageData& usage) {
  std::vector<ExtraUsageWindow> windows;
  for (const RawModelPeriod& period : usage.model_periods) {
    std::string id = std::string(kModelWindowPrefix) + period.name;
    if (period.name == "opus") {
      windows.push_back({std::move(id), "Opus weekly", "Opus 7d", period.utilization, period.resets_at});
    } else if (period.name == "sonnet") {
      windows.push_back({std::move(id), "Sonnet weekly", "Sonnet 7d", period.utilization, period.resets_at});
    } else if (period.utilization > 0) {
      // A name Anthropic added lately: shown while it counts for something.
      windows.push_back(
          {std::move(id), "Weekly (" + period.name + ")", period.name + " 7d", period.utilization, period.resets_at});
    }
  }
  if (usage.extra_usage && usage.extra_usage->is_enabled) {
    const RawExtraUsage& extra = *usage.extra_usage;
    double share = std::numeric_limits<double>::quiet_NaN();  // no share given and none to work out
    if (extra.utilization) {
      share = *extra.utilization;
    } else if (extra.used_credits && extra.monthly_limit && *extra.monthly_limit > 0) {
      share = *extra.used_credits * 100.0 / *extra.monthly_limit;
    }
    ExtraUsageWindow pool{std::string(kExtraUsageWindowId), "Extra usage", "Extra", share, extra.resets_at};
    if (extra.used_credits) {
      pool.spend = ExtraUsageSpend{*extra.used_credits, extra.monthly_limit, extra.currency.value_or("USD")};
    }
    windows.push_back(std::move(pool));
  }
  return windows;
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
  auto usage = parse_json_response<RawUsageData>(kUsageLabel, anthropic_get(anthropic_usage_url(), credential.access),
                                                 parse_raw_usage_data);
  if (!usage) return meterlo::fail(std::move(usage).error());
  UsageData data;
  data.five_hour = to_window(usage->five_hour);
  data.seven_day = to_window(usage->seven_day);
  data.extra_windows = anthropic_extra_windows(*usage);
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
