// Which desktop notifications a usage answer calls for: one when a window's
// usage reaches one of the user's thresholds (each threshold at most once
// per window period), and one when a window that reached the highest
// threshold has reset and can be used again.
//
// A window's period is told by its reset time. Providers that count the
// reset from the moment of the request move it by a second or so from poll
// to poll, so reset times within kSamePeriod of each other are one period.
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
#include <string>
#include <vector>

#include "glance/glance_texts.h"
#include "settings/settings.h"
#include "tessun/usage.h"

namespace meterlo::glance {

inline constexpr std::chrono::minutes kSamePeriod{15};
inline constexpr const char* kNotifiedFileName = "usage-notifications.json";

struct Notice {
  std::string title;
  std::string body;
  bool operator==(const Notice&) const = default;
};

class UsageNotifier {
 public:
  // `file`: where the notified periods are kept; read now.
  explicit UsageNotifier(std::filesystem::path file);

  // The notices one successful usage answer of `profile_id` calls for, in
  // the order of its windows (five-hour, seven-day, extra windows). Nothing
  // when notifications are off or the profile is not configured.
  std::vector<Notice> observe(const settings::Settings& settings, const std::string& profile_id,
                              const tessun::UsageData& usage, const GlanceTexts& texts,
                              std::chrono::system_clock::time_point now);

  // Forgets the windows of profiles that are no longer configured.
  void keep_only(const settings::Settings& settings);

 private:
  struct Period {
    std::string resets_at;       // as the provider wrote it; empty: no reset time
    std::uint64_t notified = 0;  // the highest threshold notified in it; 0: none
  };

  void window(const settings::Settings& settings, const std::string& profile_label, const std::string& profile_id,
              const std::string& window_id, const std::string& window_name, double utilization,
              const std::optional<std::string>& resets_at, const GlanceTexts& texts,
              std::chrono::system_clock::time_point now, std::vector<Notice>& notices);
  void load();
  void save();

  std::filesystem::path file_;
  // By profile id, then window id ("five-hour", "seven-day", "extra-" + id).
  std::map<std::string, std::map<std::string, Period>> periods_;
  bool changed_ = false;
};

}  // namespace meterlo::glance
