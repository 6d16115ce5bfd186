/*
 * Fetches Z.ai quota usage with an API key and maps it onto the common usage result.
 * fetch_z_ai_usage builds the GET with quota_limit_request and checks transport and HTTP status.
 * It then parses the body through parse_quota_limit_response and the read_* functions, and checks
 * the body's own code and success flag. Each limit is matched by type, unit and number against
 * three known windows: the two token windows fill five_hour and seven_day, and the monthly
 * web-search window becomes an extra window. Reset times pass through plausible_reset_time before
 * formatting.
 */
#include "tessun/z_ai/api.h"

#include <utility>

#include "meterlo/endpoints.h"
#include "meterlo/utf8.h"
#include "tessun/json_response.h"
#include "tessun/time_util.h"
#include "tessun/z_ai/rfc3339.h"

namespace tessun::z_ai {
namespace {

using meterlo::endpoints::Endpoint;
using meterlo::json::Node;

constexpr std::string_view kQuotaPath = "/api/monitor/usage/quota/limit";
constexpr std::string_view kQuotaLabel = "Z.ai quota";
constexpr std::string_view kInvalidKeyMessage = "Z.ai auth contains an empty or invalid API key";

// The body's own status code, checked separately from the HTTP status.
constexpr std::int64_t kSuccessCode = 200;

constexpr std::int64_t kHourMs = 3600 * 1000;
constexpr std::int64_t kDayMs = 24 * kHourMs;

// The windows this program shows, as the API names them by type, unit and
// number, and how long each lasts (a month at most 31 days).
struct WindowCode {
  std::string_view type;
  std::int64_t unit;
  std::int64_t number;
  // The longest time a reset may lie in the past before plausible_reset_time drops it.
  std::int64_t length_ms;
  // All three fields must match exactly; fetch_z_ai_usage ignores any other combination.
  bool matches(const QuotaLimit& limit) const {
    return limit.type == type && limit.unit == unit && limit.number == number;
  }
};
constexpr WindowCode kFiveHourTokens{"TOKENS_LIMIT", 3, 5, 5 * kHourMs};
constexpr WindowCode kSevenDayTokens{"TOKENS_LIMIT", 6, 7, 7 * kDayMs};
constexpr WindowCode kMonthlyWebSearches{"TIME_LIMIT", 5, 1, 31 * kDayMs};

QuotaLimit read_quota_limit(const Node& node) {
  QuotaLimit limit;
  // A node that is not an object yields a default-built limit.
  if (!node.expect_object()) return limit;
  limit.type = node.required("type").as_string();
  limit.unit = node.required("unit").as_i64();
  limit.number = node.required("number").as_i64();
  limit.percentage = node.required("percentage").as_f64();
  // Unlike the four members above, nextResetTime may be missing.
  limit.next_reset_time = node.member("nextResetTime").as_optional_i64();
  return limit;
}

QuotaLimitData read_quota_limit_data(const Node& node) {
  QuotaLimitData data;
  if (!node.expect_object()) return data;
  const Node limits = node.member("limits");
  // A missing limits member leaves the list empty.
  if (!limits.absent()) {  // null is refused by for_each_element
    limits.for_each_element([&](const Node& element) { data.limits.push_back(read_quota_limit(element)); });
  }
  return data;
}

QuotaLimitResponse read_quota_limit_response(const Node& root) {
  QuotaLimitResponse response;
  if (!root.expect_object()) return response;
  response.code = root.required("code").as_i64();
  response.success = root.required("success").as_bool();
  const Node data = root.member("data");
  // Without data, the response holds no value, which fetch_z_ai_usage reports as missing data.
  if (!data.absent_or_null()) response.data = read_quota_limit_data(data);
  return response;
}

}  // namespace

HttpRequest quota_limit_request(std::string_view api_key) {
  HttpRequest request =
      http_request(shared_http_client(), "GET", meterlo::endpoints::url(Endpoint::z_ai_api, kQuotaPath));
  set_header(request, "accept", "application/json");
  bearer_auth(request, api_key);
  return request;
}

meterlo::Result<QuotaLimitResponse, meterlo::json::JsonError> parse_quota_limit_response(std::string_view body) {
  return meterlo::json::read_strict<QuotaLimitResponse>(meterlo::to_valid_utf8(body), read_quota_limit_response);
}

// utilization is the API's percentage as given. A reset is kept only when it is plausible for the
// window: with a five-hour window and now at 100 h in ms, a reset at 94 h is dropped and one at 96
// h is kept. A reset outside years 0..9999 also leaves resets_at empty.
UsageWindow map_z_ai_quota_limit(const QuotaLimit& limit, std::int64_t length_ms, std::int64_t now_ms) {
  UsageWindow window;
  window.utilization = limit.percentage;
  if (limit.next_reset_time) {
    if (const auto reset = plausible_reset_time(*limit.next_reset_time, length_ms, now_ms)) {
      window.resets_at = rfc3339_utc_millis(*reset);
    }
  }
  return window;
}

meterlo::Result<UsageData, ProviderApiError> fetch_z_ai_usage(const AuthCredential& credential) {
  // A credential that is not an API key, or a key that is blank after trimming Unicode white
  // space, fails before any request is sent.
  if (credential.type != AuthCredentialType::api_key || meterlo::trim_unicode_whitespace(credential.access).empty()) {
    return meterlo::fail(ProviderApiError::invalid_credential(kInvalidKeyMessage));
  }
  // The stored key is sent as stored: it was trimmed when it was saved.
  auto answer = send_for_text<ProviderApiError>(kQuotaLabel, quota_limit_request(credential.access));
  if (!answer) return meterlo::fail(std::move(answer).error());
  // A non-success HTTP status keeps its body and its retry-after hint.
  if (!answer->success()) {
    return meterlo::fail(ProviderApiError::rejected(kQuotaLabel, answer->status, std::move(answer->text),
                                                    std::move(answer->retry_after)));
  }
  // Parsed here rather than by read_json_response: the messages below quote the body.
  const std::string& body = answer->text;
  auto parsed = parse_quota_limit_response(body);
  if (!parsed) {
    return meterlo::fail(ProviderApiError::invalid_response(kQuotaLabel, parsed.error().to_string(), body));
  }
  const QuotaLimitResponse& response = *parsed;
  // HTTP success is not enough: the body's code must be 200 and success must be true.
  if (response.code != kSuccessCode || !response.success) {
    return meterlo::fail(missing_data_error(kQuotaLabel, "code=" + std::to_string(response.code) + " body=" + body));
  }
  if (!response.data) return meterlo::fail(missing_data_error(kQuotaLabel, body));

  const std::int64_t now_ms = unix_now_nanos() / 1'000'000;
  UsageData usage;
  // A later limit for the same token window overwrites an earlier one, while each web-search match
  // adds another extra window.
  for (const QuotaLimit& limit : response.data->limits) {
    if (kFiveHourTokens.matches(limit)) {
      usage.five_hour = map_z_ai_quota_limit(limit, kFiveHourTokens.length_ms, now_ms);
    } else if (kSevenDayTokens.matches(limit)) {
      usage.seven_day = map_z_ai_quota_limit(limit, kSevenDayTokens.length_ms, now_ms);
    } else if (kMonthlyWebSearches.matches(limit)) {
      const UsageWindow window = map_z_ai_quota_limit(limit, kMonthlyWebSearches.length_ms, now_ms);
      // Only the utilization and the reset are taken from the mapped window.
      usage.extra_windows.push_back(
          ExtraUsageWindow{"web-searches-monthly", "Web Searches", "Search", window.utilization, window.resets_at});
    }
  }
  // Web searches alone are no usage result.
  if (!usage.five_hour && !usage.seven_day) {
    return meterlo::fail(missing_data_error(kQuotaLabel, "token quota not found(body: " + body + ")"));
  }
  return usage;
}

}  // namespace tessun::z_ai
