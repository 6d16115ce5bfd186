#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "settings/settings.h"

namespace meterlo::settings {
namespace {

using tessun::ProviderKind;

Settings english_defaults() {
  Settings s{};
  s.language = "en";
  return s;
}

constexpr const char* kDefaultPretty = R"({
  "providerRefreshIntervals": {},
  "language": "en",
  "widgetVisible": true,
  "widgetDisplayMode": "floating",
  "widgetPosition": "bottom-right",
  "widgetMonitorId": null,
  "widgetProviderIds": [],
  "widgetOpacity": 0.9,
  "widgetUsageBarWidthPercent": 100,
  "mainWindowWidth": null,
  "mainWindowHeight": null,
  "providerProfiles": [],
  "startInTray": false,
  "mainWindowColorMode": "system",
  "mainWindowTimelineVisible": true,
  "reverseUsageDisplay": false,
  "use24HourTime": false,
  "anthropicHideOrgSelector": false,
  "openaiHideSparkUsage": false,
  "googleHideClaudeGptUsage": false,
  "anthropicHideModelWindows": false,
  "autoStartOnBoot": false,
  "usageNotificationsEnabled": true,
  "usageNotificationThresholds": [
    80,
    95
  ]
})";

TEST(SettingsWriterTest, DefaultRecordIndentedIs29LinesWithoutFinalLineBreak) {
  const std::string text = serialize_pretty(english_defaults());
  EXPECT_EQ(text, kDefaultPretty);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 28);
  EXPECT_EQ(text.back(), '}');
  EXPECT_EQ(english_defaults().serialize_pretty(), text);
}

TEST(SettingsWriterTest, DefaultRecordCompactHasNoWhiteSpace) {
  const std::string text = serialize(english_defaults());
  EXPECT_EQ(text,
            R"({"providerRefreshIntervals":{},"language":"en","widgetVisible":true,"widgetDisplayMode":"floating",)"
            R"("widgetPosition":"bottom-right","widgetMonitorId":null,"widgetProviderIds":[],"widgetOpacity":0.9,)"
            R"("widgetUsageBarWidthPercent":100,"mainWindowWidth":null,"mainWindowHeight":null,"providerProfiles":[],)"
            R"("startInTray":false,"mainWindowColorMode":"system","mainWindowTimelineVisible":true,)"
            R"("reverseUsageDisplay":false,"use24HourTime":false,"anthropicHideOrgSelector":false,)"
            R"("openaiHideSparkUsage":false,"googleHideClaudeGptUsage":false,"anthropicHideModelWindows":false,)"
            R"("autoStartOnBoot":false,)"
            R"("usageNotificationsEnabled":true,"usageNotificationThresholds":[80,95]})");
  EXPECT_EQ(text.find_first_of(" \t\r\n"), std::string::npos);
  EXPECT_EQ(english_defaults().serialize(), text);
  // The real defaults too, whatever the desktop's language.
  const std::string real = serialize(Settings::defaults());
  EXPECT_EQ(real.find_first_of(" \t\r\n"), std::string::npos);
}

Settings filled() {
  Settings s{};
  s.provider_refresh_intervals = {{"z_ai-2", 300}, {"anthropic-1", 60}};
  s.language = "ko";
  s.widget_visible = false;
  s.widget_display_mode = WidgetDisplayMode::taskbar;
  s.widget_position = "top-left";
  s.widget_monitor_id = "name:DP-1";
  s.widget_provider_ids = {"anthropic-1", "z_ai-2"};
  s.widget_opacity = 1.0;
  s.widget_usage_bar_width_percent = 80;
  s.main_window_width = 800.0;
  s.main_window_height = 612.5;
  s.provider_profiles = {{"anthropic-1", ProviderKind::anthropic, "Work"},
                         {"z_ai-2", ProviderKind::z_ai, std::nullopt}};
  s.start_in_tray = true;
  s.main_window_color_mode = ColorMode::dark;
  s.main_window_timeline_visible = false;
  s.reverse_usage_display = true;
  s.use_24_hour_time = true;
  s.anthropic_hide_org_selector = true;
  s.openai_hide_spark_usage = true;
  s.google_hide_claude_gpt_usage = true;
  s.anthropic_hide_model_windows = true;
  s.auto_start_on_boot = true;
  s.usage_notifications_enabled = false;
  s.usage_notification_thresholds = {70};
  return s;
}

TEST(SettingsWriterTest, FilledRecordIndented) {
  EXPECT_EQ(serialize_pretty(filled()), R"({
  "providerRefreshIntervals": {
    "anthropic-1": 60,
    "z_ai-2": 300
  },
  "language": "ko",
  "widgetVisible": false,
  "widgetDisplayMode": "taskbar",
  "widgetPosition": "top-left",
  "widgetMonitorId": "name:DP-1",
  "widgetProviderIds": [
    "anthropic-1",
    "z_ai-2"
  ],
  "widgetOpacity": 1.0,
  "widgetUsageBarWidthPercent": 80,
  "mainWindowWidth": 800.0,
  "mainWindowHeight": 612.5,
  "providerProfiles": [
    {
      "id": "anthropic-1",
      "kind": "anthropic",
      "nickname": "Work"
    },
    {
      "id": "z_ai-2",
      "kind": "z_ai",
      "nickname": null
    }
  ],
  "startInTray": true,
  "mainWindowColorMode": "dark",
  "mainWindowTimelineVisible": false,
  "reverseUsageDisplay": true,
  "use24HourTime": true,
  "anthropicHideOrgSelector": true,
  "openaiHideSparkUsage": true,
  "googleHideClaudeGptUsage": true,
  "anthropicHideModelWindows": true,
  "autoStartOnBoot": true,
  "usageNotificationsEnabled": false,
  "usageNotificationThresholds": [
    70
  ]
})");
}

