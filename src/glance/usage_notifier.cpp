/*
 * Decides which desktop notices each usage answer calls for and remembers, per profile and window,
 * what was shown, so a restart does not repeat a notice. observe() finds the profile and runs
 * window() for each window it shows. window() matches the answer to the stored Period, starts a
 * new period when the reset time moves, and queues notices it marks as on their way. Each
 * DueNotice must come back through delivered(), which clears that mark and, only when the notice
 * was shown, raises the notified threshold and saves. load() runs once from the constructor;
 * save() rewrites the whole file and clears changed_.
 */
#include "glance/usage_notifier.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>

#include "glance/tray_usage.h"
#include "logger_setup/log.h"
#include "meterlo/write_atomic.h"

namespace meterlo::glance {
namespace {

// Two reset times are one period when the strings match, or when both parse and lie within
// kSamePeriod of each other. For example, 10:00:00 and 10:00:01 are one period, while 10:00 and
// 15:00 are two. A differing time that does not parse counts as a new period.
bool same_period(const std::string& stored, const std::string& current) {
  if (stored == current) return true;
  const auto before = parse_reset_time(stored);
  const auto after = parse_reset_time(current);
  if (!before || !after) return false;
  // The answer's reset time may be earlier or later than the stored one, so the gap is taken in
  // whichever order keeps it positive.
  const auto apart = *after > *before ? *after - *before : *before - *after;
  return apart <= kSamePeriod;
}

std::string used_text(double utilization) {
  // The provider's share is unclamped, so a value such as 104 reads as 100 in the notice.
  return GlanceTexts::percent(std::clamp(utilization, 0.0, 100.0));
}

std::int64_t epoch_ms(std::chrono::system_clock::time_point at) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
}

// How stale the file's "seen" time of a period may get before it is written
// again: well inside kResetSeenWithin, and no write at every poll.
constexpr std::int64_t kSeenSaveStep = std::chrono::milliseconds(std::chrono::minutes(15)).count();

}  // namespace

// periods_ holds the file's contents before the first observe(); they also use up period numbers.
UsageNotifier::UsageNotifier(std::filesystem::path file) : file_(std::move(file)) {
  load();
}

std::vector<DueNotice> UsageNotifier::observe(const settings::Settings& settings, const std::string& profile_id,
                                              const tessun::UsageData& usage, const GlanceTexts& texts,
                                              std::chrono::system_clock::time_point now, const AccountEmails& emails) {
  std::vector<DueNotice> notices;
  // While notifications are off, periods are not touched either, so nothing counts as seen or
  // notified.
  if (!settings.usage_notifications_enabled) return notices;
  const auto profile = std::find_if(settings.provider_profiles.begin(), settings.provider_profiles.end(),
                                    [&](const settings::ProviderProfile& p) { return p.id == profile_id; });
  if (profile == settings.provider_profiles.end()) return notices;
  const std::string label = profile_label(settings, *profile, emails);
  if (usage.five_hour) {
    window(settings, label, profile_id, "five-hour", texts.text("notifications.window.fiveHour"),
           usage.five_hour->utilization, usage.five_hour->resets_at, texts, now, notices);
  }
  if (usage.seven_day) {
    window(settings, label, profile_id, "seven-day", texts.text("notifications.window.sevenDay"),
           usage.seven_day->utilization, usage.seven_day->resets_at, texts, now, notices);
  }
  // A hidden extra window gets no period. The "extra-" prefix keeps its key apart from "five-hour"
  // and "seven-day".
  for (const auto& extra : usage.extra_windows) {
    if (extra_window_shown(settings, profile->kind, extra.id)) {
      window(settings, label, profile_id, "extra-" + extra.id, texts.extra_window_name(profile->kind, extra, false),
             extra.utilization, extra.resets_at, texts, now, notices);
    }
  }
  // One write covers every window changed by this answer.
  if (changed_) save();
  return notices;
}

UsageNotifier::Period UsageNotifier::new_period(const std::optional<std::string>& resets_at, std::int64_t now_ms) {
  Period period;
  period.resets_at = resets_at.value_or(std::string());
  period.seen_ms = now_ms;
  // The numbers are not kept in the file. They let delivered() tell a notice of a replaced period
  // from one of the current period.
  period.number = next_number_++;
  return period;
}

