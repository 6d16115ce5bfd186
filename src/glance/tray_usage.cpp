/*
 * Builds what the tray icon shows for the pinned profiles: a five-hour and a seven-day bar for
 * each profile, and a tooltip with one line per profile. tray_usage walks pinned_profiles in
 * settings order, turns each window into a UsageBar through shown_share and bar_color, and writes
 * each line through profile_line and window_text. For profiles in as_of it adds "as of" and "next
 * try" times through clock_time_text. shown_share is where every utilization is cleaned, so bars,
 * colours and percentages agree; tray_change compares two results to decide whether the pixmaps or
 * only the tooltip must be redrawn.
 */
#include "glance/tray_usage.h"

#include <algorithm>
#include <ctime>
#include <set>

#include "tessun/anthropic/api.h"

namespace meterlo::glance {
namespace {

using tessun::ProviderKind;

// A missing window gives the default bar: no share and grey, drawn as an empty track.
UsageBar bar_of(const std::optional<tessun::UsageWindow>& window, bool reversed) {
  if (!window) return UsageBar{};
  return UsageBar{shown_share(window->utilization, reversed), bar_color(window->utilization, reversed)};
}

std::string window_text(const GlanceTexts& texts, const std::string& name, std::optional<double> utilization,
                        const std::optional<std::string>& resets_at, bool reversed,
                        std::chrono::system_clock::time_point now) {
  // Goes through shown_share so the percent matches the bar; for example, 70 % used reads 30 %
  // when reversed.
  const auto shown = shown_share(utilization, reversed);
  // An absent or NaN utilization prints "--".
  const std::string percent = shown ? GlanceTexts::percent(*shown) : std::string("--");
  // A reset time that does not parse is treated as no reset time.
  const auto reset = resets_at ? parse_reset_time(*resets_at) : std::nullopt;
  if (!reset) return texts.text("tray.tooltipWindowNoReset", {{"window", name}, {"percent", percent}});
  return texts.reset_sentence(kTooltipResetKeys, *reset, now, {{"window", name}, {"percent", percent}});
}

std::string profile_line(const settings::Settings& settings, const settings::ProviderProfile& profile,
                         const tessun::UsageData* usage, const AccountEmails& emails, const GlanceTexts& texts,
                         std::chrono::system_clock::time_point now) {
  const std::string label = profile_label(settings, profile, emails);
  // Without usage, the line is only the label and the no-usage text.
  if (usage == nullptr) return label + ": " + texts.text("tray.tooltipNoUsage");
  const bool reversed = settings.reverse_usage_display;
  std::vector<std::string> parts;
  auto add = [&](const std::string& name, const std::optional<tessun::UsageWindow>& window) {
    parts.push_back(window_text(texts, name, window ? std::optional<double>(window->utilization) : std::nullopt,
                                window ? window->resets_at : std::nullopt, reversed, now));
  };
  // The five-hour part is added only when present, but the seven-day part always is, as "--" when
  // missing, so each line has at least one part.
  if (usage->five_hour) add(texts.text("dashboard.fiveHourAbbrev"), usage->five_hour);
  add(texts.text("dashboard.sevenDayAbbrev"), usage->seven_day);
  // Z.ai's extra windows never appear in the tooltip.
  if (shows_extra_windows(profile.kind)) {
    for (const auto& extra : usage->extra_windows) {
      if (!extra_window_shown(settings, profile.kind, extra.id)) continue;
      parts.push_back(window_text(texts, texts.extra_window_name(profile.kind, extra, true), extra.utilization,
                                  extra.resets_at, reversed, now));
    }
  }
  std::string line = label + ": ";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // Parts are joined by a spaced middle dot, with none before the first.
    if (i > 0) line += " \u00b7 ";
    line += parts[i];
  }
  return line;
}

}  // namespace

std::optional<double> shown_share(std::optional<double> utilization, bool reversed) {
  // x != x holds only for NaN, so NaN counts as no utilization.
  if (!utilization || *utilization != *utilization) return std::nullopt;  // absent or NaN
  // Clamping draws an over-limit answer such as 130 % as a full bar and a negative one as empty.
  const double used = std::clamp(*utilization, 0.0, 100.0);
  return reversed ? 100.0 - used : used;
}

BarColor bar_color(std::optional<double> utilization, bool reversed) {
  const auto shown = shown_share(utilization, reversed);
  if (!shown) return kBarGrey;
  // When reversed, the colour follows what is left: 0 or less is dark red, above 40 green, above
  // 20 yellow, otherwise light red; for example, 75 % used shows 25, which is yellow.
  if (reversed) {
    if (*shown <= 0) return kBarDarkRed;
    if (*shown > 40) return kBarGreen;
    if (*shown > 20) return kBarYellow;
    return kBarLightRed;
  }
  // For used shares, 100 or more is dark red, below 60 green, below 80 yellow, and 80 up to 100
  // light red.
  if (*shown >= 100) return kBarDarkRed;
  if (*shown < 60) return kBarGreen;
  if (*shown < 80) return kBarYellow;
  return kBarLightRed;
}

TrayChange tray_change(const std::optional<TrayUsage>& before, const std::optional<TrayUsage>& after) {
  // Usage appearing or disappearing changes both the icon and the tooltip.
  if (before.has_value() != after.has_value()) return TrayChange{true, true};
  // Both absent: nothing changes.
  if (!before) return TrayChange{};
  // The icon follows only the bars, so tooltip-only changes, such as reset times that count down
  // each minute, leave the pixmaps alone.
  return TrayChange{before->profiles != after->profiles, before->tooltip_title != after->tooltip_title ||
                                                             before->tooltip_body != after->tooltip_body};
}

