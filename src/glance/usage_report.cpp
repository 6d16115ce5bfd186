/*
 * Builds the usage report as one JSON string, with one entry per configured profile in the
 * settings' order. For each profile, usage_report_json() looks the profile up in every UsageFacts
 * map. It then derives "state" from whether figures exist and whether they are stale or from a
 * program that is not running, and picks "cause" from not_running, the latest failure or
 * "earlierRun". windows_of() lists the windows the profile shows. The thresholds are copied from
 * the settings as they stand, without range checks.
 */
#include "glance/usage_report.h"

#include <nlohmann/json.hpp>

#include "glance/tray_usage.h"

namespace meterlo::glance {
namespace {

using Json = nlohmann::ordered_json;

// Failure::none maps to null, so a profile without a failure gets no cause from here.
const char* cause_name(UsageResult::Failure failure) {
  switch (failure) {
    case UsageResult::Failure::none:
      return nullptr;
    case UsageResult::Failure::signed_out:
      return "signedOut";
    case UsageResult::Failure::keyring:
      return "keyring";
    case UsageResult::Failure::passing:
      return "temporary";
    case UsageResult::Failure::other:
      return "failed";
  }
  // Reached only for a value outside the enum.
  return nullptr;
}

Json text_or_null(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

Json percent_of(double utilization) {
  // NaN: the provider gave no share to go by.
  return utilization == utilization ? Json(utilization) : Json(nullptr);
}

// The windows the profile shows, as the floating widget lists them.
Json windows_of(const settings::Settings& settings, const settings::ProviderProfile& profile,
                const tessun::UsageData& usage, const GlanceTexts& texts) {
  Json windows = Json::array();
  auto add = [&](const char* id, const std::string& label, double utilization,
                 const std::optional<std::string>& resets_at) {
    windows.push_back(Json{
        {"id", id}, {"label", label}, {"percent", percent_of(utilization)}, {"resetsAt", text_or_null(resets_at)}});
  };
  if (usage.five_hour) {
    add("five_hour", texts.text("dashboard.fiveHourAbbrev"), usage.five_hour->utilization, usage.five_hour->resets_at);
  }
  if (usage.seven_day) {
    add("seven_day", texts.text("dashboard.sevenDayAbbrev"), usage.seven_day->utilization, usage.seven_day->resets_at);
  }
  // Every extra window the widget and the cards show (Z.ai's web searches
  // too), not only those the tray's compact tooltip lists.
  for (const auto& extra : usage.extra_windows) {
    // Hidden extra windows are left out. Extra windows keep the provider's id as given, without
    // the notifier's "extra-" prefix.
    if (!extra_window_shown(settings, profile.kind, extra.id)) continue;
    windows.push_back(Json{{"id", extra.id},
                           {"label", texts.extra_window_name(profile.kind, extra, true)},
                           {"percent", percent_of(extra.utilization)},
                           {"resetsAt", text_or_null(extra.resets_at)}});
  }
  return windows;
}

template <typename Map>
const typename Map::mapped_type* find_in(const Map& map, const std::string& key) {
  const auto found = map.find(key);
  return found == map.end() ? nullptr : &found->second;
}

}  // namespace

std::string usage_report_json(const settings::Settings& settings, const UsageFacts& facts, const GlanceTexts& texts,
                              bool with_times) {
  Json profiles = Json::array();
  for (const auto& profile : settings.provider_profiles) {
    const tessun::UsageData* usage = find_in(facts.latest, profile.id);
    const auto* failure = find_in(facts.failures, profile.id);
    const char* failure_cause = failure != nullptr ? cause_name(*failure) : nullptr;
    const auto* stale = find_in(facts.stale, profile.id);
    // Figures are last known when every figure is another program's (not_running), or when this
    // profile is marked stale.
    const bool last_known = usage != nullptr && (facts.not_running || (stale != nullptr && *stale));

    Json entry{{"id", profile.id},
               {"label", profile_label(settings, profile, facts.emails)},
               {"provider", std::string(tessun::json_name(profile.kind))}};
    const char* state = usage == nullptr ? "none" : last_known ? "lastKnown" : "current";
    entry["state"] = state;
    const char* cause = nullptr;
    // not_running overrides any failure. Otherwise fresh figures get no cause. Stale figures get
    // the failure if there is one, else "earlierRun". No figures and no failure give null while
    // the first answer is awaited.
    if (facts.not_running) {
      cause = "notRunning";
    } else if (usage == nullptr || last_known) {
      // Figures without a failure since are an earlier run's.
      cause = failure_cause != nullptr ? failure_cause : usage != nullptr ? "earlierRun" : nullptr;
    }
    entry["cause"] = cause != nullptr ? Json(cause) : Json(nullptr);
    const auto* received = find_in(facts.received_at, profile.id);
    // Last-known figures always keep their time, even without with_times, since it tells how old
    // they are.
    entry["receivedAt"] =
        received != nullptr && usage != nullptr && (with_times || last_known) ? Json(*received) : Json(nullptr);
    const auto* next_try = find_in(facts.next_try, profile.id);
    // When the program is not running, no request is pending, so nextTry is null.
    entry["nextTry"] = next_try != nullptr && !facts.not_running ? Json(*next_try) : Json(nullptr);
    entry["windows"] = usage != nullptr ? windows_of(settings, profile, *usage, texts) : Json::array();
    profiles.push_back(std::move(entry));
  }
  Json thresholds = Json::array();
  for (const auto threshold : settings.usage_notification_thresholds) thresholds.push_back(threshold);
  Json document{{"version", 1}, {"thresholds", std::move(thresholds)}, {"profiles", std::move(profiles)}};
  // Compact output on one line; invalid UTF-8 is replaced rather than throwing.
  return document.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace meterlo::glance
