/*
 * Tests the Settings record: its defaults, equality over every member, the one-byte enumerations
 * with their JSON names, and SettingsFields. SettingsFields is built from a list of JSON keys and
 * copies just those members from one record onto another. The copy test goes through serialize and
 * nlohmann's parser, so each key is checked against the written JSON form.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <type_traits>

#include "settings/settings.h"

namespace meterlo::settings {
namespace {

TEST(SettingsModelTest, DefaultsHoldTheDocumentedValues) {
  const Settings s = Settings::defaults();
  EXPECT_TRUE(s.provider_refresh_intervals.empty());
  // The default language comes from the environment, so it is compared with default_language()
  // rather than a fixed code.
  EXPECT_EQ(s.language, default_language());
  EXPECT_TRUE(s.widget_visible);
  EXPECT_EQ(s.widget_display_mode, WidgetDisplayMode::floating);
  EXPECT_EQ(s.widget_position, "bottom-right");
  EXPECT_EQ(s.widget_monitor_id, std::nullopt);
  EXPECT_TRUE(s.widget_provider_ids.empty());
  EXPECT_EQ(s.widget_opacity, 0.9);
  EXPECT_EQ(s.widget_usage_bar_width_percent, 100u);
  EXPECT_EQ(s.main_window_width, std::nullopt);
  EXPECT_EQ(s.main_window_height, std::nullopt);
  EXPECT_TRUE(s.provider_profiles.empty());
  EXPECT_FALSE(s.start_in_tray);
  EXPECT_EQ(s.main_window_color_mode, ColorMode::system);
  EXPECT_TRUE(s.main_window_timeline_visible);
  EXPECT_FALSE(s.reverse_usage_display);
  EXPECT_FALSE(s.use_24_hour_time);
  EXPECT_FALSE(s.anthropic_hide_org_selector);
  EXPECT_FALSE(s.openai_hide_spark_usage);
  EXPECT_FALSE(s.google_hide_claude_gpt_usage);
  EXPECT_FALSE(s.anthropic_hide_model_windows);
  EXPECT_FALSE(s.auto_start_on_boot);
}

// Settings{} leaves language empty, and filling it in makes the record equal the defaults. So
// every other member's initializer already holds its default value.
TEST(SettingsModelTest, ValueInitialisedRecordDiffersFromDefaultsOnlyInLanguage) {
  Settings s{};
  EXPECT_TRUE(s.language.empty());
  s.language = default_language();
  EXPECT_EQ(s, Settings::defaults());
}

// One change per kind of member (list, flag, optional number) must be seen by operator==.
TEST(SettingsModelTest, EqualityComparesEveryField) {
  const Settings base = Settings::defaults();
  Settings changed = base;
  changed.provider_profiles.push_back({"openai-1", tessun::ProviderKind::openai, std::nullopt});
  EXPECT_NE(changed, base);
  changed = base;
  changed.auto_start_on_boot = true;
  EXPECT_NE(changed, base);
  changed = base;
  changed.main_window_height = 600.0;
  EXPECT_NE(changed, base);

  const ProviderProfile p{"google-1", tessun::ProviderKind::google, "Work"};
  ProviderProfile q = p;
  EXPECT_EQ(p, q);
  // Clearing only the optional nickname breaks equality, so ProviderProfile compares it too.
  q.nickname.reset();
  EXPECT_NE(p, q);
}

TEST(SettingsModelTest, EnumerationsAreOneByteCodesWithJsonTexts) {
  // Checked at compile time: both enumerations are stored in one byte.
  static_assert(std::is_same_v<std::underlying_type_t<ColorMode>, std::uint8_t>);
  static_assert(std::is_same_v<std::underlying_type_t<WidgetDisplayMode>, std::uint8_t>);
  struct ColorCase {
    ColorMode mode;
    int code;
    const char* text;
  };
  for (const ColorCase& c : {ColorCase{ColorMode::system, 0, "system"}, ColorCase{ColorMode::light, 1, "light"},
                             ColorCase{ColorMode::dark, 2, "dark"}}) {
    EXPECT_EQ(static_cast<int>(c.mode), c.code);
    EXPECT_EQ(json_name(c.mode), c.text);
  }
  EXPECT_EQ(static_cast<int>(WidgetDisplayMode::floating), 0);
  EXPECT_EQ(static_cast<int>(WidgetDisplayMode::taskbar), 1);
  EXPECT_EQ(json_name(WidgetDisplayMode::floating), "floating");
  EXPECT_EQ(json_name(WidgetDisplayMode::taskbar), "taskbar");
}

// Each key copies its own member and nothing else: the record that differs
// from the defaults everywhere, copied one key at a time onto the defaults,
// changes exactly that key's member of the JSON form.
TEST(SettingsModelTest, FieldSetsCopyTheMembersOfTheirKeys) {
  // Every member is set to a value meant to differ from the defaults; the ASSERT_NE below confirms
  // this key by key in JSON form.
  Settings other{};
  other.provider_refresh_intervals = {{"openai-1", 30}};
  other.language = "de";
  other.widget_visible = false;
  other.widget_display_mode = WidgetDisplayMode::taskbar;
  other.widget_position = "top-left";
  other.widget_monitor_id = "name:DP-1";
  other.widget_provider_ids = {"openai-1"};
  other.widget_opacity = 0.5;
  other.widget_usage_bar_width_percent = 70;
  other.main_window_width = 800.0;
  other.main_window_height = 600.0;
  other.provider_profiles = {{"openai-1", tessun::ProviderKind::openai, "Work"}};
  other.start_in_tray = true;
  other.main_window_color_mode = ColorMode::dark;
  other.main_window_timeline_visible = false;
  other.reverse_usage_display = true;
  other.use_24_hour_time = true;
  other.anthropic_hide_org_selector = true;
  other.openai_hide_spark_usage = true;
  other.google_hide_claude_gpt_usage = true;
  other.anthropic_hide_model_windows = true;
  other.auto_start_on_boot = true;
  other.usage_notifications_enabled = false;
  other.usage_notification_thresholds = {50};
  const Settings base = Settings::defaults();
  const auto base_json = nlohmann::json::parse(serialize(base));
  const auto other_json = nlohmann::json::parse(serialize(other));
  // The loop walks other's keys, so equal sizes mean base has no key the loop would miss.
  ASSERT_EQ(base_json.size(), other_json.size());

  Settings all = base;
  for (const auto& [key, value] : other_json.items()) {
    // A value equal to the default would make the single-key copy prove nothing.
    ASSERT_NE(base_json[key], value) << key << " must differ for this test";
    auto fields = SettingsFields::from_keys({key});
    ASSERT_TRUE(fields) << fields.error();
    EXPECT_TRUE(fields->contains(key));
    Settings copied = base;
    fields->copy(other, copied);
    // Expected JSON is the defaults with only this key replaced, so the copy must touch exactly
    // one member.
    auto expected = base_json;
    expected[key] = value;
    EXPECT_EQ(nlohmann::json::parse(serialize(copied)), expected) << key;
    // Copies accumulate onto one record; ending equal to other shows the keys together cover every
    // member.
    fields->copy(other, all);
  }
  EXPECT_EQ(all, other);

  // A key twice is one member; no key copies nothing.
  auto twice = SettingsFields::from_keys({"language", "language"});
  ASSERT_TRUE(twice);
  Settings copied = base;
  twice->copy(other, copied);
  EXPECT_EQ(copied.language, "de");
  copied.language = base.language;
  EXPECT_EQ(copied, base);
  auto none = SettingsFields::from_keys({});
  ASSERT_TRUE(none);
  copied = base;
  none->copy(other, copied);
  EXPECT_EQ(copied, base);
  EXPECT_FALSE(none->contains("language"));
}

// An unknown key refuses the whole set, even beside a valid one. Matching is exact and
// case-sensitive, so "Language" and "" fail. The message lists every accepted key in a fixed
// order, which this expected text pins down.
TEST(SettingsModelTest, FieldSetsTakeOnlyWrittenKeys) {
  // Names that older files used, a key in another case and other texts.
  for (const char* key : {"reverse", "registeredProviders", "widgetTaskbarUsageBarWidthPercent", "Language",
                          "widgetProviderId", ""}) {
    auto fields = SettingsFields::from_keys({"language", key});
    ASSERT_FALSE(fields) << key;
    EXPECT_EQ(fields.error(),
              "unknown field `" + std::string(key) +
                  "`, expected one of `providerRefreshIntervals`, `language`, `widgetVisible`, "
                  "`widgetDisplayMode`, `widgetPosition`, `widgetMonitorId`, `widgetProviderIds`, "
                  "`widgetOpacity`, `widgetUsageBarWidthPercent`, `mainWindowWidth`, `mainWindowHeight`, "
                  "`providerProfiles`, `startInTray`, `mainWindowColorMode`, `mainWindowTimelineVisible`, "
                  "`reverseUsageDisplay`, `use24HourTime`, `anthropicHideOrgSelector`, "
                  "`openaiHideSparkUsage`, `googleHideClaudeGptUsage`, `anthropicHideModelWindows`, "
                  "`autoStartOnBoot`, "
                  "`usageNotificationsEnabled`, `usageNotificationThresholds`");
  }
}

}  // namespace
}  // namespace meterlo::settings
