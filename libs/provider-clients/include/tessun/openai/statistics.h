// OpenAI statistics profile: token totals, streaks, usage buckets and the
// most used plugins and skills of a ChatGPT account, read from the backend
// and turned into ProviderStatistics.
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
#include "tessun/provider_kind.h"

namespace tessun::openai {

// The answer, as the backend sends it.

struct StatisticsProfileResponse {
  std::optional<std::string> username;
  std::optional<std::string> display_name;
  std::optional<std::string> profile_picture_url;

  bool operator==(const StatisticsProfileResponse&) const = default;
};

struct UsageBucketResponse {
  std::string start_date;
  std::uint64_t tokens = 0;
};

struct InvocationResponse {
  std::string type;
  std::optional<std::string> plugin_id;
  std::optional<std::string> plugin_name;
  std::optional<std::string> skill_id;
  std::optional<std::string> skill_name;
  std::uint64_t usage_count = 0;
};

struct StatsResponse {
  std::optional<std::uint64_t> lifetime_tokens;
  std::optional<std::uint64_t> peak_daily_tokens;
  std::optional<std::uint64_t> current_streak_days;
  std::optional<std::uint64_t> longest_streak_days;
  std::optional<std::uint64_t> total_threads;
  std::optional<std::uint64_t> longest_running_turn_sec;
  std::optional<double> fast_mode_usage_percentage;
  std::optional<std::uint64_t> total_skills_used;
  std::optional<std::uint64_t> unique_skills_used;
  std::optional<std::string> most_used_reasoning_effort;
  std::optional<double> most_used_reasoning_effort_percentage;
  std::vector<UsageBucketResponse> daily_usage_buckets;
  std::vector<UsageBucketResponse> cumulative_daily_usage_buckets;
  std::vector<UsageBucketResponse> weekly_usage_buckets;
  std::vector<InvocationResponse> top_invocations;
  std::optional<std::uint64_t> workspace_rank;
  std::optional<std::uint64_t> workspace_total_user_count;
};

struct MetadataResponse {
  std::optional<std::string> stats_as_of;
  std::optional<std::string> generated_at;
  std::optional<meterlo::json::Value> stats_error;  // any JSON value but null

  bool operator==(const MetadataResponse&) const = default;
};

struct StatisticsResponse {
  std::optional<StatisticsProfileResponse> profile;
  std::optional<StatsResponse> stats;
  MetadataResponse metadata;  // all none when the answer has none
};

// The statistics record.

struct StatisticsReasoningEffort {
  std::string name;
  std::optional<double> percentage;

  bool operator==(const StatisticsReasoningEffort&) const = default;
};

struct StatisticsWorkspace {
  std::optional<std::uint64_t> rank;
  std::optional<std::uint64_t> total_user_count;

  bool operator==(const StatisticsWorkspace&) const = default;
};

struct StatisticsUsageBucket {
  std::string start_date;
  std::uint64_t tokens = 0;

  bool operator==(const StatisticsUsageBucket&) const = default;
};

struct StatisticsInvocation {
  std::string type;
  std::optional<std::string> id;    // the plugin's id, else the skill's
  std::optional<std::string> name;  // the plugin's name, else the skill's (chosen apart from `id`)
  std::uint64_t usage_count = 0;

  bool operator==(const StatisticsInvocation&) const = default;
};

// Every counter stays none when the answer lacks it; nothing defaults to zero.
struct ProviderStatistics {
  std::optional<std::uint64_t> lifetime_tokens;
  std::optional<std::uint64_t> peak_daily_tokens;
  std::optional<std::uint64_t> current_streak_days;
  std::optional<std::uint64_t> longest_streak_days;
  std::optional<std::uint64_t> total_threads;
  std::optional<std::uint64_t> longest_running_turn_sec;
  std::optional<double> fast_mode_usage_percentage;
  std::optional<std::uint64_t> total_skills_used;
  std::optional<std::uint64_t> unique_skills_used;
  std::optional<StatisticsReasoningEffort> most_used_reasoning_effort;
  std::optional<StatisticsWorkspace> workspace;
  std::vector<StatisticsUsageBucket> daily_usage_buckets;
  std::vector<StatisticsUsageBucket> cumulative_daily_usage_buckets;
  std::vector<StatisticsUsageBucket> weekly_usage_buckets;
  std::vector<StatisticsInvocation> top_invocations;
  MetadataResponse metadata;
  std::optional<StatisticsProfileResponse> profile;

  bool operator==(const ProviderStatistics&) const = default;
};

// Strict reader of the answer text (an empty text is an error).
meterlo::Result<StatisticsResponse, meterlo::json::JsonError> parse_statistics_response(std::string_view json);

// The record of a read answer. Cannot fail.
ProviderStatistics map_openai_statistics(StatisticsResponse response);
// Parses the answer text and maps it.
meterlo::Result<ProviderStatistics, meterlo::json::JsonError> map_openai_statistics(std::string_view json);

// GET /backend-api/wham/profiles/me on the OpenAI backend with the ChatGPT
// request headers of `credential` (its access token and account id).
// Errors carry the label "OpenAI statistics". Blocks; any thread.
meterlo::Result<ProviderStatistics, ProviderStatisticsError> fetch_openai_statistics(const AuthCredential& credential);

// Statistics of a profile of `kind`: only OpenAI has them; any other kind
// gives StatisticsNotSupported before anything is sent.
meterlo::Result<ProviderStatistics, ProviderStatisticsError> fetch_provider_statistics(
    ProviderKind kind, const AuthCredential& credential);
// The same with the credential's own provider as the kind.
meterlo::Result<ProviderStatistics, ProviderStatisticsError> fetch_provider_statistics(
    const AuthCredential& credential);

// Compact JSON of the record: keys in field order, absent values as null.
std::string serialize_provider_statistics(const ProviderStatistics& statistics);

}  // namespace tessun::openai