TEST(SettingsWriterTest, FilledRecordCompact) {
  EXPECT_EQ(
      serialize(filled()),
      R"({"providerRefreshIntervals":{"anthropic-1":60,"z_ai-2":300},"language":"ko","widgetVisible":false,)"
      R"("widgetDisplayMode":"taskbar","widgetPosition":"top-left","widgetMonitorId":"name:DP-1",)"
      R"("widgetProviderIds":["anthropic-1","z_ai-2"],"widgetOpacity":1.0,"widgetUsageBarWidthPercent":80,)"
      R"("mainWindowWidth":800.0,"mainWindowHeight":612.5,"providerProfiles":[)"
      R"({"id":"anthropic-1","kind":"anthropic","nickname":"Work"},{"id":"z_ai-2","kind":"z_ai","nickname":null}],)"
      R"("startInTray":true,"mainWindowColorMode":"dark","mainWindowTimelineVisible":false,)"
      R"("reverseUsageDisplay":true,"use24HourTime":true,"anthropicHideOrgSelector":true,)"
      R"("openaiHideSparkUsage":true,"googleHideClaudeGptUsage":true,"anthropicHideModelWindows":true,)"
      R"("autoStartOnBoot":true,)"
      R"("usageNotificationsEnabled":false,"usageNotificationThresholds":[70]})");
}

TEST(SettingsWriterTest, ProviderProfileBothForms) {
  const ProviderProfile with_nickname{"google-1", ProviderKind::google, "Home"};
  EXPECT_EQ(serialize(with_nickname), R"({"id":"google-1","kind":"google","nickname":"Home"})");
  EXPECT_EQ(with_nickname.serialize(), serialize(with_nickname));
  const ProviderProfile without{"openai-17", ProviderKind::openai, std::nullopt};
  EXPECT_EQ(serialize_pretty(without), "{\n  \"id\": \"openai-17\",\n  \"kind\": \"openai\",\n  \"nickname\": null\n}");
  EXPECT_EQ(without.serialize_pretty(), serialize_pretty(without));
}

TEST(SettingsWriterTest, TextIsEscapedMinimally) {
  struct Case {
    std::string text;
    std::string written;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"quote \" backslash \\", R"("quote \" backslash \\")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x00\x01\x1f\x0b", 4), R"("\u0000\u0001\u001f\u000b")"},
      {"a/b </script>", R"("a/b </script>")"},
      {"\x7f", "\"\x7f\""},
      {"한국어 \xF0\x9F\x98\x80 é", "\"한국어 \xF0\x9F\x98\x80 é\""},
      // Bytes that are not UTF-8 are written as U+FFFD so the file stays readable.
      {"a\xFF", "\"a\xEF\xBF\xBD\""},
  };
  for (const Case& c : cases) {
    const ProviderProfile p{"id", ProviderKind::openai, c.text};
    EXPECT_EQ(serialize(p), R"({"id":"id","kind":"openai","nickname":)" + c.written + "}") << c.written;
  }
}

TEST(SettingsWriterTest, DoublesInShortestFormWithWholeValuesKeepingPointZero) {
  struct Case {
    double value;
    const char* written;
  };
  const Case cases[] = {
      {0.9, "0.9"},
      {1.0, "1.0"},
      {800.0, "800.0"},
      {0.0, "0.0"},
      {1e21, "1e21"},
      {1e-7, "1e-7"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1280.5, "1280.5"},
      {-3.0, "-3.0"},
      {std::numeric_limits<double>::infinity(), "null"},
      {std::nan(""), "null"},
  };
  for (const Case& c : cases) {
    Settings s = english_defaults();
    s.widget_opacity = c.value;
    s.main_window_width = c.value;
    const std::string text = serialize(s);
    EXPECT_NE(text.find(std::string("\"widgetOpacity\":") + c.written + ","), std::string::npos) << c.written;
    EXPECT_NE(text.find(std::string("\"mainWindowWidth\":") + c.written + ","), std::string::npos) << c.written;
  }
}

TEST(SettingsWriterTest, IntervalMapIsWrittenInByteOrderOfItsKeys) {
  Settings s = english_defaults();
  // Inserted out of order; upper case sorts before lower case, non-ASCII last.
  s.provider_refresh_intervals["z_ai-2"] = 0;
  s.provider_refresh_intervals["\xC3\xA9"] = 7;
  s.provider_refresh_intervals["anthropic-1"] = 3600;
  s.provider_refresh_intervals["Google-3"] = 18446744073709551615u;
  const std::string text = serialize(s);
  EXPECT_EQ(text.substr(0, text.find('}') + 1),
            "{\"providerRefreshIntervals\":{\"Google-3\":18446744073709551615,\"anthropic-1\":3600,\"z_ai-2\":0,"
            "\"\xC3\xA9\":7}");
}

TEST(SettingsWriterTest, BothFormsReadBackToTheSameRecord) {
  for (const Settings& s : {english_defaults(), filled()}) {
    const auto from_compact = Settings::deserialize(serialize(s));
    ASSERT_TRUE(from_compact) << from_compact.error();
    EXPECT_EQ(*from_compact, s);
    const auto from_pretty = Settings::from_value(nlohmann::json::parse(serialize_pretty(s)));
    ASSERT_TRUE(from_pretty) << from_pretty.error();
    EXPECT_EQ(*from_pretty, s);
  }
}

}  // namespace
}  // namespace meterlo::settings
