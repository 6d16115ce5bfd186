/*
 * Tests how the tray turns settings, each profile's latest usage, account e-mails, the language's
 * texts and the current time into a TrayUsage: one pair of bars per pinned profile, plus a tooltip
 * title and body. The share shown, the colour and whether the tray shows usage at all are checked
 * first. Then tray_usage is fed optional maps of last-known times and next-try times, which grey
 * the bars and add "as of" or "next try" to the tooltip. Last, tray_change compares two optional
 * views to decide whether the icon or only the tooltip must be redrawn.
 */
#include "glance/tray_usage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace meterlo::glance {
namespace {

using namespace std::chrono_literals;
using settings::ProviderProfile;
using tessun::ProviderKind;

// The colour follows the raw utilization even when reversed: 59 reversed shows 41 but stays green,
// and 60 reversed shows 40 but is yellow. Shares are clamped to 0–100, so 130 shows 100 and -4
// shows 0.
TEST(TrayUsageTest, BarsTakeThePagesColoursAtTheSameShares) {
  struct Case {
    std::optional<double> utilization;
    bool reversed;
    std::optional<double> shown;
    BarColor colour;
  };
  // No utilization gives no share and a grey bar; the steps are green below 60, yellow from 60,
  // light red from 80 and dark red from 100.
  const Case cases[] = {
      {std::nullopt, false, std::nullopt, kBarGrey},
      {0, false, 0, kBarGreen},
      {59.9, false, 59.9, kBarGreen},
      {60, false, 60, kBarYellow},
      {80, false, 80, kBarLightRed},
      {99.9, false, 99.9, kBarLightRed},
      {100, false, 100, kBarDarkRed},
      {130, false, 100, kBarDarkRed},
      {-4, false, 0, kBarGreen},
      {59, true, 41, kBarGreen},
      {60, true, 40, kBarYellow},
      {80, true, 20, kBarLightRed},
      {100, true, 0, kBarDarkRed},
  };
  for (const auto& c : cases) {
    // value_or(-1) only labels a failing case in the test's output.
    EXPECT_EQ(shown_share(c.utilization, c.reversed), c.shown) << c.utilization.value_or(-1) << " " << c.reversed;
    EXPECT_EQ(bar_color(c.utilization, c.reversed), c.colour) << c.utilization.value_or(-1) << " " << c.reversed;
  }
}

// Three profiles, two of them pinned in a different order, plus a pinned id that matches no
// profile.
settings::Settings pinned_settings() {
  settings::Settings s;
  s.provider_profiles = {ProviderProfile{"openai-1", ProviderKind::openai, "Work"},
                         ProviderProfile{"anthropic-2", ProviderKind::anthropic, std::nullopt},
                         ProviderProfile{"z_ai-3", ProviderKind::z_ai, "Spare"}};
  // Pinned in another order, with an id that no longer exists.
  s.widget_provider_ids = {"z_ai-3", "gone-9", "openai-1"};
  // Taskbar mode is what lets tray_shows_usage return true for these settings.
  s.widget_display_mode = settings::WidgetDisplayMode::taskbar;
  return s;
}

// Usage goes into the icon only while the widget is visible and in taskbar mode; losing either
// turns it off.
TEST(TrayUsageTest, OnlyTheWidgetsTaskbarModePutsTheUsageIntoTheIcon) {
  auto s = pinned_settings();
  EXPECT_TRUE(tray_shows_usage(s));
  s.widget_visible = false;
  EXPECT_FALSE(tray_shows_usage(s));
  s.widget_visible = true;
  s.widget_display_mode = settings::WidgetDisplayMode::floating;
  EXPECT_FALSE(tray_shows_usage(s));
}

TEST(TrayUsageTest, TheIconShowsThePinnedProfilesAndTheTooltipWritesTheirWindows) {
  const auto s = pinned_settings();
  const auto now = std::chrono::system_clock::time_point(1'797'400'000s);  // 2026-12-16T05:46:40Z
  tessun::UsageData work;
  // The reset is 2h 10m after now (07:56:40 − 05:46:40), which the tooltip writes as "2h 10m".
  work.five_hour = tessun::UsageWindow{84.6, std::string("2026-12-16T07:56:40Z")};
  work.seven_day = tessun::UsageWindow{12.0, std::nullopt};
  // Resets at 18T06:46:40, which is 2 days 1 hour after now, so the tooltip says "2d 1h".
  work.extra_windows.push_back(tessun::ExtraUsageWindow{"spark-five-hour", "Spark 5h", std::string("Spark"), 3.0,
                                                        std::string("2026-12-18T06:46:40Z")});
  const std::map<std::string, tessun::UsageData> latest = {{"openai-1", work}};
  const TranslationTables no_tables;
  // Empty tables leave only the built-in English texts.
  const GlanceTexts texts(no_tables, "en");

  const auto view = tray_usage(s, latest, {}, texts, now);
  // The unpinned anthropic-2 and the unknown gone-9 are both left out, leaving Work and Spare.
  ASSERT_EQ(view.profiles.size(), 2u);
  // The providers' order, not the pinning's: Work first.
  EXPECT_EQ(view.profiles[0].five_hour, (UsageBar{84.6, kBarLightRed}));
  EXPECT_EQ(view.profiles[0].seven_day, (UsageBar{12.0, kBarGreen}));
  // A pinned profile with no entry in latest gets default bars and "no usage yet" in the tooltip.
  EXPECT_EQ(view.profiles[1], TrayProfileBars{});  // no usage yet: empty tracks
  EXPECT_EQ(view.tooltip_title, "Meterlo");
  // 84.6 is written as 85%; a profile's windows are joined by a middle dot, and each profile takes
  // its own line.
  EXPECT_EQ(view.tooltip_body,
            "Work: 5h 85%, resets in 2h 10m \u00b7 7d 12% \u00b7 Spark 3%, resets in 2d 1h\n"
            "Spare: no usage yet");

  auto reversed = s;
  reversed.reverse_usage_display = true;
  // Reversal shows what is left (100 − 12 gives 88% for the seven-day window), and hiding Spark
  // drops the extra window from the tooltip.
  reversed.openai_hide_spark_usage = true;
  const auto left = tray_usage(reversed, latest, {}, texts, now);
  EXPECT_EQ(left.profiles[0].five_hour.shown, 100.0 - 84.6);
  EXPECT_EQ(left.tooltip_body, "Work: 5h 15%, resets in 2h 10m \u00b7 7d 88%\nSpare: no usage yet");
}

// Usage that is only the last known (an earlier run's, or the latest
// request failed) is drawn grey and says since when.
TEST(TrayUsageTest, TheLastKnownUsageIsGreyAndSaysSinceWhen) {
  // Pins TZ to UTC so that local clock times like 04:41 do not depend on the machine. The earlier
  // TZ is restored on scope exit, or unset if there was none. tzset follows each change so the C
  // library picks up the new zone.
  struct UtcClock {
    UtcClock() : before(std::getenv("TZ") ? std::optional<std::string>(std::getenv("TZ")) : std::nullopt) {
      ::setenv("TZ", "UTC", 1);
      ::tzset();
    }
    ~UtcClock() {
      before ? ::setenv("TZ", before->c_str(), 1) : ::unsetenv("TZ");
      ::tzset();
    }
    std::optional<std::string> before;
  } utc;
  const auto s = pinned_settings();
  const auto now = std::chrono::system_clock::time_point(1'797'400'000s);  // 2026-12-16T05:46:40Z
  tessun::UsageData work;
  work.five_hour = tessun::UsageWindow{84.6, std::string("2026-12-16T07:56:40Z")};
  work.seven_day = tessun::UsageWindow{12.0, std::nullopt};
  tessun::UsageData spare;
  spare.seven_day = tessun::UsageWindow{50.0, std::nullopt};
  const std::map<std::string, tessun::UsageData> latest = {{"openai-1", work}, {"z_ai-3", spare}};
  const TranslationTables no_tables;
  const GlanceTexts texts(no_tables, "en");
  // 65 minutes before 05:46:40 is 04:41:40, so the tooltip shows "as of 04:41".
  const std::int64_t earlier = 1'797'400'000'000 - 65LL * 60 * 1000;  // 04:41:40 the same day

  auto s24 = s;
  s24.openai_hide_spark_usage = true;
  s24.use_24_hour_time = true;
  // The last map, from profile id to milliseconds, marks Work's usage as only last-known. Both of
  // its bars turn grey, while Spare's bar keeps its colour.
  const auto view = tray_usage(s24, latest, {}, texts, now, {{"openai-1", earlier}});
  EXPECT_EQ(view.profiles[0].five_hour, (UsageBar{84.6, kBarGrey}));
  EXPECT_EQ(view.profiles[0].seven_day, (UsageBar{12.0, kBarGrey}));
  EXPECT_EQ(view.profiles[1].seven_day, (UsageBar{50.0, kBarGreen})) << "another profile's answer is fresh";
  EXPECT_EQ(view.tooltip_body,
            "Work: 5h 85%, resets in 2h 10m \u00b7 7d 12% \u00b7 as of 04:41\n"
            "Spare: 7d 50%");

  // While the provider limits requests: when the next try comes, while it is to come.
  const std::int64_t now_ms = 1'797'400'000'000;
  // A next try two minutes ahead (05:48:40) adds "next try 05:48", but only because Work's usage
  // is also last-known.
  const auto limited =
      tray_usage(s24, latest, {}, texts, now, {{"openai-1", earlier}}, {{"openai-1", now_ms + 2 * 60 * 1000}});
  EXPECT_EQ(limited.tooltip_body,
            "Work: 5h 85%, resets in 2h 10m \u00b7 7d 12% \u00b7 as of 04:41 \u00b7 next try 05:48\n"
            "Spare: 7d 50%");
  // A next try already past adds nothing, so the whole view equals the one without it.
  EXPECT_EQ(tray_usage(s24, latest, {}, texts, now, {{"openai-1", earlier}}, {{"openai-1", now_ms - 1000}}), view);
  // A profile with fresh usage says neither.
  EXPECT_EQ(tray_usage(s24, latest, {}, texts, now, {}, {{"openai-1", now_ms + 60'000}}).tooltip_body,
            tray_usage(s24, latest, {}, texts, now).tooltip_body);

  // In 12-hour form, 04:41 is "4:41 AM" and nine hours later is "1:41 PM". A time on an earlier
  // day gets its month and day before the clock time.
  EXPECT_EQ(clock_time_text(earlier, now, false, texts), "4:41 AM");
  EXPECT_EQ(clock_time_text(earlier + 9 * 3600 * 1000, now, false, texts), "1:41 PM");
  EXPECT_EQ(clock_time_text(earlier - 24LL * 3600 * 1000, now, true, texts), "12/15 04:41");
}

// The Google hiding setting removes the extra window's share from the tooltip; the seven-day
// window stays.
TEST(TrayUsageTest, TheUserHidesGooglesExtraWindowsFromTheTooltipAsFromTheCards) {
  settings::Settings s;
  s.provider_profiles = {ProviderProfile{"google-1", ProviderKind::google, "G"}};
  s.widget_provider_ids = {"google-1"};
  s.widget_display_mode = settings::WidgetDisplayMode::taskbar;
  tessun::UsageData usage;
  usage.seven_day = tessun::UsageWindow{10.0, std::nullopt};
  usage.extra_windows.push_back(tessun::ExtraUsageWindow{"claude", "Claude", std::nullopt, 40.0, std::nullopt});
  const TranslationTables no_tables;
  const GlanceTexts texts(no_tables, "en");
  const auto now = std::chrono::system_clock::time_point(1'797'400'000s);
  EXPECT_EQ(tray_usage(s, {{"google-1", usage}}, {}, texts, now).tooltip_body, "G: 7d 10% \u00b7 Claude 40%");
  s.google_hide_claude_gpt_usage = true;
  EXPECT_EQ(tray_usage(s, {{"google-1", usage}}, {}, texts, now).tooltip_body, "G: 7d 10%");
}

TEST(TrayUsageTest, AnthropicsModelWindowsAndExtraPoolAreListedUnlessTheUserHidesTheModelWindows) {
  settings::Settings s;
  s.provider_profiles = {ProviderProfile{"anthropic-1", ProviderKind::anthropic, "Claude"}};
  s.widget_provider_ids = {"anthropic-1"};
  s.widget_display_mode = settings::WidgetDisplayMode::taskbar;
  tessun::UsageData usage;
  usage.five_hour = tessun::UsageWindow{12.0, std::nullopt};
  usage.seven_day = tessun::UsageWindow{40.0, std::nullopt};
  usage.extra_windows = {
      {"seven_day_sonnet", "Sonnet weekly", std::string("Sonnet 7d"), 96.0, std::string("2026-12-18T06:46:40Z")},
      {"seven_day_opus", "Opus weekly", std::string("Opus 7d"), 0.0, std::nullopt},
      {"extra_usage", "Extra usage", std::string("Extra"), 24.68, std::nullopt,
       tessun::ExtraUsageSpend{1234, 5000.0, "USD"}}};
  const TranslationTables no_tables;
  const GlanceTexts texts(no_tables, "en");
  const auto now = std::chrono::system_clock::time_point(1'797'400'000s);
  EXPECT_EQ(tray_usage(s, {{"anthropic-1", usage}}, {}, texts, now).tooltip_body,
            "Claude: 5h 12% \u00b7 7d 40% \u00b7 Sonnet 7d 96%, resets in 2d 1h \u00b7 Opus 7d 0% \u00b7 Extra 25%");
  // Hiding Anthropic's model windows drops the Sonnet and Opus windows, but the extra pool stays.
  // Its 24.68 is written as 25%.
  s.anthropic_hide_model_windows = true;
  EXPECT_EQ(tray_usage(s, {{"anthropic-1", usage}}, {}, texts, now).tooltip_body,
            "Claude: 5h 12% \u00b7 7d 40% \u00b7 Extra 25%");
  // The hiding is Anthropic's own: another kind's window of a like id stays.
  s.provider_profiles[0].kind = ProviderKind::google;
  // With the kind changed to Google, the Anthropic-only hiding no longer applies, so the Sonnet
  // window reappears.
  EXPECT_NE(tray_usage(s, {{"anthropic-1", usage}}, {}, texts, now).tooltip_body.find("Sonnet 7d 96%"),
            std::string::npos);
}

// The icon flag follows only the bars or a view appearing or disappearing. The tooltip flag
// follows the title and body text, or a view appearing or disappearing.
TEST(TrayUsageTest, OnlyAChangedBarRedrawsTheIconATooltipChangeDoesNot) {
  TrayUsage usage;
  usage.profiles = {TrayProfileBars{UsageBar{40, kBarGreen}, UsageBar{}}};
  usage.tooltip_title = "Meterlo";
  usage.tooltip_body = "Work: 5h 40%, resets in 2h 17m";
  auto later = usage;
  later.tooltip_body = "Work: 5h 40%, resets in 2h 16m";
  auto fuller = later;
  fuller.profiles[0].five_hour = UsageBar{41, kBarGreen};
  struct Case {
    std::optional<TrayUsage> before, after;
    bool icon, tooltip;
  };
  // No view before or after changes nothing. Gaining or losing a view changes both. A new minute
  // in the tooltip changes only the tooltip, and a share moving from 40 to 41 changes only the
  // icon.
  const Case cases[] = {
      {std::nullopt, std::nullopt, false, false}, {std::nullopt, usage, true, true}, {usage, std::nullopt, true, true},
      {usage, usage, false, false},               {usage, later, false, true},       {later, fuller, true, false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const TrayChange change = tray_change(cases[i].before, cases[i].after);
    EXPECT_EQ(change.icon, cases[i].icon) << i;
    EXPECT_EQ(change.tooltip, cases[i].tooltip) << i;
  }
}

// A profile without a nickname by its account's e-mail or its provider's
// name, never its raw id; a window in its last minute without "in soon";
// the program's own extra window names from the tables.
TEST(TrayUsageTest, TheTooltipNamesProfilesAndTheLastMinuteAsAPersonWould) {
  settings::Settings s;
  s.provider_profiles = {ProviderProfile{"google-1797427017475", ProviderKind::google, std::nullopt},
                         ProviderProfile{"openai-1797427017476", ProviderKind::openai, std::nullopt}};
  s.widget_provider_ids = {"google-1797427017475", "openai-1797427017476"};
  s.widget_display_mode = settings::WidgetDisplayMode::taskbar;
  const auto now = std::chrono::system_clock::time_point(1'797'400'000s);  // 2026-12-16T05:46:40Z
  tessun::UsageData google;
  // A reset 30 s away takes the under-a-minute sentence, and the extra window's reset is already
  // past, so it takes the "now" sentence.
  google.seven_day = tessun::UsageWindow{40.0, std::string("2026-12-16T05:47:10Z")};  // in 30 s
  google.extra_windows.push_back(tessun::ExtraUsageWindow{"claude-gpt-seven-day-window", "C&G 7D", std::string("C&G7"),
                                                          5.0, std::string("2026-12-16T05:40:00Z")});  // passed
  const std::map<std::string, tessun::UsageData> latest = {{"google-1797427017475", google}};
  const auto tables = TranslationTables::parse(R"({"languages": ["ko", "en", "de"], "fallbackLanguage": "ko",
      "tables": {"de": {"dashboard.sevenDayAbbrev": "7 T", "extraWindow.google.claude-gpt-seven-day-window.short": "C&G7 T",
                        "tray.tooltipWindowUnderAMinute": "{{window}} {{percent}}, in weniger als einer Minute",
                        "tray.tooltipWindowNow": "{{window}} {{percent}}, jetzt", "tray.tooltipNoUsage": "nichts"}}})");
  // de-CH resolves to the de table, which supplies "7 T", the short extra-window name and both
  // reset sentences.
  const GlanceTexts texts(tables, "de-CH");

  // The Google profile is named by its e-mail. The OpenAI profile, its provider's only one, is
  // named "OpenAI" and has no usage, so it reads "nichts".
  EXPECT_EQ(tray_usage(s, latest, {{"google-1797427017475", "ada@example.com"}}, texts, now).tooltip_body,
            "ada@example.com: 7 T 40%, in weniger als einer Minute \u00b7 C&G7 T 5%, jetzt\n"
            "OpenAI: nichts");
  // Before an answer brought the e-mail: the provider's name.
  EXPECT_EQ(tray_usage(s, latest, {}, texts, now).tooltip_body.substr(0, 8), "Google: ");
}

}  // namespace
}  // namespace meterlo::glance
