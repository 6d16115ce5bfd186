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

bool same_period(const std::string& stored, const std::optional<std::string>& now_text) {
  const std::string current = now_text.value_or(std::string());
  if (stored == current) return true;
  if (stored.empty() || current.empty()) return false;
  const auto before = parse_reset_time(stored);
  const auto after = parse_reset_time(current);
  if (!before || !after) return false;
  const auto apart = *after > *before ? *after - *before : *before - *after;
  return apart <= kSamePeriod;
}

std::string used_text(double utilization) {
  return GlanceTexts::percent(std::clamp(utilization, 0.0, 100.0));
}

}  // namespace

UsageNotifier::UsageNotifier(std::filesystem::path file) : file_(std::move(file)) {
  load();
}

std::vector<Notice> UsageNotifier::observe(const settings::Settings& settings, const std::string& profile_id,
                                           const tessun::UsageData& usage, const GlanceTexts& texts,
                                           std::chrono::system_clock::time_point now) {
  std::vector<Notice> notices;
  if (!settings.usage_notifications_enabled) return notices;
  const auto profile = std::find_if(settings.provider_profiles.begin(), settings.provider_profiles.end(),
                                    [&](const settings::ProviderProfile& p) { return p.id == profile_id; });
  if (profile == settings.provider_profiles.end()) return notices;
  const std::string label = profile_label(*profile);
  if (usage.five_hour) {
    window(settings, label, profile_id, "five-hour", texts.text("notifications.window.fiveHour"),
           usage.five_hour->utilization, usage.five_hour->resets_at, texts, now, notices);
  }
  if (usage.seven_day) {
    window(settings, label, profile_id, "seven-day", texts.text("notifications.window.sevenDay"),
           usage.seven_day->utilization, usage.seven_day->resets_at, texts, now, notices);
  }
  for (const auto& extra : usage.extra_windows) {
    window(settings, label, profile_id, "extra-" + extra.id, extra.label, extra.utilization, extra.resets_at, texts,
           now, notices);
  }
  if (changed_) save();
  return notices;
}

void UsageNotifier::window(const settings::Settings& settings, const std::string& profile_label,
                           const std::string& profile_id, const std::string& window_id, const std::string& window_name,
                           double utilization, const std::optional<std::string>& resets_at, const GlanceTexts& texts,
                           std::chrono::system_clock::time_point now, std::vector<Notice>& notices) {
  if (utilization != utilization) return;  // NaN: no usage to speak of
  const auto& thresholds = settings.usage_notification_thresholds;
  std::uint64_t top = 0;
  std::uint64_t reached = 0;
  for (const std::uint64_t threshold : thresholds) {
    if (threshold < 1 || threshold > 100) continue;
    top = std::max(top, threshold);
    if (utilization >= static_cast<double>(threshold)) reached = std::max(reached, threshold);
  }
  if (top == 0) return;

  auto& windows = periods_[profile_id];
  auto found = windows.find(window_id);
  if (found != windows.end() && !same_period(found->second.resets_at, resets_at)) {
    // A new period: a window that had run up to the top can be used again.
    if (found->second.notified >= top && utilization < static_cast<double>(top)) {
      notices.push_back(
          Notice{texts.text("notifications.resetTitle", {{"profile", profile_label}, {"window", window_name}}),
                 texts.text("notifications.resetBody", {{"percent", used_text(utilization)}})});
    }
    found->second = Period{resets_at.value_or(std::string()), 0};
    changed_ = true;
  }
  if (found == windows.end()) {
    found = windows.emplace(window_id, Period{resets_at.value_or(std::string()), 0}).first;
    changed_ = true;
  }
  // The period keeps the reset time it was first seen with: the file is
  // not written again for a reset time that only moved by a second.
  Period& period = found->second;
  if (reached > period.notified) {
    period.notified = reached;
    changed_ = true;
    const auto reset = resets_at ? parse_reset_time(*resets_at) : std::nullopt;
    notices.push_back(Notice{
        texts.text("notifications.thresholdTitle",
                   {{"profile", profile_label}, {"window", window_name}, {"percent", used_text(utilization)}}),
        reset ? texts.text("notifications.thresholdBody", {{"time", texts.remaining(*reset, now)}}) : std::string()});
  }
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
  if (changed_) save();
}

void UsageNotifier::load() {
  std::ifstream in(file_, std::ios::binary);
  if (!in) return;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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
    periods_[profile->get<std::string>()][window->get<std::string>()] =
        Period{resets_at->get<std::string>(), notified->get<std::uint64_t>()};
  }
}

void UsageNotifier::save() {
  changed_ = false;
  nlohmann::ordered_json windows = nlohmann::ordered_json::array();
  for (const auto& [profile, entries] : periods_) {
    for (const auto& [window, period] : entries) {
      windows.push_back(nlohmann::ordered_json{
          {"profile", profile}, {"window", window}, {"resetsAt", period.resets_at}, {"notified", period.notified}});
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