void UsageNotifier::window(const settings::Settings& settings, const std::string& profile_label,
                           const std::string& profile_id, const std::string& window_id, const std::string& window_name,
                           double utilization, const std::optional<std::string>& resets_at, const GlanceTexts& texts,
                           std::chrono::system_clock::time_point now, std::vector<DueNotice>& notices) {
  if (utilization != utilization) return;  // NaN: no usage to speak of
  const auto& thresholds = settings.usage_notification_thresholds;
  std::uint64_t top = 0;
  std::uint64_t lowest = 0;
  std::uint64_t reached = 0;
  // Thresholds outside 1..100 are skipped. With {80, 95} and usage 90, top is 95, lowest is 80 and
  // reached is 80.
  for (const std::uint64_t threshold : thresholds) {
    if (threshold < 1 || threshold > 100) continue;
    top = std::max(top, threshold);
    lowest = lowest == 0 ? threshold : std::min(lowest, threshold);
    if (utilization >= static_cast<double>(threshold)) reached = std::max(reached, threshold);
  }
  // Without a usable threshold, no period is created and nothing is queued.
  if (top == 0) return;
  const std::int64_t now_ms = epoch_ms(now);

  auto& windows = periods_[profile_id];
  auto found = windows.find(window_id);
  if (found == windows.end()) {
    // On a window's first answer nothing is notified yet, so usage already past a threshold
    // notifies now. reset_due stays false, so no reset notice is given.
    found = windows.emplace(window_id, new_period(resets_at, now_ms)).first;
    changed_ = true;
  } else {
    Period& period = found->second;
    const bool below_lowest = utilization < static_cast<double>(lowest);
    bool starts_anew = false;
    if (period.resets_at.empty()) {
      // No reset time known: the usage falling back below the lowest
      // threshold is the only sign of a new period.
      starts_anew = below_lowest && period.notified > 0;
    } else if (resets_at) {
      // This is reached only when the answer carries a reset time; an answer without one stays in
      // the stored period.
      starts_anew = !same_period(period.resets_at, *resets_at);
    }
    if (starts_anew) {
      // A window that had run up to the top can be used again, if the old
      // period was seen lately enough to call this reset news.
      const bool seen_lately = period.seen_ms != 0 && now_ms - period.seen_ms <=
                                                          std::chrono::milliseconds(kResetSeenWithin).count();
      // Example with {80, 95}: the old period notified 95 and was last seen 20 minutes ago, and
      // the answer shows 3%, so a reset notice is due. An old period last seen two days ago, or
      // with seen_ms 0 from a file without "seenAt", stays quiet.
      const bool usable_again = period.notified >= top && utilization < static_cast<double>(top) && seen_lately;
      // Replacing the whole Period also drops notified, sending and reset_sending. Notices still
      // in flight for the old period then fail delivered()'s number check.
      period = new_period(resets_at, now_ms);
      period.reset_due = usable_again;
      changed_ = true;
    } else {
      // The period keeps the reset time it was first seen with: the file
      // is not written again for a reset time that only moved by a second.
      if (period.resets_at.empty() && resets_at) {
        period.resets_at = *resets_at;
        changed_ = true;
      }
      period.seen_ms = now_ms;
      // A save is asked for only once the file's copy lags by kSeenSaveStep. If it was saved at
      // 10:00, answers at 10:05 and 10:14 ask for none, and 10:15 does.
      if (period.seen_ms - period.saved_seen_ms >= kSeenSaveStep) changed_ = true;
    }
  }

  Period& period = found->second;
  if (period.reset_due && utilization >= static_cast<double>(top)) period.reset_due = false;  // moot by now
  // reset_sending keeps one reset notice in flight. Its threshold 0 tells delivered() that it is
  // the reset kind.
  if (period.reset_due && !period.reset_sending) {
    period.reset_sending = true;
    notices.push_back(DueNotice{
        Notice{texts.text("notifications.resetTitle", {{"profile", profile_label}, {"window", window_name}}),
               texts.text("notifications.resetBody", {{"percent", used_text(utilization)}})},
        profile_id, window_id, period.number, 0});
  }
  // Only the highest reached threshold is sent. Against {80, 95}, usage 97 with nothing notified
  // gives one notice for 95, not one for 80 as well. A notice on its way blocks a repeat of the
  // same or a lower threshold until delivered() clears it.
  if (reached > period.notified && reached > period.sending) {
    period.sending = reached;
    // The body names the reset time only when the answer has one that parses; otherwise it is
    // empty.
    const auto reset = resets_at ? parse_reset_time(*resets_at) : std::nullopt;
    notices.push_back(DueNotice{
        Notice{texts.text("notifications.thresholdTitle",
                          {{"profile", profile_label}, {"window", window_name}, {"percent", used_text(utilization)}}),
               reset ? texts.reset_sentence(kNotificationResetKeys, *reset, now) : std::string()},
        profile_id, window_id, period.number, reached});
  }
}

