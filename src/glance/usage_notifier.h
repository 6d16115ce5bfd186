// Which desktop notifications a usage answer calls for: one when a window's
// usage reaches one of the user's thresholds (each threshold at most once
// per window period), and one when a window that reached the highest
// threshold has reset and can be used again.
//
// A window's period is told by its reset time. Providers that count the
// reset from the moment of the request move it by a second or so from poll
// to poll, so reset times within kSamePeriod of each other are one period.
// An answer without a reset time belongs to the window's last known period;
// a window that never had one starts a new period when its usage falls
// below the lowest threshold.
//
// A notice counts as given only once the desktop has shown it
// (delivered(..., true)): one the desktop could not show is due again at
// the profile's next answer, one try per answer, while one that is still
// on its way is not asked for twice. "Has reset" comes only for a reset
// seen happen: the window's old period had an answer within
// kResetSeenWithin, so a reset found after days off (a restart, or
// notifications switched back on) stays quiet.
//
// What was notified for which period is kept in a small file beside the
// settings ("usage-notifications.json", replaced whole on each change), so
// a restart does not repeat a notification; a missing or unreadable file
// means nothing was notified.
//
// One thread (the shell's GTK thread).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "glance/glance_texts.h"
#include "glance/profile_label.h"
#include "settings/settings.h"
#include "tessun/usage.h"

namespace meterlo::glance {

inline constexpr std::chrono::minutes kSamePeriod{15};
inline constexpr std::chrono::hours kResetSeenWithin{1};
inline constexpr const char* kNotifiedFileName = "usage-notifications.json";

struct Notice {
  std::string title;
  std::string body;
  bool operator==(const Notice&) const = default;
};

// A notice with what it stands for, to be handed back to delivered().
struct DueNotice {
  Notice notice;
  std::string profile_id;
  std::string window_id;
  std::uint64_t period = 0;     // the period's number in this process
  std::uint64_t threshold = 0;  // 0: the window has reset
};

class UsageNotifier {
 public:
  // `file`: where the notified periods are kept; read now.
  explicit UsageNotifier(std::filesystem::path file);

  // The notices one successful usage answer of `profile_id` calls for, in
  // the order of its windows (five-hour, seven-day, extra windows). Nothing
  // when notifications are off or the profile is not configured, and
  // nothing for a window the user hides. `emails`: the accounts' e-mails
  // that came with the usage, for the profile's name.
  std::vector<DueNotice> observe(const settings::Settings& settings, const std::string& profile_id,
                                 const tessun::UsageData& usage, const GlanceTexts& texts,
                                 std::chrono::system_clock::time_point now, const AccountEmails& emails = {});

  // The outcome of showing a notice observe() gave: `shown` records it; a
  // notice that could not be shown is due again at the next answer.
  void delivered(const DueNotice& notice, bool shown);

  // Forgets what was notified of the profile (a sign-in, a sign-out or a
  // restore: the next answer may be of another account).
  void forget(const std::string& profile_id);

  // Forgets the windows of profiles that are no longer configured.
  void keep_only(const settings::Settings& settings);

 private:
  struct Period {
    std::string resets_at;       // as the provider wrote it; empty: none known
    std::uint64_t notified = 0;  // the highest threshold shown in it; 0: none
    std::int64_t seen_ms = 0;    // the last answer in it (ms since the epoch); 0: unknown
    // Not kept in the file:
    std::int64_t saved_seen_ms = 0;  // seen_ms as the file has it
    std::uint64_t number = 0;        // tells a notice's period from a later one
    std::uint64_t sending = 0;       // a threshold notice on its way
    bool reset_due = false;          // "has reset" is yet to be shown
    bool reset_sending = false;      // ... and is on its way
  };

  void window(const settings::Settings& settings, const std::string& profile_label, const std::string& profile_id,
              const std::string& window_id, const std::string& window_name, double utilization,
              const std::optional<std::string>& resets_at, const GlanceTexts& texts,
              std::chrono::system_clock::time_point now, std::vector<DueNotice>& notices);
  Period new_period(const std::optional<std::string>& resets_at, std::int64_t now_ms);
  void load();
  void save();

  std::filesystem::path file_;
  // By profile id, then window id ("five-hour", "seven-day", "extra-" + id).
  std::map<std::string, std::map<std::string, Period>> periods_;
  std::uint64_t next_number_ = 1;
  bool changed_ = false;
};

}  // namespace meterlo::glance
