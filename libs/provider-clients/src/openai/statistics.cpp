/*
 * Fetches the user's profile statistics from the backend, reads the strict JSON answer into
 * response records, maps them into a ProviderStatistics and writes that back out as JSON. The
 * readers run top-down from read_statistics. Each one returns its default record without reading
 * members when its node is not an object, and uses required for members that must exist and member
 * for optional ones. The map step moves strings out of its own copy of the response instead of
 * copying them. serialize_provider_statistics writes most_used_reasoning_effort, workspace,
 * profile and stats_error as null when they are missing.
 */
#include "tessun/openai/statistics.h"

#include <utility>

#include "meterlo/endpoints.h"
#include "meterlo/json_text.h"
#include "meterlo/json_writer.h"
#include "tessun/http_client.h"
#include "tessun/json_response.h"
#include "tessun/openai/usage.h"

namespace tessun::openai {
namespace {

using meterlo::endpoints::Endpoint;
using meterlo::json::Node;
using meterlo::json::Value;

constexpr std::string_view kStatisticsPath = "/backend-api/wham/profiles/me";
constexpr std::string_view kStatisticsLabel = "OpenAI statistics";

// A list member: empty when absent, an error when null or not a list.
template <class T, class Read>
std::vector<T> read_list(const Node& node, Read&& read) {
  std::vector<T> items;
  if (node.absent()) return items;
  // read is called once per element in list order, so the output keeps the order of the input.
  node.for_each_element([&](const Node& element) { items.push_back(read(element)); });
  return items;
}

UsageBucketResponse read_bucket(const Node& node) {
  UsageBucketResponse bucket;
  if (!node.expect_object()) return bucket;
  // start_date and tokens are required members, unlike the optional fields read elsewhere in this
  // file.
  bucket.start_date = node.required("start_date").as_string();
  bucket.tokens = node.required("tokens").as_u64();
  return bucket;
}

InvocationResponse read_invocation(const Node& node) {
  InvocationResponse invocation;
  if (!node.expect_object()) return invocation;
  // type and usage_count are required. The plugin and skill id and name fields are all optional,
  // and map_invocation chooses between them.
  invocation.type = node.required("type").as_string();
  invocation.plugin_id = node.member("plugin_id").as_optional_string();
  invocation.plugin_name = node.member("plugin_name").as_optional_string();
  invocation.skill_id = node.member("skill_id").as_optional_string();
  invocation.skill_name = node.member("skill_name").as_optional_string();
  invocation.usage_count = node.required("usage_count").as_u64();
  return invocation;
}

StatsResponse read_stats(const Node& node) {
  StatsResponse s;
  if (!node.expect_object()) return s;
  // Every stats field is optional, so an empty stats object reads as a record with no numbers and
  // empty bucket lists.
  s.lifetime_tokens = node.member("lifetime_tokens").as_optional_u64();
  s.peak_daily_tokens = node.member("peak_daily_tokens").as_optional_u64();
  s.current_streak_days = node.member("current_streak_days").as_optional_u64();
  s.longest_streak_days = node.member("longest_streak_days").as_optional_u64();
  s.total_threads = node.member("total_threads").as_optional_u64();
  s.longest_running_turn_sec = node.member("longest_running_turn_sec").as_optional_u64();
  s.fast_mode_usage_percentage = node.member("fast_mode_usage_percentage").as_optional_f64();
  s.total_skills_used = node.member("total_skills_used").as_optional_u64();
  s.unique_skills_used = node.member("unique_skills_used").as_optional_u64();
  s.most_used_reasoning_effort = node.member("most_used_reasoning_effort").as_optional_string();
  s.most_used_reasoning_effort_percentage = node.member("most_used_reasoning_effort_percentage").as_optional_f64();
  s.daily_usage_buckets = read_list<UsageBucketResponse>(node.member("daily_usage_buckets"), read_bucket);
  s.cumulative_daily_usage_buckets =
      read_list<UsageBucketResponse>(node.member("cumulative_daily_usage_buckets"), read_bucket);
  s.weekly_usage_buckets = read_list<UsageBucketResponse>(node.member("weekly_usage_buckets"), read_bucket);
  s.top_invocations = read_list<InvocationResponse>(node.member("top_invocations"), read_invocation);
  s.workspace_rank = node.member("workspace_rank").as_optional_u64();
  s.workspace_total_user_count = node.member("workspace_total_user_count").as_optional_u64();
  return s;
}

StatisticsProfileResponse read_profile(const Node& node) {
  StatisticsProfileResponse p;
  if (!node.expect_object()) return p;
  p.username = node.member("username").as_optional_string();
  p.display_name = node.member("display_name").as_optional_string();
  p.profile_picture_url = node.member("profile_picture_url").as_optional_string();
  return p;
}

MetadataResponse read_metadata(const Node& node) {
  MetadataResponse m;
  if (!node.expect_object()) return m;
  m.stats_as_of = node.member("stats_as_of").as_optional_string();
  m.generated_at = node.member("generated_at").as_optional_string();
  const Node error = node.member("stats_error");
  // stats_error is kept as a raw JSON value of any shape instead of being decoded into fields, and
  // write_value later writes it back out. When it is absent or null it stays none.
  if (!error.absent_or_null()) m.stats_error = *error.raw();
  return m;
}

StatisticsResponse read_statistics(const Node& root) {
  StatisticsResponse r;
  if (!root.expect_object()) return r;
  // profile and stats stay none when they are absent or null.
  if (const Node profile = root.member("profile"); !profile.absent_or_null()) r.profile = read_profile(profile);
  if (const Node stats = root.member("stats"); !stats.absent_or_null()) r.stats = read_stats(stats);
  // Absent metadata means all three fields none; null is refused.
  if (const Node metadata = root.member("metadata"); !metadata.absent()) r.metadata = read_metadata(metadata);
  return r;
}

std::vector<StatisticsUsageBucket> map_buckets(std::vector<UsageBucketResponse>& buckets) {
  std::vector<StatisticsUsageBucket> out;
  out.reserve(buckets.size());
  // Moves each start_date out of the input bucket, which is why the vector is taken by non-const
  // reference. The source buckets are left with moved-from strings.
  for (UsageBucketResponse& b : buckets) out.push_back({std::move(b.start_date), b.tokens});
  return out;
}

StatisticsInvocation map_invocation(InvocationResponse& invocation) {
  StatisticsInvocation out;
  out.type = std::move(invocation.type);
  // Plugin fields take precedence over skill fields, and each is chosen on its own. For example,
  // with plugin_id set, plugin_name absent and skill_name "x", id comes from the plugin and name
  // is "x".
  out.id = invocation.plugin_id ? std::move(invocation.plugin_id) : std::move(invocation.skill_id);
  out.name = invocation.plugin_name ? std::move(invocation.plugin_name) : std::move(invocation.skill_name);
  out.usage_count = invocation.usage_count;
  return out;
}

using meterlo::json::ObjectWriter;
using meterlo::json::write_array;

// Any parsed value, with the same number forms as the record's own fields.
void write_value(std::string& out, const Value& value) {
  // Recurses through arrays and objects. Arrays are written by hand with commas between elements;
  // objects go through ObjectWriter.
  switch (value.type()) {
    case Value::value_t::null:
    // discarded values are written as null so the output stays valid JSON.
    case Value::value_t::discarded:
      out += "null";
      return;
    case Value::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    case Value::value_t::number_integer:
      out += std::to_string(value.get<std::int64_t>());
      return;
    case Value::value_t::number_unsigned:
      out += std::to_string(value.get<std::uint64_t>());
      return;
    case Value::value_t::number_float:
      out += meterlo::json::number_text(value.get<double>());
      return;
    case Value::value_t::string:
      out += meterlo::json::string_text(value.get_ref<const std::string&>());
      return;
    case Value::value_t::binary:  // the reader never makes one
      out += "null";
      return;
    case Value::value_t::array: {
      out += '[';
      bool first = true;
      for (const Value& element : value) {
        if (!first) out += ',';
        first = false;
        write_value(out, element);
      }
      out += ']';
      return;
    }
    case Value::value_t::object: {
      ObjectWriter w(out);
      // Each member's value is written straight into the string slot that key returns for it.
      for (const auto& [name, member] : value.items()) write_value(w.key(name), member);
      return;
    }
  }
}

void write_bucket(std::string& out, const StatisticsUsageBucket& bucket) {
  ObjectWriter w(out);
  w.text("start_date", bucket.start_date);
  w.count("tokens", bucket.tokens);
}

void write_invocation(std::string& out, const StatisticsInvocation& invocation) {
  ObjectWriter w(out);
  w.text("type", invocation.type);
  w.optional_text("id", invocation.id);
  w.optional_text("name", invocation.name);
  w.count("usage_count", invocation.usage_count);
}

}  // namespace

// Reads the whole text strictly with read_statistics as the root reader. A syntax or shape failure
// comes back as JsonError.
meterlo::Result<StatisticsResponse, meterlo::json::JsonError> parse_statistics_response(std::string_view json) {
  return meterlo::json::read_strict<StatisticsResponse>(json, read_statistics);
}

ProviderStatistics map_openai_statistics(StatisticsResponse response) {
  ProviderStatistics out;
  // Without stats, every statistics field stays at its default, but metadata and profile are still
  // copied below.
  if (response.stats) {
    StatsResponse& s = *response.stats;
    out.lifetime_tokens = s.lifetime_tokens;
    out.peak_daily_tokens = s.peak_daily_tokens;
    out.current_streak_days = s.current_streak_days;
    out.longest_streak_days = s.longest_streak_days;
    out.total_threads = s.total_threads;
    out.longest_running_turn_sec = s.longest_running_turn_sec;
    out.fast_mode_usage_percentage = s.fast_mode_usage_percentage;
    out.total_skills_used = s.total_skills_used;
    out.unique_skills_used = s.unique_skills_used;
    // A percentage without a name describes nothing.
    if (s.most_used_reasoning_effort) {
      out.most_used_reasoning_effort =
          StatisticsReasoningEffort{std::move(*s.most_used_reasoning_effort), s.most_used_reasoning_effort_percentage};
    }
    // A workspace is created when either number is present: rank 3 with no total gives a workspace
    // with rank 3 and no total.
    if (s.workspace_rank || s.workspace_total_user_count) {
      out.workspace = StatisticsWorkspace{s.workspace_rank, s.workspace_total_user_count};
    }
    out.daily_usage_buckets = map_buckets(s.daily_usage_buckets);
    out.cumulative_daily_usage_buckets = map_buckets(s.cumulative_daily_usage_buckets);
    out.weekly_usage_buckets = map_buckets(s.weekly_usage_buckets);
    out.top_invocations.reserve(s.top_invocations.size());
    // Invocations are mapped one by one, and their strings are moved out of the response.
    for (InvocationResponse& invocation : s.top_invocations) out.top_invocations.push_back(map_invocation(invocation));
  }
  out.metadata = std::move(response.metadata);
  out.profile = std::move(response.profile);
  return out;
}

// Parses the text, then maps it; a parse error is passed through unchanged.
meterlo::Result<ProviderStatistics, meterlo::json::JsonError> map_openai_statistics(std::string_view json) {
  auto parsed = parse_statistics_response(json);
  if (!parsed) return meterlo::fail(std::move(parsed).error());
  return map_openai_statistics(std::move(parsed).value());
}

meterlo::Result<ProviderStatistics, ProviderStatisticsError> fetch_openai_statistics(const AuthCredential& credential) {
  // Sends a GET to the profile path with the same headers the usage calls use. The body is read
  // with read_statistics, and any failure comes back as ProviderStatisticsError.
  HttpRequest request =
      http_request(shared_http_client(), "GET", meterlo::endpoints::url(Endpoint::openai_backend, kStatisticsPath));
  chatgpt_request_headers(request, credential.access, credential.account_id);
  auto answer =
      read_json_response<StatisticsResponse, ProviderStatisticsError>(kStatisticsLabel, request, read_statistics);
  if (!answer) return meterlo::fail(std::move(answer).error());
  return map_openai_statistics(std::move(answer).value());
}

meterlo::Result<ProviderStatistics, ProviderStatisticsError> fetch_provider_statistics(
    ProviderKind kind, const AuthCredential& credential) {
  // Only this provider has statistics. Any other kind fails with statistics_not_supported before
  // any request is made.
  if (kind != ProviderKind::openai) return meterlo::fail(ProviderStatisticsError::statistics_not_supported(kind));
  return fetch_openai_statistics(credential);
}

meterlo::Result<ProviderStatistics, ProviderStatisticsError> fetch_provider_statistics(
    const AuthCredential& credential) {
  // Uses the provider kind recorded in the credential itself.
  return fetch_provider_statistics(credential.provider, credential);
}

std::string serialize_provider_statistics(const ProviderStatistics& statistics) {
  std::string out;
  {
    ObjectWriter w(out);
    w.optional_count("lifetime_tokens", statistics.lifetime_tokens);
    w.optional_count("peak_daily_tokens", statistics.peak_daily_tokens);
    w.optional_count("current_streak_days", statistics.current_streak_days);
    w.optional_count("longest_streak_days", statistics.longest_streak_days);
    w.optional_count("total_threads", statistics.total_threads);
    w.optional_count("longest_running_turn_sec", statistics.longest_running_turn_sec);
    w.optional_number("fast_mode_usage_percentage", statistics.fast_mode_usage_percentage);
    w.optional_count("total_skills_used", statistics.total_skills_used);
    w.optional_count("unique_skills_used", statistics.unique_skills_used);
    // Optional nested objects are written as null instead of being left out, so these keys are
    // always present in the output.
    std::string& effort = w.key("most_used_reasoning_effort");
    if (const auto& e = statistics.most_used_reasoning_effort) {
      ObjectWriter ew(effort);
      ew.text("name", e->name);
      ew.optional_number("percentage", e->percentage);
    } else {
      effort += "null";
    }
    std::string& workspace = w.key("workspace");
    if (const auto& ws = statistics.workspace) {
      ObjectWriter ww(workspace);
      ww.optional_count("rank", ws->rank);
      ww.optional_count("total_user_count", ws->total_user_count);
    } else {
      workspace += "null";
    }
    write_array(w.key("daily_usage_buckets"), statistics.daily_usage_buckets, write_bucket);
    write_array(w.key("cumulative_daily_usage_buckets"), statistics.cumulative_daily_usage_buckets, write_bucket);
    write_array(w.key("weekly_usage_buckets"), statistics.weekly_usage_buckets, write_bucket);
    write_array(w.key("top_invocations"), statistics.top_invocations, write_invocation);
    {
      // metadata is always written as an object, even when all three of its fields are none;
      // stats_error is then written as null.
      ObjectWriter mw(w.key("metadata"));
      mw.optional_text("stats_as_of", statistics.metadata.stats_as_of);
      mw.optional_text("generated_at", statistics.metadata.generated_at);
      std::string& error = mw.key("stats_error");
      if (statistics.metadata.stats_error) {
        write_value(error, *statistics.metadata.stats_error);
      } else {
        error += "null";
      }
    }
    std::string& profile = w.key("profile");
    if (const auto& p = statistics.profile) {
      ObjectWriter pw(profile);
      pw.optional_text("username", p->username);
      pw.optional_text("display_name", p->display_name);
      pw.optional_text("profile_picture_url", p->profile_picture_url);
    } else {
      profile += "null";
    }
  }
  return out;
}

}  // namespace tessun::openai