void UsageNotifier::delivered(const DueNotice& notice, bool shown) {
  const auto profile = periods_.find(notice.profile_id);
  if (profile == periods_.end()) return;
  const auto found = profile->second.find(notice.window_id);
  // A notice whose profile was forgotten, or whose period was replaced since, changes nothing.
  if (found == profile->second.end() || found->second.number != notice.period) return;  // a later period by now
  Period& period = found->second;
  if (notice.threshold == 0) {
    period.reset_sending = false;
    // A reset notice that was not shown keeps reset_due, so the next answer queues it again.
    if (shown) period.reset_due = false;
    return;
  }
  // A higher threshold queued since this notice keeps its own in-flight mark.
  if (period.sending == notice.threshold) period.sending = 0;
  // notified only rises, and is written at once, so a restart right after does not repeat the
  // notice.
  if (shown && notice.threshold > period.notified) {
    period.notified = notice.threshold;
    save();
  }
}

void UsageNotifier::forget(const std::string& profile_id) {
  // The file is rewritten only when the profile had periods.
  if (periods_.erase(profile_id) != 0) save();
}

void UsageNotifier::keep_only(const settings::Settings& settings) {
  for (auto it = periods_.begin(); it != periods_.end();) {
    const bool configured = std::any_of(settings.provider_profiles.begin(), settings.provider_profiles.end(),
                                        [&](const settings::ProviderProfile& p) { return p.id == it->first; });
    if (configured) {
      ++it;
    } else {
      it = periods_.erase(it);
      changed_ = true;
    }
  }
  // This also writes changes that observe() left unsaved.
  if (changed_) save();
}

void UsageNotifier::load() {
  std::ifstream in(file_, std::ios::binary);
  // A missing file leaves periods_ empty without a warning.
  if (!in) return;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Parsing with exceptions off yields a discarded value on bad JSON, which the object check below
  // rejects.
  const auto document = nlohmann::json::parse(text, nullptr, false);
  const auto windows = document.is_object() ? document.find("windows") : document.end();
  if (!document.is_object() || windows == document.end() || !windows->is_array()) {
    METERLO_LOG_WARN("UsageNotifier::load", "Notified usage periods are unreadable; starting without(path: {})",
                     file_.string());
    return;
  }
  for (const auto& entry : *windows) {
    if (!entry.is_object()) continue;
    const auto profile = entry.find("profile");
    const auto window = entry.find("window");
    const auto resets_at = entry.find("resetsAt");
    const auto notified = entry.find("notified");
    if (profile == entry.end() || !profile->is_string() || window == entry.end() || !window->is_string() ||
        resets_at == entry.end() || !resets_at->is_string() || notified == entry.end() ||
        !notified->is_number_unsigned()) {
      continue;
    }
    Period period;
    period.resets_at = resets_at->get<std::string>();
    period.notified = notified->get<std::uint64_t>();
    // Written since the program tells old resets from new ones; a period
    // without it counts as not seen lately.
    if (const auto seen = entry.find("seenAt"); seen != entry.end() && seen->is_number_integer()) {
      period.seen_ms = seen->get<std::int64_t>();
    }
    // Matching the file's value means the first answer does not rewrite the file for seenAt alone.
    period.saved_seen_ms = period.seen_ms;
    period.number = next_number_++;
    // A later entry for the same profile and window replaces an earlier one.
    periods_[profile->get<std::string>()][window->get<std::string>()] = period;
  }
}

void UsageNotifier::save() {
  // changed_ is cleared before the write, so a failed write is logged but not retried until the
  // next change.
  changed_ = false;
  nlohmann::ordered_json windows = nlohmann::ordered_json::array();
  for (auto& [profile, entries] : periods_) {
    for (auto& [window, period] : entries) {
      windows.push_back(nlohmann::ordered_json{{"profile", profile},
                                               {"window", window},
                                               {"resetsAt", period.resets_at},
                                               {"notified", period.notified},
                                               {"seenAt", period.seen_ms}});
      period.saved_seen_ms = period.seen_ms;
    }
  }
  const nlohmann::ordered_json document{{"windows", std::move(windows)}};
  if (auto written =
          meterlo::write_atomic(file_, document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
      !written) {
    METERLO_LOG_WARN("UsageNotifier::save", "Failed to keep the notified usage periods(path: {}, error: {})",
                     file_.string(), written.error());
  }
}

}  // namespace meterlo::glance
