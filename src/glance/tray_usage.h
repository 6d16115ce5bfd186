// What the tray icon shows in the widget's "taskbar" mode, which on Linux
// puts the pinned profiles' usage into the tray icon itself: two bars per
// profile (five-hour above seven-day) in the widget's colours, and a
// tooltip with each window's percentage and the time to its reset, written
// as the widget writes them.
//
// Pure functions of the settings and the latest usage; any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "glance/glance_texts.h"
#include "glance/profile_label.h"
#include "settings/settings.h"
#include "tessun/usage.h"

namespace meterlo::glance {

struct BarColor {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  bool operator==(const BarColor&) const = default;
};

// The widget's bar colours.
inline constexpr BarColor kBarGrey{0x4B, 0x55, 0x63};
inline constexpr BarColor kBarGreen{0x22, 0xC5, 0x5E};
inline constexpr BarColor kBarYellow{0xEA, 0xB3, 0x08};
inline constexpr BarColor kBarLightRed{0xEF, 0x44, 0x44};
inline constexpr BarColor kBarDarkRed{0xDC, 0x26, 0x26};

// The share a bar shows: percent used clamped to 0..100, or what is left
// when `reversed`; nullopt without a utilization.
std::optional<double> shown_share(std::optional<double> utilization, bool reversed);
// The bar's colour, as the pages choose it (60, 80 and 100 % used).
BarColor bar_color(std::optional<double> utilization, bool reversed);

struct UsageBar {
  std::optional<double> shown;  // 0..100; nullopt: the empty track
  BarColor color = kBarGrey;
  bool operator==(const UsageBar&) const = default;
};

struct TrayProfileBars {
  UsageBar five_hour;
  UsageBar seven_day;
  bool operator==(const TrayProfileBars&) const = default;
};

struct TrayUsage {
  std::vector<TrayProfileBars> profiles;  // the pinned ones, in the widget's order
  std::string tooltip_title;
  std::string tooltip_body;  // one line per profile
  bool operator==(const TrayUsage&) const = default;
};

// What a new TrayUsage changes of the tray icon: its pixmaps (the bars, or
// usage against none), and its tooltip. The tooltip's times change each
// minute; the pixmaps only when a bar does.
struct TrayChange {
  bool icon = false;
  bool tooltip = false;
};
TrayChange tray_change(const std::optional<TrayUsage>& before, const std::optional<TrayUsage>& after);

// Whether the tray icon carries the usage: the widget is on and set to the
// "taskbar" mode.
bool tray_shows_usage(const settings::Settings& settings);

// The pinned profiles in the widget's order (`providerProfiles` order,
// unknown pinned ids ignored).
std::vector<const settings::ProviderProfile*> pinned_profiles(const settings::Settings& settings);

// Whether the provider's extra windows show beside the five-hour and
// seven-day ones, as in the widget's compact view: Google's, OpenAI's and
// Anthropic's; Z.ai's monthly searches are no limit to watch there.
bool shows_extra_windows(tessun::ProviderKind kind);

// Whether an extra window of the profile shows at all: the user may hide
// OpenAI's Spark windows, Google's Claude and GPT windows and Anthropic's
// model windows (not its extra-usage pool).
bool extra_window_shown(const settings::Settings& settings, tessun::ProviderKind kind, std::string_view window_id);

// Whether every period `usage` shows still runs at `now`: none of its
// windows' reset times has come (a window without one runs on).
bool periods_still_run(const tessun::UsageData& usage, std::chrono::system_clock::time_point now);

// The icon's bars and its tooltip. `latest` holds the last usage each
// profile had (a profile without one shows empty tracks and "no usage yet"),
// `emails` the accounts' e-mails that came with it (see profile_label).
// `as_of` names the profiles whose usage is only the last known (recorded
// in an earlier run, or the latest request failed) with the time it came,
// in milliseconds since the epoch: their bars are grey and their tooltip
// line says "as of" that time. `next_try` names those whose provider
// limits requests with when the next request goes out: while that is still
// to come, their "as of" line says "next try" then.
TrayUsage tray_usage(const settings::Settings& settings, const std::map<std::string, tessun::UsageData>& latest,
                     const AccountEmails& emails, const GlanceTexts& texts, std::chrono::system_clock::time_point now,
                     const std::map<std::string, std::int64_t>& as_of = {},
                     const std::map<std::string, std::int64_t>& next_try = {});

// The local clock time of `at_ms` as the pages write times of day, in the
// texts' language ("14:05", or "2:05 PM" without the 24-hour clock, in
// English), with the month and day before it ("12/15 14:05") when it is
// not today's.
std::string clock_time_text(std::int64_t at_ms, std::chrono::system_clock::time_point now, bool use_24_hour_time,
                            const GlanceTexts& texts);

}  // namespace meterlo::glance
