// Google usage: the Cloud Code Assist requests (load, onboarding, quota
// summary) and the mapping of the quota summary's groups and buckets to
// usage windows. Gemini groups give the main windows, groups naming both
// Claude and GPT give the extra "C&G" windows.
#pragma once

#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "meterlo/result.h"
#include "tessun/auth_credential.h"
#include "tessun/errors.h"
#include "tessun/http_client.h"
#include "tessun/usage.h"

namespace tessun::google {

// Answers are read as generic JSON: any JSON is accepted and the mapping
// looks only at the members it knows.
using JsonValue = nlohmann::json;

// The usage of a Google profile: load, perhaps onboard, then the quota
// summary (asked once more without the project when the request with the
// project fails with anything but no answer or HTTP 401). Only the
// credential's access token is used; nothing is kept between calls. Blocks;
// any thread.
meterlo::Result<UsageData, ProviderApiError> fetch_google_usage(const AuthCredential& credential);

// POST of a compact JSON body to the Code Assist base URL + `path`, with the
// bearer token, Content-Type "application/json" and User-Agent "antigravity".
meterlo::Result<HttpResponse, HttpError> google_post_json(std::string_view access_token, std::string_view path,
                                                          const nlohmann::ordered_json& body);
// The quota-summary request: body {"project": id}, or {} without a project.
meterlo::Result<HttpResponse, HttpError> retrieve_user_quota_summary(std::string_view access_token,
                                                                     const std::optional<std::string>& project);

// Turns an answer into a JSON value: Rejected outside 200..=299, a blank
// body is the empty object, otherwise one JSON value (nesting limit 128,
// nothing but white space after it; a member given twice keeps the last)
// or InvalidResponse with the whole body.
meterlo::Result<JsonValue, ProviderApiError> read_google_response(const HttpResponse& answer,
                                                                  std::string_view operation);

// {"ideType": "ANTIGRAVITY", "platform": "PLATFORM_UNSPECIFIED", "pluginType": "GEMINI"}.
nlohmann::ordered_json google_client_metadata();
nlohmann::ordered_json text_to_json_value(std::string_view text);

// Answer readers.
std::optional<std::string> google_project_id(const JsonValue& value);
std::optional<std::string> google_onboard_tier_id(const JsonValue& load_answer);
std::optional<std::string> google_plan_type(const JsonValue& load_answer);
// The first of `names`, in order, whose value is a text; none unless `value` is an object.
std::optional<std::string> first_text_member(const JsonValue& value, std::initializer_list<std::string_view> names);
bool is_gemini_group(const JsonValue& group);
bool is_claude_gpt_group(const JsonValue& group);
// The bucket's text members joined by a blank, ASCII lower-cased.
std::string google_bucket_text(const JsonValue& bucket);
// Used share in percent with two decimals (rounded half away from zero),
// from the bucket's remaining fraction; none without a numeric fraction.
std::optional<UsageWindow> google_bucket_window(const JsonValue& bucket);

using GroupTest = bool (*)(const JsonValue& group);
// (five-hour, weekly) from the first matching buckets of the groups that pass `test`.
std::pair<std::optional<UsageWindow>, std::optional<UsageWindow>> google_quota_windows(const JsonValue& summary,
                                                                                       GroupTest test);
// The Claude-and-GPT windows, five-hour first.
std::vector<ExtraUsageWindow> google_claude_gpt_windows(const JsonValue& summary);

}  // namespace tessun::google
