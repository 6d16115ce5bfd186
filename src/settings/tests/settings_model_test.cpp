#include <gtest/gtest.h>

#include <type_traits>

#include "settings/settings.h"

namespace meterlo::settings {
namespace {

TEST(SettingsModelTest, DefaultsHoldTheDocumentedValues) {
  const Settings s = Settings::defaults();
  EXPECT_TRUE(s.provider_refresh_intervals.empty());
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
  EXPECT_FALSE(s.auto_start_on_boot);
}

TEST(SettingsModelTest, ValueInitialisedRecordDiffersFromDefaultsOnlyInLanguage) {
  Settings s{};
  EXPECT_TRUE(s.language.empty());
  s.language = default_language();
  EXPECT_EQ(s, Settings::defaults());
}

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
  q.nickname.reset();
  EXPECT_NE(p, q);
}

TEST(SettingsModelTest, EnumerationsAreOneByteCodesWithJsonTexts) {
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

}  // namespace
}  // namespace meterlo::settings
