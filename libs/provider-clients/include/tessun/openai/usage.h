// OpenAI backend: usage windows, reset credits, and redeeming a credit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "meterlo/result.h"
#include "meterlo/strict_json.h"
#include "tessun/auth_credential.h"
#include "tessun/errors.h"
#include "tessun/http_client.h"
#include "tessun/usage.h"

namespace tessun::openai {

struct RateLimitWindow {
  double used_percent = 0.0;
  std::optional<std::int64_t> limit_window_seconds;
  std::optional<std::int64_t> reset_at;  // Unix seconds
};

struct RateLimitInfo {
  std::optional<RateLimitWindow> primary_window;
  std::optional<RateLimitWindow> secondary_window;
};

struct AdditionalRateLimit {
  std::optional<std::string> limit_name;
  std::optional<std::string> metered_feature;
  std::optional<RateLimitInfo> rate_limit;
};

struct UsageApiResponse {
  std::optional<std::string> plan_type;
  RateLimitInfo rate_limit;
  std::vector<AdditionalRateLimit> additional_rate_limits;
};

struct ConsumeRateLimitResetCreditResponse {
  std::string code;
  std::int64_t windows_reset = 0;
};

// Adds accept, Authorization, oai-language, referer and, when the
// credential names an account, ChatGPT-Account-Id.
void chatgpt_request_headers(HttpRequest& request, std::string_view access_token,
                             const std::optional<std::string>& account_id);

meterlo::Result<UsageData, ProviderApiError> fetch_openai_usage(const AuthCredential& credential);
meterlo::Result<ConsumeRateLimitResetCreditResponse, ProviderApiError> consume_openai_reset_credit(
    const AuthCredential& credential, std::string_view idempotency_key, std::string_view credit_id);

// (five-hour, seven-day), recognised from the windows' lengths. A reset
// time is kept only where it names a reset (plausible_reset_time against
// `now_unix_seconds`, the time of the answer): an unused window comes with
// `reset_at` 0.
std::pair<std::optional<UsageWindow>, std::optional<UsageWindow>> map_openai_rate_limit_windows(
    const RateLimitInfo& info, std::int64_t now_unix_seconds);
UsageWindow map_openai_rate_limit_window(const RateLimitWindow& window, std::int64_t now_unix_seconds);
std::vector<ExtraUsageWindow> map_openai_additional_rate_limits(const std::vector<AdditionalRateLimit>& limits,
                                                                std::int64_t now_unix_seconds);
bool is_spark_rate_limit_name(std::string_view text);

// Strict readers of the three answers.
meterlo::Result<UsageApiResponse, meterlo::json::JsonError> parse_usage_api_response(std::string_view json);
meterlo::Result<RateLimitResetCredits, meterlo::json::JsonError> parse_rate_limit_reset_credits(std::string_view json);
meterlo::Result<ConsumeRateLimitResetCreditResponse, meterlo::json::JsonError>
parse_consume_rate_limit_reset_credit_response(std::string_view json);

// Node readers, shared with the statistics reader.
RateLimitInfo read_rate_limit_info(const meterlo::json::Node& node);
RateLimitResetCredits read_rate_limit_reset_credits(const meterlo::json::Node& node);

}  // namespace tessun::openai
