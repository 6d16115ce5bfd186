// Anthropic: the requests of the Claude subscription sign-in and API (token
// transport, authorization URL, profile, usage, organizations) and the
// records they read.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "meterlo/result.h"
#include "meterlo/strict_json.h"
#include "tessun/anthropic/plan_labels.h"
#include "tessun/auth_credential.h"
#include "tessun/errors.h"
#include "tessun/http_client.h"
#include "tessun/oauth.h"
#include "tessun/usage.h"

namespace tessun::anthropic {

// Sent instead of the shared client's own on every Anthropic request.
inline constexpr std::string_view kAnthropicUserAgent = "claude-cli/2.1.86 (external, cli)";

inline constexpr std::string_view kMissingRefreshTokenMessage = "Anthropic token response is missing a refresh token";

// The addresses in force (the endpoints may be repointed in test builds).
std::string anthropic_authorization_endpoint();  // sign-in host, /cai/oauth/authorize
std::string anthropic_token_endpoint();          // platform host, /v1/oauth/token
std::string anthropic_redirect_uri();            // platform host, /oauth/code/callback: shows "code#state"
std::string anthropic_profile_url();             // API host, /api/oauth/profile
std::string anthropic_usage_url();               // API host, /api/oauth/usage

// The five scopes, in the order they are requested.
const std::vector<std::string>& anthropic_scopes();

struct OrganizationData {
  std::string uuid;
  std::string name;
  std::string organization_type;  // empty when the answer has none
  std::optional<std::string> rate_limit_tier;
};

struct ProfileResponse {
  OrganizationData organization;
};

struct RawUsagePeriod {
  double utilization = 0.0;              // percent of the window used
  std::optional<std::string> resets_at;  // as sent
};

// A weekly window of one model family: a "seven_day_<name>" member of the
// usage answer ("seven_day_opus", "seven_day_sonnet", and others that come
// and go).
struct RawModelPeriod {
  std::string name;  // the part after "seven_day_"
  double utilization = 0.0;
  std::optional<std::string> resets_at;  // as sent
  bool operator==(const RawModelPeriod&) const = default;
};

// "extra_usage": the paid pool a plan draws on once a weekly limit is used
// up. Amounts in hundredths of the currency's unit (cents), as sent.
struct RawExtraUsage {
  bool is_enabled = false;
  std::optional<double> monthly_limit;
  std::optional<double> used_credits;
  std::optional<double> utilization;     // percent of the monthly limit
  std::optional<std::string> currency;   // an ISO 4217 code, upper case, when the answer names one
  std::optional<std::string> resets_at;  // as sent
  bool operator==(const RawExtraUsage&) const = default;
};

// The usage answer. The five-hour and seven-day windows are read strictly
// (a malformed one fails the answer); the model windows and the extra pool,
// which Anthropic adds, renames and leaves half-filled, are read tolerantly:
// a member that cannot be read is skipped, never an error.
struct RawUsageData {
  std::optional<RawUsagePeriod> five_hour;
  std::optional<RawUsagePeriod> seven_day;
  // Every "seven_day_<name>" object with a readable utilization (a number,
  // or a number written as text); null ones and ones without it are left
  // out. In the answer's order when read by parse_raw_usage_data,
  // else in the parsed value's (sorted) order.
  std::vector<RawModelPeriod> model_periods;
  std::optional<RawExtraUsage> extra_usage;  // when "extra_usage" is an object
};

// The ids of the extra windows of an Anthropic profile: "seven_day_<name>"
// for a model window, "extra_usage" for the paid pool.
inline constexpr std::string_view kModelWindowPrefix = "seven_day_";
inline constexpr std::string_view kExtraUsageWindowId = "extra_usage";

// The authorization endpoint with the shared parameters of `client` and
// "code"="true" appended.
std::string anthropic_authorize_url(const OAuthClient& client, std::string_view challenge, std::string_view state);

// The token transport of the Anthropic sign-in: sends the prepared form
// request's fields as one JSON object of text values (keys in ascending
// byte order, a later duplicate winning), with the prepared headers except
// Content-Type and Anthropic's User-Agent. Any thread; blocks.
meterlo::Result<HttpResponse, HttpError> send_json_token_request(const HttpRequest& prepared);

// The credential of a token answer: the shared refresh/access/expiry rules
// (an absent or empty refresh token keeps `previous`'s, none at all fails
// with InvalidInput kMissingRefreshTokenMessage before any request), then
// the account id: `previous`'s when it has one, else the organization UUID
// from the profile request made with the new access token (whose plan label
// shared_plan_labels() keeps, so the first poll need not ask again). A
// failed profile request leaves the account id out; it is not an error.
// Blocks.
meterlo::Result<AuthCredential, ProviderAuthError> anthropic_credential_from_token(const OAuthTokenResponse& answer,
                                                                                   const AuthCredential* previous);

// An authorised GET with Anthropic's headers.
HttpRequest anthropic_get(std::string url, std::string_view access_token);

// The requests below block the calling thread and go out on
// shared_http_client(); errors are labelled "Anthropic profile" or
// "Anthropic usage".
meterlo::Result<ProfileResponse, ProviderApiError> fetch_anthropic_profile(const AuthCredential& credential);
// The usage windows, with the plan label `labels` keeps for the
// credential's account; when it keeps none that recent (see PlanLabels),
// the profile is asked first, and a failed profile request is returned as
// it is without asking for the usage. The one-argument form uses
// shared_plan_labels().
meterlo::Result<UsageData, ProviderApiError> fetch_anthropic_usage(const AuthCredential& credential,
                                                                   PlanLabels& labels);
meterlo::Result<UsageData, ProviderApiError> fetch_anthropic_usage(const AuthCredential& credential);
// The one organization of the profile (whose plan label shared_plan_labels()
// keeps).
meterlo::Result<std::vector<Organization>, ProviderApiError> fetch_anthropic_organizations(
    const AuthCredential& credential);

// The extra windows of a usage answer: a window per model period in its
// order (id "seven_day_<name>"; "opus" and "sonnet" always, labelled "Opus
// weekly"/"Opus 7d" and "Sonnet weekly"/"Sonnet 7d", any other name only
// while its utilization is above 0, labelled "Weekly (<name>)"/"<name> 7d"),
// then the extra pool while it is enabled (id "extra_usage", "Extra
// usage"/"Extra", with its spend when the answer says what was used).
std::vector<ExtraUsageWindow> anthropic_extra_windows(const RawUsageData& usage);

// "Max 20x", "Max 5x", "Max", "Pro", "Enterprise", "Team", "Free", "API",
// or nullopt, from the organization type and rate-limit tier.
std::optional<std::string> anthropic_plan_type(std::string_view organization_type,
                                               const std::optional<std::string>& rate_limit_tier);

// Readers of the two answers, by the strict rule (see RawUsageData for
// the members read tolerantly).
ProfileResponse read_profile_response(const meterlo::json::Node& root);
RawUsageData read_raw_usage_data(const meterlo::json::Node& root);
meterlo::Result<ProfileResponse, meterlo::json::JsonError> parse_profile_response(std::string_view json);
meterlo::Result<RawUsageData, meterlo::json::JsonError> parse_raw_usage_data(std::string_view json);

}  // namespace tessun::anthropic
