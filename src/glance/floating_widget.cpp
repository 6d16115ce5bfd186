/*
 * Builds the floating widget's view as plain values from the settings, each profile's known usage
 * and the texts, then writes that view as JSON. take_usage_result folds each incoming usage result
 * into a WidgetUsage map keyed by profile id, and widget_usage_of seeds an entry from what the
 * program kept earlier. floating_widget_view walks the pinned profiles and looks each one up in
 * that map. It builds each profile's lines through widget_rows and make_row, then adds the box's
 * look. The map therefore has to be filled before a view is built, and floating_widget_json only
 * reads the finished view.
 */
#include "glance/floating_widget.h"

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

namespace meterlo::glance {
namespace {

using tessun::ProviderKind;

// The bar's share and colour both take `reversed`. With no shown share the percentage reads "--",
// while the time to the reset is worked out on its own, so a line can show "--" beside a real
// remaining time.
WidgetRow make_row(std::string id, std::string label, std::optional<double> utilization,
                   const std::optional<std::string>& resets_at, bool reversed, const GlanceTexts& texts,
                   std::chrono::system_clock::time_point now) {
  WidgetRow row;
  row.id = std::move(id);
  row.label = std::move(label);
  row.shown = shown_share(utilization, reversed);
  row.color = bar_color(utilization, reversed);
  row.percent_text = row.shown ? GlanceTexts::percent(*row.shown) : std::string("--");
  row.remaining_text = widget_remaining_text(resets_at, texts, now);
  return row;
}

// The highest utilization among the windows of `usage`.
double most_used(const tessun::UsageData& usage) {
  // Starts at 0 and skips non-finite values, so usage with no windows, or only NaN ones, gives 0.
  // For example, five-hour 42, seven-day NaN and one extra at 77 give 77.
  double most = 0;
  auto take = [&](double utilization) {
    if (std::isfinite(utilization)) most = std::max(most, utilization);
  };
  if (usage.five_hour) take(usage.five_hour->utilization);
  if (usage.seven_day) take(usage.seven_day->utilization);
  for (const auto& extra : usage.extra_windows) take(extra.utilization);
  return most;
}

// Strips only trailing ASCII whitespace; multibyte spaces stay.
std::string trim_end(std::string text) {
  while (!text.empty() && g_ascii_isspace(text.back())) text.pop_back();
  return text;
}

}  // namespace

bool take_usage_result(WidgetUsage& usage, const UsageResult& result) {
  using Kind = UsageResult::Kind;
  const auto found = usage.find(result.profile_id);
  // `after` starts as a copy of the stored entry (or the empty default), so any case that changes
  // nothing leaves before == after and the call reports no change.
  const WidgetProfileUsage before = found == usage.end() ? WidgetProfileUsage{} : found->second;
  WidgetProfileUsage after = before;
  switch (result.kind) {
    case Kind::answered:
      // An answer that carries no usage keeps whatever was shown.
      if (result.usage) after = WidgetProfileUsage{result.usage, false};
      break;
    case Kind::recorded:
      // Stands only until the profile's first answer of this run.
      if (found == usage.end() && result.usage) after = WidgetProfileUsage{result.usage, true};
      break;
    case Kind::forgotten:
      after = WidgetProfileUsage{};
      break;
    case Kind::failed:
      switch (result.failure) {
        case UsageResult::Failure::signed_out:
          after = WidgetProfileUsage{};
          break;
        case UsageResult::Failure::passing:
          // Dims only when there is usage to dim; an empty profile stays empty.
          if (after.usage) after.last_known = true;
          break;
        case UsageResult::Failure::none:
        case UsageResult::Failure::keyring:
        case UsageResult::Failure::other:
          break;
      }
      break;
  }
  // An entry equal to the default is erased rather than stored, so the map holds only profiles
  // with something to show. Forgetting an absent profile also reports no change this way.
  if (after == WidgetProfileUsage{}) {
    usage.erase(result.profile_id);
  } else {
    usage[result.profile_id] = after;
  }
  return after != before;
}

WidgetProfileUsage widget_usage_of(const LastUsage& last) {
  // Signed out shows empty bars. Recorded usage or a passing failure dims the kept usage; any
  // other failure shows it plainly.
  const bool passing = last.last_failure && *last.last_failure == UsageResult::Failure::passing;
  const bool signed_out = last.last_failure && *last.last_failure == UsageResult::Failure::signed_out;
  if (signed_out) return WidgetProfileUsage{};
  return WidgetProfileUsage{last.usage, last.recorded || passing};
}

std::string widget_remaining_text(const std::optional<std::string>& resets_at, const GlanceTexts& texts,
                                  std::chrono::system_clock::time_point now) {
  if (!resets_at) return "--";
  const auto reset = parse_reset_time(*resets_at);
  if (!reset) return "--";
  return texts.remaining(*reset, now);
}

std::vector<WidgetRow> widget_rows(const settings::Settings& settings, ProviderKind kind,
                                   const tessun::UsageData* usage, const GlanceTexts& texts,
                                   std::chrono::system_clock::time_point now) {
  const bool reversed = settings.reverse_usage_display;
  std::vector<WidgetRow> rows;
  // A missing window gives no utilization and no reset time, so its line reads "--" twice.
  auto window_row = [&](std::string id, std::string_view label_key, const std::optional<tessun::UsageWindow>& window) {
    rows.push_back(make_row(std::move(id), texts.text(label_key),
                            window ? std::optional<double>(window->utilization) : std::nullopt,
                            window ? window->resets_at : std::nullopt, reversed, texts, now));
  };
  // Without usage this returns two empty lines, five-hour and seven-day, and never reaches the
  // extra windows.
  if (usage == nullptr || usage->five_hour) {
    window_row("five-hour", "dashboard.fiveHourAbbrev", usage ? usage->five_hour : std::nullopt);
  }
  window_row("seven-day", "dashboard.sevenDayAbbrev", usage ? usage->seven_day : std::nullopt);
  if (usage == nullptr) return rows;
  for (const auto& extra : usage->extra_windows) {
    if (!extra_window_shown(settings, kind, extra.id)) continue;
    rows.push_back(make_row("extra-" + extra.id, texts.extra_window_name(kind, extra, true), extra.utilization,
                            extra.resets_at, reversed, texts, now));
  }
  return rows;
}

FloatingWidgetView floating_widget_view(const FloatingWidgetInput& input) {
  const settings::Settings& s = input.settings;
  FloatingWidgetView view;
  view.show_remaining_time = input.show_remaining_time;
  // NaN or infinite opacity falls back to 0.9; other values are clamped, so 1.4 becomes 1.0.
  view.opacity = std::isfinite(s.widget_opacity) ? std::clamp(s.widget_opacity, 0.0, 1.0) : 0.9;
  view.min_width = floating_min_width(s.widget_usage_bar_width_percent);
  view.dark = input.dark;
  view.update_border = input.update_available;
  view.language = s.language;
  for (const settings::ProviderProfile* profile : pinned_profiles(s)) {
    const auto found = input.usage.find(profile->id);
    const WidgetProfileUsage* known = found == input.usage.end() ? nullptr : &found->second;
    // Null when the profile has no entry or its entry holds no usage. Its lines are then empty, it
    // is not dimmed, and most_used stays unset.
    const tessun::UsageData* usage = known != nullptr && known->usage ? &*known->usage : nullptr;
    WidgetProfile shown;
    shown.id = profile->id;
    shown.kind = profile->kind;
    shown.name = profile_label(s, *profile, input.emails);
    shown.dimmed = usage != nullptr && known->last_known;
    shown.rows = widget_rows(s, profile->kind, usage, input.texts, input.now);
    if (usage != nullptr) shown.most_used = most_used(*usage);
    view.profiles.push_back(std::move(shown));
  }
  if (view.profiles.empty()) view.empty_text = input.texts.text("widget.emptyHint");
  // With n profiles this adds n - 1 texts, for 1 through n - 1 folded away; 0 or 1 profile adds
  // none, since at least one profile stays shown.
  for (std::size_t folded = 1; folded < view.profiles.size(); ++folded) {
    view.more_texts.push_back(input.texts.text("widget.moreProfiles", {{"number", std::to_string(folded)}}));
  }
  return view;
}

bool floating_widget_shown(const settings::Settings& settings, bool tray_host_present) {
  if (!settings.widget_visible) return false;
  // With the widget on, the floating mode always shows it; any other mode shows it only while no
  // tray host is present.
  return settings.widget_display_mode == settings::WidgetDisplayMode::floating || !tray_host_present;
}

bool widget_dark(settings::ColorMode mode, bool desktop_dark) {
  switch (mode) {
    case settings::ColorMode::light:
      return false;
    case settings::ColorMode::dark:
      return true;
    case settings::ColorMode::system:
      return desktop_dark;
  }
  // Reached only for a value outside the three named modes.
  return false;
}

int floating_min_width(std::uint64_t bar_width_percent) {
  // Capped at 100. At 60 %: 230 - 96 × 40 / 100 = 191.6, rounded to 192; at 0 %: 134.
  const double percent = static_cast<double>(std::min<std::uint64_t>(bar_width_percent, 100));
  return static_cast<int>(std::lround(kWidgetBaseWidth - kWidgetFullBar * (100.0 - percent) / 100.0));
}

std::vector<std::string> shortened_labels(std::string_view label) {
  std::size_t digits = label.size();
  while (digits > 0 && g_ascii_isdigit(label[digits - 1])) --digits;
  if (digits == label.size()) return {};
  const std::string number(label.substr(digits));
  const std::string head = trim_end(std::string(label.substr(0, digits)));
  // A head that is not valid UTF-8 gets no forms, since cutting it by characters needs valid text.
  if (!g_utf8_validate(head.data(), static_cast<gssize>(head.size()), nullptr)) return {};
  const long characters = g_utf8_strlen(head.data(), static_cast<gssize>(head.size()));
  std::vector<std::string> forms;
  // Cuts the head to each length from one character short down to 1, trimming any space before the
  // ellipsis: "Ab cd5" at length 3 gives "Ab…5".
  for (long length = characters - 1; length >= 1; --length) {
    const char* end = g_utf8_offset_to_pointer(head.data(), length);
    forms.push_back(trim_end(std::string(head.data(), end)) + "\u2026" + number);
  }
  return forms;
}

std::string floating_widget_json(const FloatingWidgetView& view) {
  nlohmann::ordered_json profiles = nlohmann::ordered_json::array();
  for (const auto& profile : view.profiles) {
    nlohmann::ordered_json rows = nlohmann::ordered_json::array();
    for (const auto& row : profile.rows) {
      // A missing share becomes JSON null. The colour, more_texts, language and most_used are not
      // written.
      rows.push_back({{"id", row.id},
                      {"label", row.label},
                      {"shown", row.shown ? nlohmann::ordered_json(*row.shown) : nlohmann::ordered_json()},
                      {"percent", row.percent_text},
                      {"remaining", row.remaining_text}});
    }
    profiles.push_back({{"id", profile.id},
                        {"provider", std::string(tessun::json_name(profile.kind))},
                        {"name", profile.name},
                        {"dimmed", profile.dimmed},
                        {"rows", std::move(rows)}});
  }
  nlohmann::ordered_json out = {{"profiles", std::move(profiles)},
                                {"emptyText", view.empty_text},
                                {"showRemainingTime", view.show_remaining_time},
                                {"opacity", view.opacity},
                                {"minWidth", view.min_width},
                                {"dark", view.dark},
                                {"updateBorder", view.update_border}};
  // Names come from the providers' answers: a broken byte must not throw.
  return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace meterlo::glance