bool shows_extra_windows(ProviderKind kind) {
  return kind == ProviderKind::google || kind == ProviderKind::openai || kind == ProviderKind::anthropic;
}

bool extra_window_shown(const settings::Settings& settings, ProviderKind kind, std::string_view window_id) {
  // The OpenAI and Google settings hide every extra window of their provider, whatever its id.
  if (kind == ProviderKind::openai) return !settings.openai_hide_spark_usage;
  if (kind == ProviderKind::google) return !settings.google_hide_claude_gpt_usage;
  if (kind == ProviderKind::anthropic && settings.anthropic_hide_model_windows) {
    // Anthropic hides only ids that start with the model-window prefix; its other windows, such as
    // the extra-usage pool, stay.
    return !window_id.starts_with(tessun::anthropic::kModelWindowPrefix);
  }
  return true;
}

bool periods_still_run(const tessun::UsageData& usage, std::chrono::system_clock::time_point now) {
  auto runs = [&](const std::optional<std::string>& resets_at) {
    // A window without a reset time, or with one that does not parse, counts as still running.
    if (!resets_at) return true;
    const auto reset = parse_reset_time(*resets_at);
    return !reset || *reset > now;
  };
  // A single window past its reset makes the whole answer out of date.
  if (usage.five_hour && !runs(usage.five_hour->resets_at)) return false;
  if (usage.seven_day && !runs(usage.seven_day->resets_at)) return false;
  return std::all_of(usage.extra_windows.begin(), usage.extra_windows.end(),
                     [&](const tessun::ExtraUsageWindow& extra) { return runs(extra.resets_at); });
}

bool tray_shows_usage(const settings::Settings& settings) {
  return settings.widget_visible && settings.widget_display_mode == settings::WidgetDisplayMode::taskbar;
}

std::vector<const settings::ProviderProfile*> pinned_profiles(const settings::Settings& settings) {
  // The set is used only for lookup; the output order follows provider_profiles, and unknown or
  // repeated pinned ids add nothing.
  const std::set<std::string> pinned(settings.widget_provider_ids.begin(), settings.widget_provider_ids.end());
  std::vector<const settings::ProviderProfile*> out;
  for (const auto& profile : settings.provider_profiles) {
    // Pointers into settings.provider_profiles, valid only while that vector lives and is left
    // unchanged.
    if (pinned.count(profile.id) != 0) out.push_back(&profile);
  }
  return out;
}

std::string clock_time_text(std::int64_t at_ms, std::chrono::system_clock::time_point now, bool use_24_hour_time,
                            const GlanceTexts& texts) {
  // Milliseconds are truncated to whole seconds.
  const std::time_t at = static_cast<std::time_t>(at_ms / 1000);
  const std::time_t today = std::chrono::system_clock::to_time_t(now);
  std::tm at_tm{}, today_tm{};
  // localtime_r is the reentrant form, which keeps this usable from any thread.
  localtime_r(&at, &at_tm);
  localtime_r(&today, &today_tm);
  const std::string time = texts.time_of_day(at_tm.tm_hour, at_tm.tm_min, use_24_hour_time);
  // Compares the local year and day of the year, not a 24-hour span, so a time shortly before last
  // midnight still gets its date.
  if (at_tm.tm_year == today_tm.tm_year && at_tm.tm_yday == today_tm.tm_yday) return time;
  return std::to_string(at_tm.tm_mon + 1) + "/" + std::to_string(at_tm.tm_mday) + " " + time;
}

TrayUsage tray_usage(const settings::Settings& settings, const std::map<std::string, tessun::UsageData>& latest,
                     const AccountEmails& emails, const GlanceTexts& texts, std::chrono::system_clock::time_point now,
                     const std::map<std::string, std::int64_t>& as_of,
                     const std::map<std::string, std::int64_t>& next_try) {
  TrayUsage out;
  out.tooltip_title = texts.text("app.title");
  for (const settings::ProviderProfile* profile : pinned_profiles(settings)) {
    const auto found = latest.find(profile->id);
    const tessun::UsageData* usage = found == latest.end() ? nullptr : &found->second;
    // as_of is consulted only for profiles with usage; without usage there is no "as of" time to
    // show.
    const auto stale = usage == nullptr ? as_of.end() : as_of.find(profile->id);
    TrayProfileBars bars;
    if (usage != nullptr) {
      bars.five_hour = bar_of(usage->five_hour, settings.reverse_usage_display);
      bars.seven_day = bar_of(usage->seven_day, settings.reverse_usage_display);
      // Last-known usage keeps its bar lengths, but both bars turn grey.
      if (stale != as_of.end()) bars.five_hour.color = bars.seven_day.color = kBarGrey;
    }
    // An entry is pushed for each pinned profile, with or without usage, so profiles stays
    // index-aligned with pinned_profiles.
    out.profiles.push_back(bars);
    // A newline goes only between lines, so there is none at the end.
    if (!out.tooltip_body.empty()) out.tooltip_body += '\n';
    out.tooltip_body += profile_line(settings, *profile, usage, emails, texts, now);
    if (stale != as_of.end()) {
      out.tooltip_body +=
          " \u00b7 " + texts.text("tray.tooltipAsOf",
                                  {{"time", clock_time_text(stale->second, now, settings.use_24_hour_time, texts)}});
      const auto next = next_try.find(profile->id);
      const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
      // The next try is shown only while it is still to come; a time already past is dropped.
      if (next != next_try.end() && next->second > now_ms) {
        out.tooltip_body +=
            " \u00b7 " + texts.text("tray.tooltipNextTry",
                                    {{"time", clock_time_text(next->second, now, settings.use_24_hour_time, texts)}});
      }
    }
  }
  return out;
}

}  // namespace meterlo::glance
