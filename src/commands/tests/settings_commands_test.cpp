// save_settings through the dispatcher: whole saves, and saves of some
// members over what another window saved meanwhile.
#include "commands/settings_commands.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "command_test.h"

namespace meterlo::commands {
namespace {

using settings::Settings;
using tessun::ProviderKind;

class SettingsCommandsTest : public meterlo::testing::CommandTest {
 protected:
  // Two monitors, so that a window's monitor check can choose the second one.
  SettingsCommandsTest() {
    shell_.set_monitors({monitor("DP-1", 0), monitor("HDMI-1", 2560)}, 0);
    save_settings(settings_with({{"openai-1", ProviderKind::openai}}));
  }
  static app::ShellMonitor monitor(std::string name, std::int32_t x) {
    app::ShellMonitor m;
    m.name = std::move(name);
    m.x = x;
    m.width = 1920;
    m.height = 1080;
    m.scale_factor = 1.0;
    return m;
  }

  static Json save_args(const Settings& record, std::vector<std::string> fields) {
    return {{"settings", Json::parse(settings::serialize(record))}, {"fields", fields}};
  }
  // The "settings-changed" payloads since the mark, as records.
  std::vector<Settings> changes_since(std::size_t mark) const {
    std::vector<Settings> out;
    const auto all = events();
    for (std::size_t i = mark; i < all.size(); ++i) {
      if (all[i].first != "settings-changed") continue;
      auto read = Settings::deserialize(all[i].second);
      EXPECT_TRUE(read) << read.error();
      if (read) out.push_back(*read);
    }
    return out;
  }
};

// Two windows change different members of the settings they both read
// before either save: the file ends with both changes, whichever save is
// written first, and each save's event carries what the file then holds.
TEST_F(SettingsCommandsTest, SavesBuiltFromOneOldCopyKeepEachOthersChanges) {
  struct Change {
    std::vector<std::string> fields;
    std::function<void(Settings&)> apply;
  };
  const Change use_24_hour{{"use24HourTime"}, [](Settings& s) { s.use_24_hour_time = true; }};
  const Change monitor{{"widgetMonitorId"}, [](Settings& s) { s.widget_monitor_id = "name:HDMI-1"; }};
  const Change add_profile{{"providerProfiles", "providerRefreshIntervals"}, [](Settings& s) {
                             s.provider_profiles.push_back({"google-2", ProviderKind::google, std::nullopt});
                             s.provider_refresh_intervals["google-2"] = 60;
                             // Not a saved member: the save pins it, as none was.
                             s.widget_provider_ids = {"google-2"};
                           }};
  const Change pin{{"widgetProviderIds"}, [](Settings& s) { s.widget_provider_ids = {"openai-1"}; }};
  const Change rename{{"providerProfiles"}, [](Settings& s) { s.provider_profiles[0].nickname = "Work"; }};
  const Change bar_width{{"widgetUsageBarWidthPercent"}, [](Settings& s) { s.widget_usage_bar_width_percent = 80; }};
  struct Case {
    const char* name;
    const Change* first;
    const Change* second;
  };
  const Case cases[] = {
      {"24-hour time, then the widget's monitor check", &use_24_hour, &monitor},
      {"a new profile, then the monitor check", &add_profile, &monitor},
      {"a pin, then a rename", &pin, &rename},
      {"a bar-width step, then the monitor check", &bar_width, &monitor},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    save_settings(settings_with({{"openai-1", ProviderKind::openai}}));
    const Settings old_copy = current_settings();
    Settings expected = old_copy;
    c.first->apply(expected);
    c.second->apply(expected);
    Settings first = old_copy;
    c.first->apply(first);
    Settings second = old_copy;
    c.second->apply(second);

    const std::size_t mark = events().size();
    // Sent back to back, as two windows do; the second without waiting for the first.
    auto first_answer = send("save_settings", save_args(first, c.first->fields));
    auto second_answer = send("save_settings", save_args(second, c.second->fields));
    dispatcher_.wait_idle();
    ASSERT_TRUE(answered(first_answer) && answered(second_answer));
    EXPECT_EQ(first_answer.get().value(), "null");
    EXPECT_EQ(second_answer.get().value(), "null");
    EXPECT_EQ(current_settings(), expected);
    EXPECT_EQ(meterlo::testing::read_text(settings::settings_path()), settings::serialize_pretty(expected));
    Settings after_first = old_copy;
    c.first->apply(after_first);
    EXPECT_EQ(changes_since(mark), (std::vector<Settings>{after_first, expected}));
  }
}

// The merged record is normalised and validated as a whole save is; only
// the named members of the given record count.
TEST_F(SettingsCommandsTest, FieldSavesAreNormalisedAndValidatedAsAWhole) {
  Settings base = current_settings();
  base.widget_opacity = 0.5;
  save_settings(base);

  // A profile added without its interval gets its kind's default; the other
  // members of the page's copy (an older opacity) stay as stored.
  Settings added = settings_with({{"openai-1", ProviderKind::openai}, {"google-2", ProviderKind::google}});
  EXPECT_EQ(ok("save_settings", save_args(added, {"providerProfiles"}).dump()), "null");
  Settings expected = base;
  expected.provider_profiles = added.provider_profiles;
  expected.provider_refresh_intervals = {{"openai-1", 30}, {"google-2", 60}};
  expected.widget_provider_ids = {"google-2"};  // added while none was pinned
  EXPECT_EQ(current_settings(), expected);

  // An invalid named member fails and changes nothing; an invalid member that
  // is not named is not saved.
  const std::string before = meterlo::testing::read_text(settings::settings_path());
  Settings invalid = expected;
  invalid.widget_opacity = 1.5;
  EXPECT_EQ(error("save_settings", save_args(invalid, {"widgetOpacity"}).dump()),
            "widget_opacity must be between 0 and 1");
  EXPECT_EQ(meterlo::testing::read_text(settings::settings_path()), before);
  invalid.language = "de";
  EXPECT_EQ(ok("save_settings", save_args(invalid, {"language"}).dump()), "null");
  expected.language = "de";
  EXPECT_EQ(current_settings(), expected);

  // An unreadable file has nothing to keep: the record is saved whole.
  std::ofstream(settings::settings_path(), std::ios::trunc) << "{";
  Settings whole = settings_with({{"z_ai-3", ProviderKind::z_ai}}, "ja");
  EXPECT_EQ(ok("save_settings", save_args(whole, {"language"}).dump()), "null");
  auto repaired = current_settings();
  EXPECT_EQ(repaired.language, "ja");
  EXPECT_EQ(repaired.provider_profiles, whole.provider_profiles);
}

TEST_F(SettingsCommandsTest, WithoutFieldsTheWholeRecordIsSaved) {
  Settings other = current_settings();
  other.use_24_hour_time = true;
  save_settings(other);
  Settings stale = settings_with({{"anthropic-9", ProviderKind::anthropic}}, "fr");
  for (const Json& args : {Json{{"settings", Json::parse(settings::serialize(stale))}},
                           Json{{"settings", Json::parse(settings::serialize(stale))}, {"fields", nullptr}}}) {
    save_settings(other);
    EXPECT_EQ(ok("save_settings", args.dump()), "null");
    auto saved = current_settings();
    EXPECT_FALSE(saved.use_24_hour_time);
    EXPECT_EQ(saved.language, "fr");
    EXPECT_EQ(saved.provider_profiles, stale.provider_profiles);
  }
}

// A profile the user adds while the widget pins none is pinned to it, so
// the widget shown by default shows usage rather than an empty box.
TEST_F(SettingsCommandsTest, AProfileAddedWhileNoneIsPinnedIsPinned) {
  const auto pinned = [](Settings s, std::vector<std::string> ids) {
    s.widget_provider_ids = std::move(ids);
    return s;
  };
  const Settings none = settings_with({});
  const Settings one = settings_with({{"openai-1", ProviderKind::openai}});
  const Settings two = settings_with({{"openai-1", ProviderKind::openai}, {"google-2", ProviderKind::google}});
  const Settings three = settings_with(
      {{"openai-1", ProviderKind::openai}, {"google-2", ProviderKind::google}, {"z_ai-3", ProviderKind::z_ai}});
  Settings renamed = one;
  renamed.provider_profiles[0].nickname = "Work";
  const std::vector<std::string> add_fields{"providerProfiles", "providerRefreshIntervals"};
  struct Case {
    const char* name;
    Settings stored;
    Settings saved;
    std::optional<std::vector<std::string>> fields;  // none: the whole record
    std::vector<std::string> pins;
  };
  const Case cases[] = {
      {"the first profile on the defaults", none, one, add_fields, {"openai-1"}},
      {"the first profile, saved whole", none, one, std::nullopt, {"openai-1"}},
      {"two at once: the first of them", none, three, add_fields, {"openai-1"}},
      {"another while one is pinned", pinned(one, {"openai-1"}), two, add_fields, {"openai-1"}},
      {"another after the user unpinned all", one, two, add_fields, {"google-2"}},
      {"a pin of no profile counts as none", pinned(one, {"gone-9"}), two, add_fields, {"gone-9", "google-2"}},
      {"no profile added: nothing pinned", one, renamed, std::vector<std::string>{"providerProfiles"}, {}},
      {"a pin saved with the add stays the only one",
       none,
       pinned(two, {"google-2"}),
       std::vector<std::string>{"providerProfiles", "providerRefreshIntervals", "widgetProviderIds"},
       {"google-2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    save_settings(c.stored);
    const std::size_t mark = events().size();
    Json args{{"settings", Json::parse(settings::serialize(c.saved))}};
    if (c.fields) args["fields"] = *c.fields;
    EXPECT_EQ(ok("save_settings", args.dump()), "null");
    const Settings now = current_settings();
    EXPECT_EQ(now.widget_provider_ids, c.pins);
    EXPECT_EQ(now.provider_profiles, c.saved.provider_profiles);
    // The windows hear of the pin with the save.
    const auto changes = changes_since(mark);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].widget_provider_ids, c.pins);
  }
}

TEST_F(SettingsCommandsTest, FieldArgumentErrorsChangeNothing) {
  const Json record = Json::parse(settings::serialize(settings_with({}, "de")));
  const std::string prefix = "invalid args `fields` for command `save_settings`: ";
  struct Case {
    Json fields;
    std::string error;
  };
  const Case cases[] = {
      {"language", prefix + "invalid type: string \"language\", expected a sequence"},
      {Json{{"language", true}}, prefix + "invalid type: map, expected a sequence"},
      {Json::array({"language", 1}), prefix + "invalid type: integer `1`, expected a string"},
      {Json::array({"language", "reverse"}), prefix + "unknown field `reverse`, expected one of " +
                                                 "`providerRefreshIntervals`, `language`, `widgetVisible`, "
                                                 "`widgetDisplayMode`, `widgetPosition`, `widgetMonitorId`, "
                                                 "`widgetProviderIds`, `widgetOpacity`, "
                                                 "`widgetUsageBarWidthPercent`, `mainWindowWidth`, "
                                                 "`mainWindowHeight`, `providerProfiles`, `startInTray`, "
                                                 "`mainWindowColorMode`, `mainWindowTimelineVisible`, "
                                                 "`reverseUsageDisplay`, `use24HourTime`, "
                                                 "`anthropicHideOrgSelector`, `openaiHideSparkUsage`, "
                                                 "`googleHideClaudeGptUsage`, `anthropicHideModelWindows`, "
                                                 "`autoStartOnBoot`, "
                                                 "`usageNotificationsEnabled`, `usageNotificationThresholds`"},
  };
  const auto before = snapshot();
  const std::size_t mark = events().size();
  for (const Case& c : cases) {
    EXPECT_EQ(error("save_settings", Json{{"settings", record}, {"fields", c.fields}}.dump()), c.error);
  }
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(events().size(), mark);
}

}  // namespace
}  // namespace meterlo::commands
