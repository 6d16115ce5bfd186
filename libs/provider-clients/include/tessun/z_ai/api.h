// Z.ai quota API: the quota-limit request, its answer, and the usage read
// built on it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "meterlo/result.h"
#include "meterlo/strict_json.h"
#include "tessun/auth_credential.h"
#include "tessun/errors.h"
#include "tessun/http_client.h"
#include "tessun/usage.h"

namespace tessun::z_ai {

// One limit of the answer. The window is named by `unit` (a time-unit code
// of the Z.ai API) and `number` (how many units).
struct QuotaLimit {
  std::string type;  // "TOKENS_LIMIT", "TIME_LIMIT", ...
  std::int64_t unit = 0;
  std::int64_t number = 0;
  double percentage = 0.0;                      // share used, in percent
  std::optional<std::int64_t> next_reset_time;  // "nextResetTime", Unix milliseconds
};

struct QuotaLimitData {
  std::vector<QuotaLimit> limits;
};

struct QuotaLimitResponse {
  std::int64_t code = 0;
  bool success = false;
  std::optional<QuotaLimitData> data;
};

// GET of the quota-limit endpoint on shared_http_client, authorised with
// `api_key` exactly as given. Used both to check a new key and to read usage.
HttpRequest quota_limit_request(std::string_view api_key);

// Strict reader of the quota-limit answer. Invalid UTF-8 in `body` is read
// as U+FFFD.
meterlo::Result<QuotaLimitResponse, meterlo::json::JsonError> parse_quota_limit_response(std::string_view body);

// Usage of a Z.ai profile: its five-hour and seven-day token windows and
// its monthly web-search allowance as extra windows. Blocks; any thread.
meterlo::Result<UsageData, ProviderApiError> fetch_z_ai_usage(const AuthCredential& credential);

// One limit as a usage window: the percentage unchanged, the reset time as
// RFC 3339 text when there is one that can be written and that names a
// reset (plausible_reset_time: an unused window comes with 0) of a window
// `length_ms` long, answered at `now_ms` (Unix milliseconds).
UsageWindow map_z_ai_quota_limit(const QuotaLimit& limit, std::int64_t length_ms, std::int64_t now_ms);

}  // namespace tessun::z_ai
