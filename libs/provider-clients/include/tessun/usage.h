// The records the provider clients hand to the page: usage of one profile,
// Anthropic organizations, OpenAI reset credits, and the provider catalog.
// Every record is written as compact JSON with its keys in a fixed order;
// absent optional values are written as null, except an extra window's
// `spend`, which only a paid pool has and which is left out elsewhere (so
// every other window is written as it always was).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tessun/provider_kind.h"

namespace tessun {

struct UsageWindow {
  double utilization = 0.0;  // percent used, unclamped
  std::optional<std::string> resets_at;  // RFC 3339
  bool operator==(const UsageWindow&) const = default;
};

// The money side of a paid pool (Anthropic's extra usage): amounts in
// hundredths of the currency's unit (cents), as the provider sends them.
struct ExtraUsageSpend {
  double used = 0.0;
  std::optional<double> limit;   // the monthly limit; nullopt when none is set
  std::string currency = "USD";  // ISO 4217 code
  bool operator==(const ExtraUsageSpend&) const = default;
};

struct ExtraUsageWindow {
  std::string id;
  std::string label;
  std::optional<std::string> short_label;
  double utilization = 0.0;  // NaN when the provider gives no share to go by
  std::optional<std::string> resets_at;
  std::optional<ExtraUsageSpend> spend = std::nullopt;  // a paid pool only
  bool operator==(const ExtraUsageWindow&) const = default;
};

struct RateLimitResetCredit {
  std::string id;
  std::string title;
  std::string expires_at;
  bool operator==(const RateLimitResetCredit&) const = default;
};

struct RateLimitResetCredits {
  std::vector<RateLimitResetCredit> credits;
  std::int64_t available_count = 0;
  bool operator==(const RateLimitResetCredits&) const = default;
};

struct UsageData {
  std::optional<UsageWindow> five_hour;
  std::optional<UsageWindow> seven_day;
  std::optional<std::string> plan_type;
  std::optional<RateLimitResetCredits> rate_limit_reset_credits;
  std::vector<ExtraUsageWindow> extra_windows;
  bool operator==(const UsageData&) const = default;
};

struct Organization {
  std::string id;
  std::string uuid;
  std::string name;
  std::string organization_type;
  bool operator==(const Organization&) const = default;
};

struct ModelInfo {
  std::string id;
  std::string display_name;
  std::uint32_t context_limit = 0;
};

struct ProviderCapabilities {
  bool supports_organizations = false;
};

struct ProviderInfo {
  ProviderKind kind = ProviderKind::openai;
  std::string display_name;
  std::vector<ModelInfo> models;
  ProviderCapabilities capabilities;
};

// The four providers in kind order; built once, thread-safe.
const std::vector<ProviderInfo>& provider_catalog();

std::string serialize_usage_data(const UsageData& usage);
std::string serialize_organizations(const std::vector<Organization>& organizations);
std::string serialize_provider_catalog(const std::vector<ProviderInfo>& catalog);
std::string serialize_rate_limit_reset_credits(const RateLimitResetCredits& credits);

// JSON number in the shortest form that reads back to the same double;
// "null" for NaN and infinities.
std::string json_number(double value);
// JSON string literal of valid UTF-8 text.
std::string json_string(std::string_view text);

}  // namespace tessun
