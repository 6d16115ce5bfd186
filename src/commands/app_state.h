// The application state the shell builds once at start-up and hands to
// every command for the life of the process: the services the commands
// share (sign-in, Drive backup, usage analytics). It lives beside the
// command table because it gathers services of several areas, all of which
// sit below the commands.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "analytics/usage_analytics_state.h"
#include "auth/provider_auth_service.h"
#include "backup/drive_backup_service_fwd.h"
#include "commands/history_pace_store.h"
#include "commands/usage_failure_log.h"
#include "glance/usage_results.h"
#include "history/history_store.h"
#include "meterlo/result.h"
#include "provider/provider_service.h"
#include "provider/request_pacing.h"

namespace meterlo::commands {

// The product name the credential store's service is named after.
inline constexpr std::string_view kProductName = "Meterlo";

// The update version that the main window's update check found, shared
// with the widget window. A plain lock, held only while the value is copied
// out or replaced. Any thread.
//
// Both accessors keep "Failed to lock app update state" as their error for
// a lock left unusable by a failed holder; std::mutex has no such state (a
// thread that fails here ends the process), so they never fail in practice.
class AppUpdateState {
 public:
  meterlo::Result<std::optional<std::string>, std::string> available_version() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return available_version_;
  }
  // nullopt clears the stored version.
  meterlo::Result<void, std::string> set_available_version(std::optional<std::string> version) {
    std::lock_guard<std::mutex> guard(mutex_);
    available_version_ = std::move(version);
    return {};
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> available_version_;
};

struct AppState {
  // Credentials in the desktop's Secret Service.
  AppState()
      : provider_auth(std::make_shared<auth::ProviderAuthService>(kProductName)),
        google_drive_backup(backup::make_google_drive_backup_service(kProductName)) {}
  // Another sign-in service (tests).
  explicit AppState(std::shared_ptr<auth::ProviderAuthService> auth)
      : provider_auth(std::move(auth)), google_drive_backup(backup::make_google_drive_backup_service(kProductName)) {}
  // Other sign-in and Drive backup services (tests).
  AppState(std::shared_ptr<auth::ProviderAuthService> auth, std::shared_ptr<backup::GoogleDriveBackupService> drive)
      : provider_auth(std::move(auth)), google_drive_backup(std::move(drive)) {}

  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // Shared by every command; never replaced. Thread-safe.
  const std::shared_ptr<auth::ProviderAuthService> provider_auth;
  // The Google Drive backup: its token, sign-in and HTTP client. Shared by
  // every command; never replaced. Thread-safe.
  const std::shared_ptr<backup::GoogleDriveBackupService> google_drive_backup;

  // The provider requests that get_usage calls of one profile share (calls
  // that overlap, or the other window's poll just after an answer), by
  // profile id. Thread-safe.
  provider::SharedUsageFetches usage_fetches{provider::kUsageShareWindow};

  // When each profile may be asked again while its provider says "slow
  // down"; shared with other processes through the history once
  // keep_history() has run. Thread-safe.
  provider::RequestPacing pacing;

  // Every get_usage answer, for the tray icon and the notifications.
  // Thread-safe.
  glance::UsageResults usage_results;
  // Which get_usage failures are logged as errors. Thread-safe.
  UsageFailureLog usage_failure_log;

  // A sign-in or sign-out of the profile: no usage answered before it is
  // handed out again, what the tray shows of the profile goes, and so does
  // the last answer the history keeps for the next start (its rows stay).
  void forget_usage(const std::string& profile_id) {
    usage_fetches.forget(profile_id);
    usage_failure_log.answered(profile_id);
    pacing.forget(profile_id);
    {
      std::lock_guard<std::mutex> guard(organizations_lock);
      last_organizations.erase(profile_id);
    }
    std::lock_guard<std::mutex> guard(generation_lock_);
    usage_results.forget(profile_id);
    if (history) history->forget_last_answer(profile_id);
  }

  // The usage history: every usage answer is recorded here. Null where no
  // history is kept (tests that do not ask for one). Set once at start,
  // before the first command runs, by keep_history (or directly, where the
  // request holds need not be shared).
  std::shared_ptr<history::HistoryStore> history;

  // Records into `store`, and keeps the request holds there for every process.
  void keep_history(std::shared_ptr<history::HistoryStore> store) {
    pacing.set_store(std::make_shared<HistoryPaceStore>(store));
    history = std::move(store);
  }

  // The last get_organizations answer of each profile, by profile id: what a
  // call answers while a Retry-After holds the profile's requests.
  std::mutex organizations_lock;
  std::map<std::string, std::string> last_organizations;
  // When the history last dropped its old rows (milliseconds since the
  // epoch; 0: not yet in this process).
  std::atomic<std::int64_t> history_pruned_at_ms{0};

  // Records one usage answer of a request that began in the profile's
  // `generation` (usage_results.generation()); drops the history's old rows
  // first once a day. An answer that a sign-in or sign-out overtook is the
  // old account's and is not recorded, as usage_results does not take it.
  void record_usage(const std::string& profile_id, const tessun::UsageData& usage, std::uint64_t generation,
                    std::int64_t now_ms) {
    if (!history) return;
    constexpr std::int64_t kDayMs = 24LL * 60 * 60 * 1000;
    std::int64_t pruned = history_pruned_at_ms.load();
    if (now_ms - pruned >= kDayMs && history_pruned_at_ms.compare_exchange_strong(pruned, now_ms)) {
      history->prune(now_ms);
    }
    // Checked and recorded under the lock forget_usage holds: a sign-in
    // either comes first (the answer is dropped) or removes it after.
    std::lock_guard<std::mutex> guard(generation_lock_);
    if (usage_results.generation(profile_id) != generation) return;
    history->record(profile_id, usage, now_ms);
  }

  // Empty until the main window's update check finds a version.
  AppUpdateState app_update;

  // The analytics lock guards usage_analytics. Hold it around one call of
  // the state at a time, never across a request or a wait.
  std::mutex analytics_lock;
  analytics::UsageAnalyticsState usage_analytics;

 private:
  // Orders a profile's new generation (forget_usage) against the history's
  // records of answers: held across one history write, never across a
  // request.
  std::mutex generation_lock_;
};

}  // namespace meterlo::commands
