/*
 * Reads Google quota usage through up to three cloudcode calls in a fixed order: loadCodeAssist
 * yields the project and tiers, onboardUser is sent only when no project came back but a tier did,
 * and retrieveUserQuotaSummary returns groups of buckets. Buckets are matched by their lower-cased
 * name text to a five-hour and a weekly window; groups whose name contains "gemini" fill the main
 * windows, and groups naming both "claude" and "gpt" fill extra windows. Requests go out through
 * google_post_json, and answers are read by read_google_response, which turns non-2xx statuses
 * into Rejected errors and blank bodies into an empty object.
 */
#include "tessun/google/quota.h"

#include <algorithm>
#include <cmath>

#include "meterlo/endpoints.h"
#include "meterlo/strict_json.h"
#include "meterlo/utf8.h"
#include "tessun/json_response.h"

namespace tessun::google {
namespace {

using meterlo::endpoints::Endpoint;

constexpr std::string_view kLoadPath = "/v1internal:loadCodeAssist";
constexpr std::string_view kOnboardPath = "/v1internal:onboardUser";
constexpr std::string_view kQuotaPath = "/v1internal:retrieveUserQuotaSummary";

constexpr std::string_view kLoadLabel = "Google loadCodeAssist";
constexpr std::string_view kOnboardLabel = "Google onboardUser";
constexpr std::string_view kQuotaLabel = "Google retrieveUserQuotaSummary";
constexpr std::string_view kSummaryLabel = "Google quota summary";

// Returns null for non-objects too, so callers can look up members on any value without checking
// its shape first.
const JsonValue* find_member(const JsonValue& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

// Only JSON strings count; a number or boolean gives none rather than being converted to text.
std::optional<std::string> text_of(const JsonValue* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// The text "id" of a tier object; none for anything else.
std::optional<std::string> tier_id(const JsonValue* tier) {
  if (tier == nullptr || !tier->is_object()) return std::nullopt;
  return text_of(find_member(*tier, "id"));
}

// Only ASCII A to Z are lowered; every other byte, UTF-8 sequences included, passes through, so
// matching ignores case for ASCII alone.
std::string lower_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

std::string group_text(const JsonValue& group) {
  // A string displayName wins over name; a group with neither gives empty text, which no group
  // test matches.
  return lower_ascii(first_text_member(group, {"displayName", "name"}).value_or(std::string()));
}

bool is_five_hour_text(std::string_view text) {
  // Callers pass lower-cased text, so a name such as "5H Limit" matches through "5h".
  return contains(text, "5h") || contains(text, "five hour") || contains(text, "five-hour") || contains(text, "5 hour");
}

bool is_weekly_text(std::string_view text) {
  // Any text containing "week", such as "weekly", matches; callers test five-hour first, so text
  // matching both counts as five-hour.
  return contains(text, "week") || contains(text, "7d");
}

// Whether brackets nest deeper than the reading limit; checked on the text so
// that a hostile answer never gets built that deep.
bool nested_too_deep(std::string_view text) {
  // Quotes toggle string mode and a backslash skips the next character inside a string, so
  // brackets within string values are not counted. Closing brackets lower the depth unchecked;
  // unbalanced text is left for parse_strict to report.
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > meterlo::json::kMaxDepth) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

// One JSON value of any shape, by the strict rule except that a member given
// twice is no error here (the last one counts). Messages never quote the
// text: the caller adds the whole body itself.
meterlo::Result<JsonValue, std::string> parse_answer_json(std::string_view text) {
  // The pre-scan runs before parse_strict, so over-deep input is refused without being parsed at
  // all.
  if (nested_too_deep(text)) return meterlo::fail(std::string("recursion limit exceeded"));
  auto parsed = meterlo::json::parse_strict(text, meterlo::json::Duplicates::keep_last);
  if (!parsed) return meterlo::fail(parsed.error().to_string());
  return std::move(parsed).value();
}

ProviderApiError transport_error(std::string_view operation, HttpError error) {
  // A ReadingBody stage means the head arrived and the body broke off, so it becomes read_failed;
  // every other stage becomes request_failed.
  if (error.stage == HttpError::Stage::ReadingBody)
    return ProviderApiError::read_failed(operation, std::move(error.message));
  return ProviderApiError::request_failed(operation, std::move(error.message));
}

// A sent request's answer as JSON; every failure belongs to `operation`.
meterlo::Result<JsonValue, ProviderApiError> read_sent(std::string_view operation,
                                                       meterlo::Result<HttpResponse, HttpError> sent) {
  if (!sent) return meterlo::fail(transport_error(operation, std::move(sent).error()));
  return read_google_response(*sent, operation);
}

// The onboard answer keeps the project under "response" when it has one.
std::optional<std::string> onboard_project_id(const JsonValue& answer) {
  // When "response" is present, only it is searched, even if it yields no project; the top level
  // is then not consulted.
  if (const JsonValue* response = find_member(answer, "response")) return google_project_id(*response);
  return google_project_id(answer);
}

// The quota summary, asked with the project first when there is one.
meterlo::Result<JsonValue, ProviderApiError> quota_summary(std::string_view access_token,
                                                           const std::optional<std::string>& project) {
  // With a project, a failure before any answer is returned at once. A 401 Rejected is also
  // returned. Any other outcome, such as a body that broke off, another non-2xx status like 403,
  // or unparsable JSON, falls through to one more request without the project, whose result is
  // final.
  if (project) {
    auto sent = retrieve_user_quota_summary(access_token, project);
    if (!sent && sent.error().stage == HttpError::Stage::BeforeResponse) {
      return meterlo::fail(transport_error(kQuotaLabel, std::move(sent).error()));
    }
    if (sent) {
      auto summary = read_google_response(*sent, kQuotaLabel);
      if (summary) return summary;
      // An expired token must reach the caller, which refreshes and retries.
      if (summary.error().kind() == ProviderApiError::Kind::Rejected && summary.error().status() == 401) {
        return summary;
      }
    }
    // Any other failure with the project: the account may still have quota
    // data without one.
  }
  return read_sent(kQuotaLabel, retrieve_user_quota_summary(access_token, std::nullopt));
}

}  // namespace

meterlo::Result<HttpResponse, HttpError> google_post_json(std::string_view access_token, std::string_view path,
                                                          const nlohmann::ordered_json& body) {
  HttpRequest request =
      http_request(shared_http_client(), "POST", meterlo::endpoints::url(Endpoint::google_cloudcode, path));
  bearer_auth(request, access_token);
  set_header(request, "Content-Type", "application/json");
  // Replaces the shared client's own User-Agent for this request.
  set_header(request, "User-Agent", "antigravity");
  // Content-Type was set just above, so json_body adds no second one.
  json_body(request, body);
  return request.send();
}

meterlo::Result<HttpResponse, HttpError> retrieve_user_quota_summary(std::string_view access_token,
                                                                     const std::optional<std::string>& project) {
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  // The project member appears only when one is known; otherwise the body is the empty object.
  if (project) body["project"] = text_to_json_value(*project);
  return google_post_json(access_token, kQuotaPath, body);
}

meterlo::Result<JsonValue, ProviderApiError> read_google_response(const HttpResponse& answer,
                                                                  std::string_view operation) {
  // The text is made before the status check so that a rejection also carries the answer body.
  std::string text = meterlo::to_valid_utf8(answer.body);
  if (answer.status < 200 || answer.status > 299) {
    return meterlo::fail(
        ProviderApiError::rejected(operation, answer.status, std::move(text), answer.header("Retry-After")));
  }
  // Google answers some requests with an empty body; that means "nothing".
  const bool blank = std::all_of(text.begin(), text.end(), [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  });
  // An empty object reads downstream as no project, no tier and no groups.
  if (blank) return JsonValue::object();
  auto value = parse_answer_json(text);
  if (!value)
    return meterlo::fail(ProviderApiError::invalid_response(operation, std::move(value).error(), std::move(text)));
  return std::move(value).value();
}

nlohmann::ordered_json google_client_metadata() {
  // Keys in sorted order: the service expects sorted bodies.
  nlohmann::ordered_json metadata = nlohmann::ordered_json::object();
  metadata["ideType"] = text_to_json_value("ANTIGRAVITY");
  metadata["platform"] = text_to_json_value("PLATFORM_UNSPECIFIED");
  metadata["pluginType"] = text_to_json_value("GEMINI");
  return metadata;
}

nlohmann::ordered_json text_to_json_value(std::string_view text) {
  // The text becomes a JSON string value; any escaping is left to the serializer.
  return nlohmann::ordered_json(std::string(text));
}

std::optional<std::string> google_project_id(const JsonValue& value) {
  if (!value.is_object()) return std::nullopt;
  const JsonValue* project = nullptr;
  // The name order sets priority. For example {"cloudaicompanionProject": "", "project": "p1"}
  // gives none, because the empty text found under the first name ends the search.
  for (std::string_view name : {"cloudaicompanionProject", "project", "projectId"}) {
    if ((project = find_member(value, name)) != nullptr) break;  // present ends the search, usable or not
  }
  if (project == nullptr) return std::nullopt;
  if (project->is_string()) {
    std::string id = project->get<std::string>();
    // An empty text counts as no project in this plain-string form, unlike the object form below.
    if (id.empty()) return std::nullopt;
    return id;
  }
  if (project->is_object()) {
    const JsonValue* id = find_member(*project, "id");
    // "projectId" is read only when "id" is absent, so a present non-string "id" gives none.
    if (id == nullptr) id = find_member(*project, "projectId");
    return text_of(id);  // an empty text is accepted here
  }
  return std::nullopt;
}

std::optional<std::string> google_onboard_tier_id(const JsonValue& load_answer) {
  if (!load_answer.is_object()) return std::nullopt;
  if (const JsonValue* tiers = find_member(load_answer, "allowedTiers"); tiers != nullptr && tiers->is_array()) {
    // The first tier with isDefault set to true wins if it has a text id; if it has none, the loop
    // stops and the next loop takes the first tier with any text id. For example
    // [{"id":"a"},{"id":"b","isDefault":true}] gives "b".
    for (const JsonValue& tier : *tiers) {
      const JsonValue* is_default = find_member(tier, "isDefault");
      if (is_default == nullptr || !is_default->is_boolean() || !is_default->get<bool>()) continue;
      if (auto id = tier_id(&tier)) return id;
      break;
    }
    for (const JsonValue& tier : *tiers) {
      if (auto id = tier_id(&tier)) return id;
    }
  }
  // A present "paidTier" is decisive even when unusable.
  const JsonValue* tier = find_member(load_answer, "paidTier");
  // currentTier is read only when paidTier is absent. If allowedTiers held no usable id, these
  // members are the fallback.
  if (tier == nullptr) tier = find_member(load_answer, "currentTier");
  return tier_id(tier);
}

std::optional<std::string> google_plan_type(const JsonValue& load_answer) {
  // Unlike google_onboard_tier_id, a paidTier without a usable id falls through to currentTier
  // here.
  if (auto paid = tier_id(find_member(load_answer, "paidTier"))) return paid;
  return tier_id(find_member(load_answer, "currentTier"));
}

std::optional<std::string> first_text_member(const JsonValue& value, std::initializer_list<std::string_view> names) {
  if (!value.is_object()) return std::nullopt;
  // The first name whose value is a string wins; a present non-string member is skipped, not
  // decisive.
  for (std::string_view name : names) {
    if (auto text = text_of(find_member(value, name))) return text;
  }
  return std::nullopt;
}

bool is_gemini_group(const JsonValue& group) {
  return contains(group_text(group), "gemini");
}

bool is_claude_gpt_group(const JsonValue& group) {
  const std::string text = group_text(group);
  // Both words are needed; a group named only "claude models" fails the test.
  return contains(text, "claude") && contains(text, "gpt");
}

std::string google_bucket_text(const JsonValue& bucket) {
  std::string text;
  // Each string field is joined with a space in this order and the result is lower-cased, so any
  // field can carry the window hint. For example displayName "Weekly" and id "5H" give "weekly
  // 5h", which the caller counts as five-hour.
  for (std::string_view name : {"displayName", "name", "window", "bucketId", "id"}) {
    auto part = text_of(find_member(bucket, name));
    if (!part) continue;
    if (!text.empty()) text += ' ';
    text += *part;
  }
  return lower_ascii(std::move(text));
}

std::optional<UsageWindow> google_bucket_window(const JsonValue& bucket) {
  if (!bucket.is_object()) return std::nullopt;
  const JsonValue* fraction = find_member(bucket, "remainingFraction");
  // A top-level number in remainingFraction is preferred; otherwise the one nested under
  // "remaining" is used, and a non-number in either place counts as absent.
  if (fraction == nullptr || !fraction->is_number()) {
    fraction = nullptr;
    if (const JsonValue* remaining = find_member(bucket, "remaining"); remaining != nullptr && remaining->is_object()) {
      fraction = find_member(*remaining, "remainingFraction");
      if (fraction != nullptr && !fraction->is_number()) fraction = nullptr;
    }
  }
  if (fraction == nullptr) return std::nullopt;
  // Clamped to the range 0 to 1, so 1.3 reports 0 used and -0.2 reports 100 used.
  const double remaining = std::min(1.0, std::max(0.0, fraction->get<double>()));
  UsageWindow window;
  // std::round rounds halves away from zero: 0.12345 left is 87.66 used.
  window.utilization = std::round((1.0 - remaining) * 10000.0) / 100.0;
  // The reset time is passed on as the text given, unparsed.
  window.resets_at = first_text_member(bucket, {"resetTime"});
  return window;
}

std::pair<std::optional<UsageWindow>, std::optional<UsageWindow>> google_quota_windows(const JsonValue& summary,
                                                                                       GroupTest test) {
  std::optional<UsageWindow> five;
  std::optional<UsageWindow> weekly;
  const JsonValue* groups = find_member(summary, "groups");
  if (groups == nullptr || !groups->is_array()) return {five, weekly};
  for (const JsonValue& group : *groups) {
    // The test runs before the object check; group_text copes with non-objects by yielding empty
    // text.
    if (!test(group) || !group.is_object()) continue;
    const JsonValue* buckets = find_member(group, "buckets");
    if (buckets == nullptr || !buckets->is_array()) continue;
    for (const JsonValue& bucket : *buckets) {
      const std::string text = google_bucket_text(bucket);
      // The first matching bucket fills each slot, but a bucket without a usable fraction fills it
      // with none, leaving it open for a later bucket. The break leaves only this group's buckets,
      // and later groups then fill nothing.
      if (!five && is_five_hour_text(text)) {
        five = google_bucket_window(bucket);
      } else if (!weekly && is_weekly_text(text)) {
        weekly = google_bucket_window(bucket);
      }
      if (five && weekly) break;
    }
  }
  return {five, weekly};
}

std::vector<ExtraUsageWindow> google_claude_gpt_windows(const JsonValue& summary) {
  const auto [five, weekly] = google_quota_windows(summary, is_claude_gpt_group);
  std::vector<ExtraUsageWindow> windows;
  // The ids and labels are fixed texts; utilization and reset time come from the matched buckets.
  if (five) windows.push_back({"claude-gpt-five-hour-window", "C&G 5H", "C&G5", five->utilization, five->resets_at});
  if (weekly) {
    windows.push_back({"claude-gpt-seven-day-window", "C&G 7D", "C&G7", weekly->utilization, weekly->resets_at});
  }
  return windows;
}

meterlo::Result<UsageData, ProviderApiError> fetch_google_usage(const AuthCredential& credential) {
  const std::string& token = credential.access;

  nlohmann::ordered_json load_body = nlohmann::ordered_json::object();
  load_body["metadata"] = google_client_metadata();
  auto load = read_sent(kLoadLabel, google_post_json(token, kLoadPath, load_body));
  // A failed load ends the read; no onboard or summary request is sent.
  if (!load) return meterlo::fail(std::move(load).error());

  std::optional<std::string> project = google_project_id(*load);
  if (!project) {
    if (auto tier = google_onboard_tier_id(*load)) {
      // Sent once per read; an account still without a project goes on without one.
      nlohmann::ordered_json onboard_body = nlohmann::ordered_json::object();
      onboard_body["metadata"] = google_client_metadata();
      onboard_body["tierId"] = text_to_json_value(*tier);
      auto onboard = read_sent(kOnboardLabel, google_post_json(token, kOnboardPath, onboard_body));
      if (!onboard) return meterlo::fail(std::move(onboard).error());
      // The project may still be none here, and quota_summary then asks without one.
      project = onboard_project_id(*onboard);
    }
  }

  auto summary = quota_summary(token, project);
  if (!summary) return meterlo::fail(std::move(summary).error());

  UsageData usage;
  std::tie(usage.five_hour, usage.seven_day) = google_quota_windows(*summary, is_gemini_group);
  usage.extra_windows = google_claude_gpt_windows(*summary);
  // Each request can succeed and the read still fail, when no bucket matched any window.
  if (!usage.five_hour && !usage.seven_day && usage.extra_windows.empty()) {
    return meterlo::fail(missing_data_error(kSummaryLabel, "quota data not found"));
  }
  // The plan comes from the load answer, even when an onboard call was made.
  usage.plan_type = google_plan_type(*load);
  return usage;
}

}  // namespace tessun::google
