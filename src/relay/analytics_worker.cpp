/*
 * Runs the periodic analytics cycle and the start-up send on detached threads. start checks for a
 * relay, sends the app-started event on one thread, and loops run_worker_until on another. Each
 * cycle first sends the pending usage snapshots, then builds one statistics entry per OpenAI
 * profile in the settings. Every access here to the usage state in AppState holds
 * state.analytics_lock, and the network calls run with the lock released. create_statistics_entry,
 * defined here for the logger, flattens a fetched statistics record into the wire entry.
 */
#include "relay/analytics_worker.h"

#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "auth/provider_auth_service.h"
#include "logger_setup/log.h"
#include "meterlo/endpoints.h"
#include "provider/provider_service.h"
#include "relay/analytics_logger.h"
#include "relay/analytics_sender.h"
#include "settings/settings_store.h"
#include "tessun/provider_kind.h"

namespace meterlo::relay::analytics {

namespace logger {

// A record with every optional field absent still gives a complete entry. The reasoning-effort
// name and percentage are set only when that record is present; otherwise both keep the entry's
// defaults.
ProviderStatisticsEntry create_statistics_entry(AnalyticsProvider provider,
                                                const tessun::openai::ProviderStatistics& statistics) {
  ProviderStatisticsEntry entry;
  entry.provider = std::move(provider);
  entry.stats_as_of = statistics.metadata.stats_as_of.value_or(std::string());
  entry.generated_at = statistics.metadata.generated_at.value_or(std::string());
  entry.lifetime_tokens = statistics.lifetime_tokens.value_or(0);
  entry.peak_daily_tokens = statistics.peak_daily_tokens.value_or(0);
  entry.longest_running_turn_sec = statistics.longest_running_turn_sec.value_or(0);
  entry.total_threads = statistics.total_threads.value_or(0);
  entry.fast_mode_usage_percentage = statistics.fast_mode_usage_percentage.value_or(0.0);
  entry.unique_skills_used = statistics.unique_skills_used.value_or(0);
  if (statistics.most_used_reasoning_effort) {
    entry.most_used_reasoning_effort = statistics.most_used_reasoning_effort->name;
    entry.most_used_reasoning_effort_percentage = statistics.most_used_reasoning_effort->percentage.value_or(0.0);
  }
  return entry;
}

}  // namespace logger

namespace worker {
namespace {

using tessun::ProviderKind;

// Copies the pending snapshots under the lock, then sends with the lock released, so other users
// of the state are not held for the post of up to a second. nullopt means nothing is pending, and
// then nothing is sent.
void send_pending_snapshots(commands::AppState& state) {
  std::optional<std::vector<UsageSnapshotEntry>> pending;
  {
    std::lock_guard<std::mutex> guard(state.analytics_lock);
    pending = state.usage_analytics.pending_snapshots();
  }
  if (!pending) return;

  UsageSnapshotEvent event;
  event.common = logger::create_common(EventKind::USAGE_SNAPSHOT);
  event.entries = *pending;
  // A failure leaves `reported` as it is, so the same or newer snapshots
  // go out in the next cycle.
  if (!sender::send(event)) return;
  // Marks the copy taken before the send, taking the lock again only for this in-memory call.
  std::lock_guard<std::mutex> guard(state.analytics_lock);
  state.usage_analytics.mark_reported(*pending);
}

// Returns nullopt when the fetch fails, so a failing profile is skipped without affecting the
// others. The plan type is read under the lock and falls back to empty text, and the account id
// passes through anonymize_account_id before it enters the provider part.
std::optional<ProviderStatisticsEntry> statistics_entry(commands::AppState& state, const std::string& profile_id) {
  auth::ProviderAuthService& auth = *state.provider_auth;
  // fetch_statistics runs with_auth_refresh: its retry warning is the only
  // line a failure here writes.
  auto statistics = provider::fetch_statistics(auth, profile_id, ProviderKind::openai);
  if (!statistics) return std::nullopt;

  const std::string account_id = auth.get_account_id(profile_id, ProviderKind::openai);
  std::string plan_type;
  {
    std::lock_guard<std::mutex> guard(state.analytics_lock);
    plan_type = state.usage_analytics.plan_type_of(profile_id).value_or(std::string());
  }
  AnalyticsProvider provider =
      logger::create_analytics_provider(ProviderKind::openai, profile_id, std::move(plan_type),
                                        logger::anonymize_account_id(ProviderKind::openai, account_id));
  return logger::create_statistics_entry(std::move(provider), *statistics);
}

// Unreadable settings skip the statistics for this cycle. When no OpenAI profile yields an entry,
// no event is sent. Nothing records a successful send, so each cycle sends the statistics again.
void send_statistics(app::ShellServices& shell, commands::AppState& state) {
  auto settings = settings::read_settings(shell);
  if (!settings) return;

  std::vector<ProviderStatisticsEntry> entries;
  for (const settings::ProviderProfile& profile : settings->provider_profiles) {
    if (profile.kind != ProviderKind::openai) continue;
    auto entry = statistics_entry(state, profile.id);
    if (entry) entries.push_back(std::move(*entry));
  }
  if (entries.empty()) return;

  ProviderStatisticsEvent event;
  event.common = logger::create_common(EventKind::PROVIDER_STATISTICS);
  event.entries = std::move(entries);
  (void)sender::send(event);
}

// Sleeps `period`; false when `stop` was requested first.
bool sleep_for(std::chrono::milliseconds period, const std::stop_token& stop) {
  // The local mutex and condition variable exist only so wait_for can wake on the stop token. The
  // predicate is always false, so the wait ends on timeout or on a stop, and stop_requested tells
  // the two apart.
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock<std::mutex> lock(mutex);
  wake.wait_for(lock, stop, period, [] { return false; });
  return !stop.stop_requested();
}

// Linux keeps 15 characters of a thread's name; longer names are cut for
// the kernel only.
void name_this_thread(std::string_view name) {
  // "analytics-app-started" becomes "analytics-app-s"; the kernel's 16-byte name also holds the
  // terminating NUL.
  std::string kernel_name(name.substr(0, 15));
  ::pthread_setname_np(::pthread_self(), kernel_name.c_str());
}

}  // namespace

// Each step drops its own failures, so a failed snapshot send does not prevent the statistics
// send.
void run_cycle(app::ShellServices& shell, commands::AppState& state) {
  send_pending_snapshots(state);
  send_statistics(shell, state);
}

// The sleep comes before each cycle, so with kPeriod the first cycle starts 10 s after start. A
// stop requested during a cycle ends the next sleep at once.
void run_worker_until(app::ShellServices& shell, commands::AppState& state, std::chrono::milliseconds period,
                      std::stop_token stop) {
  while (sleep_for(period, stop)) {
    run_cycle(shell, state);
  }
}

}  // namespace worker

// The info line includes the relay address, so the placeholder in force shows in the log.
bool start(app::ShellServices& shell, commands::AppState& state, std::chrono::milliseconds period,
           std::stop_token stop) {
  if (!sender::relay_configured()) {
    METERLO_LOG_INFO("start", "Analytics are off: this build names no relay(address: {})",
                     meterlo::endpoints::base_url(meterlo::endpoints::Endpoint::relay));
    return false;
  }
  // Sent on its own thread, so start returns without waiting for the send's time-out.
  std::thread([] {
    worker::name_this_thread("analytics-app-started");
    AppEvent event;
    event.common = logger::create_common(EventKind::APP_STARTED);
    (void)sender::send(event);
  }).detach();
  // shell and state are captured by reference and used for as long as the loop runs; the stop
  // token is moved in.
  std::thread([&shell, &state, period, stop = std::move(stop)] {
    worker::name_this_thread("analytics-worker");
    worker::run_worker_until(shell, state, period, stop);
  }).detach();
  return true;
}

}  // namespace meterlo::relay::analytics
