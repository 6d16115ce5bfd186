// The usage outside the windows: keeps the tray icon's usage (the widget's
// "taskbar" mode) and the desktop notifications in step with every usage
// answer of the program, and polls by itself the profiles they and the
// resident's floating widget need while no page does (every window
// hidden), at each profile's refresh interval.
//
// Its answers come through AppState::usage_results like the pages' own,
// and its polls go through get_usage like theirs (as the caller "glance"),
// so a poll of the same moment is shared and never sent twice. While a
// provider limits requests, the next poll waits for the time get_usage
// names, and the tooltip tells it. While the machine suspends it polls
// nothing; after it wakes, or when the network comes back, it asks each
// profile whose usage is older than its interval once at once.
//
// Threads: create and use on the GTK thread; results may be handed in from
// any thread (they are posted to the GTK thread).
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "glance/glance_texts.h"
#include "glance/poll_schedule.h"
#include "glance/usage_notifier.h"
#include "glance/usage_report.h"
#include "glance/usage_results.h"
#include "settings/settings.h"

namespace meterlo::shell {

class Tray;

// The caller name of the program's own polls.
inline constexpr const char* kGlanceCaller = "glance";

class UsageGlance {
 public:
  struct Hooks {
    // Asks get_usage for the profile's usage, as a poll (the catch-up after
    // a wake too: a running back-off or a Retry-After holds it, so a
    // profile whose requests keep failing is not asked at every network
    // flap); the answer comes back through result().
    std::function<void(const std::string& profile_id)> poll;
    // Shows one desktop notification with its action's label; `done`
    // tells on the GTK thread whether the desktop showed it (it may never
    // be called when the program ends first).
    std::function<void(const glance::Notice& notice, const std::string& action_label,
                       std::function<void(bool shown)> done)>
        notify;
    // The usage document for other programs (glance/usage_report.h), at
    // every change of what the program knows of the usage, and `figures`,
    // the same without the answers' times (equal figures give equal text).
    std::function<void(std::string document, std::string figures)> usage_changed;
  };

  // `tray` must outlive this. `notified_file`: where the notified periods are kept.
  UsageGlance(glance::TranslationTables tables, std::filesystem::path notified_file, Tray& tray, Hooks hooks);
  ~UsageGlance();
  UsageGlance(const UsageGlance&) = delete;
  UsageGlance& operator=(const UsageGlance&) = delete;

  // The settings as saved ("settings-changed"), and once at start; the
  // tray's menu takes their language.
  void settings_changed(const settings::Settings& settings);
  // A usage answer, failure or sign-in change of a profile.
  void result(const glance::UsageResult& result);
  // The keyring was unlocked: polls that met it locked are asked again.
  void keyring_unlocked();
  // The machine is about to suspend (true) or has resumed (false).
  void sleeping(bool asleep);
  // The network became available again.
  void network_back();

 private:
  void update_tray();
  void publish_usage();
  void arm_timer();
  void poll_due();
  void catch_up();

  glance::TranslationTables tables_;
  Tray& tray_;
  Hooks hooks_;
  glance::UsageNotifier notifier_;
  glance::PollSchedule schedule_;
  std::optional<settings::Settings> settings_;
  std::map<std::string, tessun::UsageData> latest_;
  // The profiles whose usage in latest_ is only the last known (an earlier
  // run's, or the latest request failed), with when it came.
  std::map<std::string, std::int64_t> as_of_;
  // When the next request of a profile whose provider limits requests goes
  // out (milliseconds since the epoch).
  std::map<std::string, std::int64_t> next_try_;
  // When each profile's current usage in latest_ came (this run's answers).
  std::map<std::string, std::int64_t> received_;
  // Why the latest request of a profile failed, until an answer comes.
  std::map<std::string, glance::UsageResult::Failure> failures_;
  bool asleep_ = false;
  unsigned sleep_timer_ = 0;      // ends a sleep whose resume was never told
  glance::AccountEmails emails_;  // the profiles' names where they have no nickname
  unsigned timer_ = 0;
  unsigned minute_timer_ = 0;  // the tooltip's times, while the icon shows usage
  // Dropped with the glance: notices still on their way find it gone.
  std::shared_ptr<UsageGlance*> self_ = std::make_shared<UsageGlance*>(this);
};

}  // namespace meterlo::shell
