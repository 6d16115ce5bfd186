/*
 * Fetches rate-limit usage and reset credits from the backend and redeems a reset credit. Strict
 * readers turn the JSON answers into response records. The map functions pick out the five-hour
 * and seven-day windows by their length and turn them into UsageWindow values, adding extra
 * windows only for qualifying additional limits. fetch_openai_usage makes two requests in order,
 * usage then credits, and fails if either one fails. Every request carries the headers set by
 * chatgpt_request_headers.
 */
#include "tessun/openai/usage.h"

#include <cstdlib>

#include "meterlo/endpoints.h"
#include "tessun/json_response.h"
#include "tessun/slugify.h"
#include "tessun/time_util.h"

namespace tessun::openai {
namespace {

using meterlo::endpoints::Endpoint;
using meterlo::json::Node;

constexpr std::string_view kUsagePath = "/backend-api/wham/usage";
constexpr std::string_view kCreditsPath = "/backend-api/wham/rate-limit-reset-credits";
constexpr std::string_view kConsumePath = "/backend-api/wham/rate-limit-reset-credits/consume";

constexpr std::string_view kUsageLabel = "OpenAI usage";
constexpr std::string_view kCreditsLabel = "OpenAI usage reset credits";
constexpr std::string_view kConsumeLabel = "OpenAI usage reset";

// Window lengths in seconds, each with a 5% tolerance: 18000 s is five hours and 900 s is 5% of
// it; 604800 s is seven days and 30240 s is 5% of it.
constexpr std::int64_t kFiveHours = 18000;
constexpr std::int64_t kFiveHoursTolerance = 900;
constexpr std::int64_t kSevenDays = 604800;
constexpr std::int64_t kSevenDaysTolerance = 30240;

std::optional<std::string> optional_text(const Node& node) {
  if (node.absent_or_null()) return std::nullopt;
  return node.as_string();
}

RateLimitWindow read_window(const Node& node) {
  RateLimitWindow w;
  if (!node.expect_object()) return w;
  // used_percent is required. Length and reset time may be missing, and a window with no length is
  // never matched by first_of_length.
  w.used_percent = node.required("used_percent").as_f64();
  w.limit_window_seconds = node.member("limit_window_seconds").as_optional_i64();
  w.reset_at = node.member("reset_at").as_optional_i64();
  return w;
}

std::optional<RateLimitWindow> read_optional_window(const Node& node) {
  if (node.absent_or_null()) return std::nullopt;
  return read_window(node);
}

AdditionalRateLimit read_additional(const Node& node) {
  AdditionalRateLimit limit;
  if (!node.expect_object()) return limit;
  limit.limit_name = optional_text(node.member("limit_name"));
  limit.metered_feature = optional_text(node.member("metered_feature"));
  const Node info = node.member("rate_limit");
  if (!info.absent_or_null()) limit.rate_limit = read_rate_limit_info(info);
  return limit;
}

UsageApiResponse read_usage(const Node& root) {
  UsageApiResponse r;
  if (!root.expect_object()) return r;
  r.plan_type = optional_text(root.member("plan_type"));
  // rate_limit is required at the top level. additional_rate_limits may be absent or null, and
  // then stays empty.
  r.rate_limit = read_rate_limit_info(root.required("rate_limit"));
  const Node extra = root.member("additional_rate_limits");
  if (!extra.absent_or_null()) {
    extra.for_each_element([&](const Node& element) { r.additional_rate_limits.push_back(read_additional(element)); });
  }
  return r;
}

ConsumeRateLimitResetCreditResponse read_consume(const Node& root) {
  ConsumeRateLimitResetCreditResponse r;
  if (!root.expect_object()) return r;
  r.code = root.required("code").as_string();
  const Node windows = root.member("windows_reset");
  // Only absence skips windows_reset; a value that is present must read as an integer.
  if (!windows.absent()) r.windows_reset = windows.as_i64();
  return r;
}

bool near(std::int64_t value, std::int64_t target, std::int64_t tolerance) {
  return value >= target - tolerance && value <= target + tolerance;  // both bounds inclusive
}

// Checks the primary window before the secondary and returns the first whose length is near
// target, or null if neither is. For example, a length of 18600 lies within 17100..18900, so that
// window counts as the five-hour one.
const RateLimitWindow* first_of_length(const RateLimitInfo& info, std::int64_t target, std::int64_t tolerance) {
  for (const auto* candidate : {&info.primary_window, &info.secondary_window}) {
    if (!candidate->has_value() || !(*candidate)->limit_window_seconds) continue;
    if (near(*(*candidate)->limit_window_seconds, target, tolerance)) return &**candidate;
  }
  return nullptr;
}

HttpRequest backend_request(std::string method, std::string_view path, const AuthCredential& credential) {
  HttpRequest request =
      http_request(shared_http_client(), std::move(method), meterlo::endpoints::url(Endpoint::openai_backend, path));
  chatgpt_request_headers(request, credential.access, credential.account_id);
  return request;
}

}  // namespace

RateLimitInfo read_rate_limit_info(const Node& node) {
  RateLimitInfo info;
  if (!node.expect_object()) return info;
  info.primary_window = read_optional_window(node.member("primary_window"));
  info.secondary_window = read_optional_window(node.member("secondary_window"));
  return info;
}

RateLimitResetCredits read_rate_limit_reset_credits(const Node& node) {
  RateLimitResetCredits credits;
  if (!node.expect_object()) return credits;
  // credits and available_count are required, and each credit object needs id, title and
  // expires_at.
  node.required("credits").for_each_element([&](const Node& element) {
    RateLimitResetCredit credit;
    if (element.expect_object()) {
      credit.id = element.required("id").as_string();
      credit.title = element.required("title").as_string();
      credit.expires_at = element.required("expires_at").as_string();
    }
    credits.credits.push_back(std::move(credit));
  });
  credits.available_count = node.required("available_count").as_i64();
  return credits;
}

void chatgpt_request_headers(HttpRequest& request, std::string_view access_token,
                             const std::optional<std::string>& account_id) {
  set_header(request, "accept", "*/*");
  bearer_auth(request, access_token);
  set_header(request, "oai-language", "en-US");
  set_header(request, "referer", meterlo::endpoints::url(Endpoint::openai_backend, "/codex/settings/usage"));
  // The account header is sent only when an account id is known.
  if (account_id) set_header(request, "ChatGPT-Account-Id", *account_id);
}

meterlo::Result<UsageData, ProviderApiError> fetch_openai_usage(const AuthCredential& credential) {
  auto usage = read_json_response<UsageApiResponse>(kUsageLabel, backend_request("GET", kUsagePath, credential),
                                                    read_usage);
  if (!usage) return meterlo::fail(std::move(usage).error());
  // Whole seconds since the epoch, truncated, taken once after the usage answer arrives. Every
  // window then checks its reset time against this one reading.
  const std::int64_t now_unix_seconds = unix_now_nanos() / 1'000'000'000;
  UsageData data;
  std::tie(data.five_hour, data.seven_day) = map_openai_rate_limit_windows(usage->rate_limit, now_unix_seconds);
  data.extra_windows = map_openai_additional_rate_limits(usage->additional_rate_limits, now_unix_seconds);
  data.plan_type = usage->plan_type;

  // There is no usage result without the credits.
  auto credits = read_json_response<RateLimitResetCredits>(
      kCreditsLabel, backend_request("GET", kCreditsPath, credential), read_rate_limit_reset_credits);
  if (!credits) return meterlo::fail(std::move(credits).error());
  data.rate_limit_reset_credits = std::move(credits).value();
  return data;
}

meterlo::Result<ConsumeRateLimitResetCreditResponse, ProviderApiError> consume_openai_reset_credit(
    const AuthCredential& credential, std::string_view idempotency_key, std::string_view credit_id) {
  HttpRequest request = backend_request("POST", kConsumePath, credential);
  set_header(request, "content-type", "application/json");
  nlohmann::ordered_json body;
  // ordered_json keeps the members in insertion order. The idempotency key is sent as
  // redeem_request_id.
  body["redeem_request_id"] = std::string(idempotency_key);
  body["credit_id"] = std::string(credit_id);
  json_body(request, body);

  auto answer = send_for_text<ProviderApiError>(kConsumeLabel, request);
  // If the send itself fails, that error is returned before any body is read.
  if (!answer) return meterlo::fail(std::move(answer).error());
  // A readable outcome code is the result whatever the status (409 for an
  // already redeemed credit, for example).
  auto parsed = parse_consume_rate_limit_reset_credit_response(answer->text);
  if (parsed) return std::move(parsed).value();
  // When the body is not a consume response, a failing status gives rejected with the status and
  // body. A success status gives invalid_response with the parse error.
  if (!answer->success()) {
    return meterlo::fail(ProviderApiError::rejected(kConsumeLabel, answer->status, std::move(answer->text)));
  }
  return meterlo::fail(
      ProviderApiError::invalid_response(kConsumeLabel, parsed.error().to_string(), std::move(answer->text)));
}

std::pair<std::optional<UsageWindow>, std::optional<UsageWindow>> map_openai_rate_limit_windows(
    const RateLimitInfo& info, std::int64_t now_unix_seconds) {
  std::pair<std::optional<UsageWindow>, std::optional<UsageWindow>> out;
  if (const auto* five = first_of_length(info, kFiveHours, kFiveHoursTolerance)) {
    out.first = map_openai_rate_limit_window(*five, now_unix_seconds);
  }
  if (const auto* seven = first_of_length(info, kSevenDays, kSevenDaysTolerance)) {
    out.second = map_openai_rate_limit_window(*seven, now_unix_seconds);
  }
  return out;
}

UsageWindow map_openai_rate_limit_window(const RateLimitWindow& window, std::int64_t now_unix_seconds) {
  UsageWindow out;
  out.utilization = window.used_percent;
  if (window.reset_at) {
    // resets_at is set only when reset_at exists and plausible_reset_time accepts it for this
    // window length at the current time; otherwise it stays none.
    if (const auto reset = plausible_reset_time(*window.reset_at, window.limit_window_seconds, now_unix_seconds)) {
      out.resets_at = rfc3339_utc_seconds(*reset);
    }
  }
  return out;
}

// Lowercases ASCII letters only, then requires both codex and spark anywhere in the text:
// Codex-Spark qualifies, but spark alone does not.
bool is_spark_rate_limit_name(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered.find("codex") != std::string::npos && lowered.find("spark") != std::string::npos;
}

std::vector<ExtraUsageWindow> map_openai_additional_rate_limits(const std::vector<AdditionalRateLimit>& limits,
                                                                std::int64_t now_unix_seconds) {
  std::vector<ExtraUsageWindow> out;
  for (const AdditionalRateLimit& limit : limits) {
    // A limit qualifies when its metered_feature is codex_bengalfox, or when either of its names
    // passes is_spark_rate_limit_name. A limit with no rate_limit is skipped.
    const bool qualifies = (limit.metered_feature && *limit.metered_feature == "codex_bengalfox") ||
                           (limit.metered_feature && is_spark_rate_limit_name(*limit.metered_feature)) ||
                           (limit.limit_name && is_spark_rate_limit_name(*limit.limit_name));
    if (!qualifies || !limit.rate_limit) continue;
    const auto [five, seven] = map_openai_rate_limit_windows(*limit.rate_limit, now_unix_seconds);
    // metered_feature is preferred for the slug, with limit_name used otherwise. One of them is
    // always present, because qualifies requires one.
    const std::string slug = slugify(limit.metered_feature ? *limit.metered_feature : *limit.limit_name);
    // The labels are fixed whichever limit qualified; the slug keeps the ids of different limits
    // apart.
    if (five) out.push_back({slug + "-five-hour-window", "Spark 5h", "Spark5", five->utilization, five->resets_at});
    if (seven) {
      out.push_back({slug + "-seven-day-window", "Spark 7d", "Spark7", seven->utilization, seven->resets_at});
    }
  }
  return out;
}

// Strict whole-text readers, one for each answer, returning JsonError on a syntax or shape
// failure.
meterlo::Result<UsageApiResponse, meterlo::json::JsonError> parse_usage_api_response(std::string_view json) {
  return meterlo::json::read_strict<UsageApiResponse>(json, read_usage);
}

meterlo::Result<RateLimitResetCredits, meterlo::json::JsonError> parse_rate_limit_reset_credits(std::string_view json) {
  return meterlo::json::read_strict<RateLimitResetCredits>(json, read_rate_limit_reset_credits);
}

meterlo::Result<ConsumeRateLimitResetCreditResponse, meterlo::json::JsonError>
parse_consume_rate_limit_reset_credit_response(std::string_view json) {
  return meterlo::json::read_strict<ConsumeRateLimitResetCreditResponse>(json, read_consume);
}

}  // namespace tessun::openai
