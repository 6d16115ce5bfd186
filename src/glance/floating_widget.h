// What the floating widget shows, as plain data: the pinned profiles with
// their provider, name (as the cards name them) and bar lines (five-hour, seven-day and the extra
// windows the settings show), each line's shown share, bar colour,
// percentage and time to its reset as the widget writes them, the last
// known usage dimmed, the empty box's text, the line that counts the
// profiles a too small box folds away, and the box's look (opacity,
// minimum width, light or dark, the update border). The resident's widget
// window draws it (resident/floating_widget_painter.h); nothing here knows
// GTK.
//
// The usage a profile shows follows the usage answers of the program
// (usage_results.h) the way the widget page's rows followed theirs: an
// answer shows, a passing failure (network, the provider's 5xx or 429)
// keeps the last usage dimmed, usage recorded in an earlier run shows
// dimmed until the first answer, a profile without a credential shows
// empty bars, and any other failure (a locked keyring, a rejected
// credential) leaves what was shown.
//
// Pure functions and plain values; any thread.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "glance/glance_texts.h"
#include "glance/profile_label.h"
#include "glance/tray_usage.h"
#include "glance/usage_results.h"
#include "settings/settings.h"
#include "tessun/usage.h"

namespace meterlo::glance {

// Sizes of the box, in logical pixels.
inline constexpr int kWidgetBaseWidth = 230;       // the widget window's configured width
inline constexpr int kWidgetFullBar = 96;          // bar length at 100 %
inline constexpr int kWidgetMinHeight = 42;        // a one-bar row, and the box
inline constexpr int kWidgetTwoBarRowHeight = 62;  // a row with more bars, and the empty text's area

// What the widget knows of one profile's usage.
struct WidgetProfileUsage {
  std::optional<tessun::UsageData> usage;
  // Only the last known usage: recorded in an earlier run, or the latest
  // request failed for a passing cause. Drawn dimmed.
  bool last_known = false;
  bool operator==(const WidgetProfileUsage&) const = default;
};
using WidgetUsage = std::map<std::string, WidgetProfileUsage, std::less<>>;

// Takes one usage result into `usage`; true when what a profile shows changed.
bool take_usage_result(WidgetUsage& usage, const UsageResult& result);
// What the program kept of a profile before the widget came (UsageResults::last_usage).
WidgetProfileUsage widget_usage_of(const LastUsage& last);

struct WidgetRow {
  std::string id;  // "five-hour", "seven-day", or "extra-" and the extra window's id
  std::string label;
  std::optional<double> shown;  // the share the bar fills, 0..100; nullopt: an empty track and "--"
  BarColor color = kBarGrey;
  std::string percent_text;    // "42%" or "--"
  std::string remaining_text;  // "5h 20m", "soon" or "--"
  bool operator==(const WidgetRow&) const = default;
};

struct WidgetProfile {
  std::string id;
  tessun::ProviderKind kind = tessun::ProviderKind::anthropic;
  std::string name;  // as the cards, the tooltip and the notifications name it
  bool dimmed = false;
  // The highest use of its windows, 0..100, whichever way the bars show
  // it; nullopt without usage. A box with too little room folds the
  // profiles of the lowest first.
  std::optional<double> most_used;
  std::vector<WidgetRow> rows;
  bool operator==(const WidgetProfile&) const = default;
};

struct FloatingWidgetView {
  std::vector<WidgetProfile> profiles;  // empty: the box shows `empty_text`
  std::string empty_text;               // says how to pin a profile
  // more_texts[n - 1]: the line that stands for n profiles folded away
  // ("+3 more"), one per possible count.
  std::vector<std::string> more_texts;
  bool show_remaining_time = false;  // every row shows its time to the reset instead of its percentage
  double opacity = 0.9;              // of the box's background, 0..1
  int min_width = kWidgetBaseWidth;
  bool dark = false;
  bool update_border = false;
  // The settings' language: which of a script's fonts the box's texts take
  // ("ja" draws Han characters in the Japanese forms).
  std::string language;
  bool operator==(const FloatingWidgetView&) const = default;
};

struct FloatingWidgetInput {
  const settings::Settings& settings;
  const WidgetUsage& usage;
  const AccountEmails& emails;
  const GlanceTexts& texts;
  std::chrono::system_clock::time_point now;
  bool show_remaining_time = false;
  bool dark = false;
  bool update_available = false;
};

FloatingWidgetView floating_widget_view(const FloatingWidgetInput& input);

// The rows of one profile: a five-hour row when there is no usage or it
// has a five-hour window, always a seven-day row, then the extra windows
// the settings show.
std::vector<WidgetRow> widget_rows(const settings::Settings& settings, tessun::ProviderKind kind,
                                   const tessun::UsageData* usage, const GlanceTexts& texts,
                                   std::chrono::system_clock::time_point now);

// The time left until `resets_at` as the widget writes it, "--" without a
// reset time or when it does not read as one.
std::string widget_remaining_text(const std::optional<std::string>& resets_at, const GlanceTexts& texts,
                                  std::chrono::system_clock::time_point now);

// Whether the resident shows the floating widget: the widget is on and set
// to "floating", or to "taskbar" while no panel shows the tray icon (the
// Panel mode's stand-in).
bool floating_widget_shown(const settings::Settings& settings, bool tray_host_present);

// The widget's palette: dark when the settings' colour mode says so, or
// when it follows the system and the desktop prefers dark.
bool widget_dark(settings::ColorMode mode, bool desktop_dark);

// The box's minimum width: 230 px at a bar width of 100 %, 192 px at 60 %.
int floating_min_width(std::uint64_t bar_width_percent);

// Shorter forms of a row label that ends in a number, longest first
// ("Spark5": "Spar…5", "Spa…5", "Sp…5", "S…5"), so labels told apart by their
// numbers still read apart in a narrow column; none for other labels.
std::vector<std::string> shortened_labels(std::string_view label);

// The view as JSON, for the test builds' hook and the logs.
std::string floating_widget_json(const FloatingWidgetView& view);

}  // namespace meterlo::glance
