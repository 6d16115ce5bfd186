/*
 * Tests for the settings store, which reads settings.json from a data folder under the home named
 * by USERPROFILE, normalises it against the monitor list in the file named by
 * METERLO_MONITORS_FILE, validates it and saves it. The fixture gives each test its own temporary
 * home and a two-monitor list, and records every event the headless shell emits. The tests check
 * several things: the defaults when no file exists, write-back on read when normalisation changes
 * the record, saves that validate and then emit settings-changed, monitor and threshold fallbacks,
 * and failures that leave the file as it was. They also check the provider-kind lookup, which
 * reads the file without normalising it.
 */
#include "settings/settings_store.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>

#include "app/headless_shell.h"
#include "settings/paths.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using meterlo::settings::Settings;

// A data folder of its own and a monitor list the test chooses.
class SettingsStoreTest : public ::testing::Test {
 protected:
  // Pointing USERPROFILE at the temporary root puts the data folder at root/.meterlo, which the
  // first test checks.
  void SetUp() override {
    ::setenv("USERPROFILE", root_.path().c_str(), 1);
    set_monitors(R"([{"number":1,"name":"DP-1","x":0,"y":0,"width":2560,"height":1440,"scaleFactor":1.0},
                     {"number":2,"name":"HDMI-1","x":2560,"y":0,"width":1920,"height":1080,"scaleFactor":1.25}])");
  }
  // Only the monitor variable is cleared; USERPROFILE is set again by the next SetUp.
  void TearDown() override { ::unsetenv("METERLO_MONITORS_FILE"); }

  // The monitor list is written into the root, outside the data folder, so it never shows up among
  // the data folder's files.
  void set_monitors(const std::string& json) {
    const fs::path file = root_ / "monitors.json";
    std::ofstream(file) << json;
    ::setenv("METERLO_MONITORS_FILE", file.c_str(), 1);
  }
  // Binary mode writes the text byte for byte, so embedded NUL characters and newlines reach the
  // file unchanged.
  void write_settings(const std::string& text) {
    fs::create_directories(meterlo::settings::data_dir());
    std::ofstream(meterlo::settings::settings_path(), std::ios::binary) << text;
  }
  std::string file() { return meterlo::testing::read_text(meterlo::settings::settings_path()); }

  meterlo::testing::TempDir root_;
  std::vector<std::string> events_;
  // Each emitted event is recorded as its name, a space and its payload.
  meterlo::app::HeadlessShell shell_{
      [this](std::string_view e, std::string_view p) { events_.push_back(std::string(e) + " " + std::string(p)); }};
};

// The closing brace is left off so that tests can append members before closing the record
// themselves.
constexpr const char* kMinimal =
    R"({"language":"en","widgetVisible":true,"widgetPosition":"bottom-right","widgetOpacity":0.9)";

TEST_F(SettingsStoreTest, MissingFileGivesNormalisedDefaultsAndWritesNothing) {
  EXPECT_EQ(meterlo::settings::data_dir(), root_ / ".meterlo");
  // With no file, the monitor id is filled in from the monitor list, but the read still creates
  // nothing and emits nothing.
  auto read = meterlo::settings::read_settings(shell_);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->widget_monitor_id, "name:DP-1");
  EXPECT_FALSE(fs::exists(meterlo::settings::settings_path()));
  EXPECT_TRUE(events_.empty());
}

TEST_F(SettingsStoreTest, PersistNormalisesValidatesWritesAndEmits) {
  Settings s = Settings::defaults();
  s.provider_profiles.push_back({"openai-1", tessun::ProviderKind::openai, std::nullopt});
  s.provider_refresh_intervals["gone-1"] = 10;
  s.widget_monitor_id = "name:unplugged";
  // The save drops the interval of "gone-1", which has no profile. It gives the new profile an
  // interval of 30 and replaces the unknown monitor with DP-1.
  ASSERT_TRUE(meterlo::settings::persist_settings(shell_, s));
  auto back = meterlo::settings::read_settings(shell_);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->provider_refresh_intervals, (std::map<std::string, std::uint64_t>{{"openai-1", 30}}));
  EXPECT_EQ(back->widget_monitor_id, "name:DP-1");
  // The file holds the pretty form, while the event carries the compact form of the same
  // normalised record.
  EXPECT_EQ(file(), meterlo::settings::serialize_pretty(*back));
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0], "settings-changed " + meterlo::settings::serialize(*back));
}

constexpr const char* kThresholdsError =
    "usage_notification_thresholds must hold one or two whole percentages from 1 to 100";

TEST_F(SettingsStoreTest, InvalidRecordsLeaveTheFileAndEmitNothing) {
  // A valid save first creates a file, so that later failed saves can be compared against its
  // exact text.
  ASSERT_TRUE(meterlo::settings::persist_settings(shell_, Settings::defaults()));
  const std::string before = file();
  events_.clear();
  struct Case {
    std::function<void(Settings&)> change;
    std::string error;
  };
  const Case cases[] = {
      {[](Settings& s) { s.widget_opacity = 1.5; }, "widget_opacity must be between 0 and 1"},
      {[](Settings& s) { s.widget_opacity = -0.01; }, "widget_opacity must be between 0 and 1"},
      {[](Settings& s) { s.widget_opacity = std::nan(""); }, "widget_opacity must be between 0 and 1"},
      {[](Settings& s) { s.widget_usage_bar_width_percent = 59; },
       "widget_usage_bar_width_percent must be between 60 and 100"},
      {[](Settings& s) { s.widget_usage_bar_width_percent = 101; },
       "widget_usage_bar_width_percent must be between 60 and 100"},
      {[](Settings& s) { s.widget_position = "Bottom-Right"; }, "invalid widget_position"},
      {[](Settings& s) {
         s.provider_profiles = {{"b-1", tessun::ProviderKind::openai, {}}, {"a-1", tessun::ProviderKind::openai, {}}};
         // Both intervals exceed 3600, but the error names a-1: the map is ordered by key, so a-1
         // is checked before b-1 even though b-1's profile comes first.
         s.provider_refresh_intervals = {{"b-1", 3601}, {"a-1", 4000}};
       },
       "provider_refresh_intervals.a-1 cannot exceed 3600 seconds"},
      {[](Settings& s) { s.usage_notification_thresholds = {}; }, kThresholdsError},
      {[](Settings& s) { s.usage_notification_thresholds = {0}; }, kThresholdsError},
      {[](Settings& s) {
         s.usage_notification_thresholds = {80, 101};
       },
       kThresholdsError},
      {[](Settings& s) {
         s.usage_notification_thresholds = {10, 20, 30};
       },
       kThresholdsError},
  };
  for (const auto& c : cases) {
    Settings s = Settings::defaults();
    c.change(s);
    auto saved = meterlo::settings::persist_settings(shell_, s);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), c.error);
  }
  // None of the refused saves touched the file or emitted an event.
  EXPECT_EQ(file(), before);
  EXPECT_TRUE(events_.empty());

  Settings edge = Settings::defaults();
  // 0 and 60 are the inclusive lower bounds of their ranges and are accepted.
  edge.widget_opacity = 0;
  edge.widget_usage_bar_width_percent = 60;
  EXPECT_TRUE(meterlo::settings::persist_settings(shell_, edge));
  Settings blank = Settings::defaults();
  set_monitors("[]");
  blank.widget_monitor_id = " \xE3\x80\x80";
  // Validation alone, with no monitors listed, refuses a monitor id made only of these bytes.
  EXPECT_TRUE(meterlo::settings::validate_settings(blank).has_value() == false);
}

TEST_F(SettingsStoreTest, NotificationThresholdsAreKeptAscendingAndAFileEditedWrongReadsAsTheDefaults) {
  // An older file has neither field: notifications on, at 80 and 95 %.
  write_settings(std::string(kMinimal) + "}");
  auto older = meterlo::settings::read_settings(shell_);
  ASSERT_TRUE(older) << older.error();
  EXPECT_TRUE(older->usage_notifications_enabled);
  EXPECT_EQ(older->usage_notification_thresholds, (std::vector<std::uint64_t>{80, 95}));

  struct Case {
    const char* stored;
    std::vector<std::uint64_t> read;
  };
  const Case cases[] = {
      {"[95, 80]", {80, 95}}, {"[90, 90]", {90}}, {"[100]", {100}},
      {"[]", {80, 95}},       {"[0]", {80, 95}},  {"[50, 60, 70]", {80, 95}},
  };
  for (const auto& c : cases) {
    write_settings(std::string(kMinimal) + R"(,"usageNotificationThresholds":)" + c.stored + "}");
    auto read = meterlo::settings::read_settings(shell_);
    ASSERT_TRUE(read) << c.stored << ": " << read.error();
    EXPECT_EQ(read->usage_notification_thresholds, c.read) << c.stored;
    // What was read is what the file holds now, so another field's save works.
    EXPECT_EQ(file(), meterlo::settings::serialize_pretty(*read)) << c.stored;
  }

  Settings s = Settings::defaults();
  s.usage_notification_thresholds = {95, 5};
  // A save sorts the thresholds the same way, and 5 is within the allowed 1 to 100.
  ASSERT_TRUE(meterlo::settings::persist_settings(shell_, s));
  EXPECT_EQ(meterlo::settings::read_settings(shell_)->usage_notification_thresholds,
            (std::vector<std::uint64_t>{5, 95}));
}

TEST_F(SettingsStoreTest, LegacyKeysAndWriteBack) {
  write_settings(std::string(kMinimal) + R"(,"widgetProviderId":"openai-1","widgetMonitorNumber":2,
      "providerProfiles":[{"id":"openai-1","kind":"openai"}],"providerRefreshIntervals":{"openai-1":45}})");
  auto read = meterlo::settings::read_settings(shell_);
  ASSERT_TRUE(read) << read.error();
  // The legacy single widgetProviderId becomes a one-element widget_provider_ids list.
  EXPECT_EQ(read->widget_provider_ids, std::vector<std::string>{"openai-1"});
  // widgetMonitorNumber 2 matches the listed monitor numbered 2, giving that monitor's name id.
  EXPECT_EQ(read->widget_monitor_id, "name:HDMI-1");
  // The legacy moves alone are no change: the file keeps its legacy keys.
  EXPECT_NE(file().find("widgetMonitorNumber"), std::string::npos);

  // Numbers that match no listed monitor, and values that are not whole numbers, fall back to the
  // first monitor.
  for (const char* number : {"0", "4", "-1", "1.5", "\"2\""}) {
    write_settings(std::string(kMinimal) + ",\"widgetMonitorNumber\":" + number + "}");
    auto r = meterlo::settings::read_settings(shell_);
    ASSERT_TRUE(r) << number << ": " << r.error();
    EXPECT_EQ(r->widget_monitor_id, "name:DP-1") << number;
  }

  // A profile without an interval gains its default and the file is rewritten.
  write_settings(std::string(kMinimal) +
                 R"(,"providerProfiles":[{"id":"google-1","kind":"google"}],"widgetMonitorId":"name:DP-1"})");
  ASSERT_TRUE(meterlo::settings::read_settings(shell_));
  // A google profile's default interval is 60, and the pretty writer puts a space after the colon.
  EXPECT_NE(file().find("\"google-1\": 60"), std::string::npos) << file();
  // Reads in this test did write the file, but only saves emit settings-changed.
  EXPECT_TRUE(events_.empty()) << "a read never emits";
}

TEST_F(SettingsStoreTest, MonitorFallbacks) {
  // Taskbar mode always uses the primary monitor.
  write_settings(std::string(kMinimal) + R"(,"widgetDisplayMode":"taskbar","widgetMonitorId":"name:HDMI-1"})");
  // In taskbar mode, a stored secondary monitor is replaced by DP-1.
  EXPECT_EQ(meterlo::settings::read_settings(shell_)->widget_monitor_id, "name:DP-1");
  // No primary: the first listed monitor.
  set_monitors(R"([{"number":2,"name":"   ","x":-1920,"y":0,"width":1920,"height":1080,"scaleFactor":1.25}])");
  write_settings(std::string(kMinimal) + R"(,"widgetMonitorId":"name:DP-1"})");
  EXPECT_EQ(meterlo::settings::read_settings(shell_)->widget_monitor_id, "geometry:-1920:0:1920:1080:1.250");
  // No monitors: no id, and the file is rewritten.
  set_monitors("[]");
  auto none = meterlo::settings::read_settings(shell_);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->widget_monitor_id);
  // With no monitor at all, the id becomes none, and the changed record is written back as null.
  EXPECT_NE(file().find("\"widgetMonitorId\": null"), std::string::npos);
}

TEST_F(SettingsStoreTest, UnreadableFilesFailUntilASaveRepairsThem) {
  write_settings("");
  auto empty = meterlo::settings::read_settings(shell_);
  ASSERT_FALSE(empty);
  // An empty file fails with a parse error that mentions EOF.
  EXPECT_NE(empty.error().find("EOF"), std::string::npos) << empty.error();
  write_settings(R"({"language":"en","token":"sk-secret" oops})");
  auto broken = meterlo::settings::read_settings(shell_);
  ASSERT_FALSE(broken);
  // The token's text must not appear in the error, even though the parse fails right next to it.
  EXPECT_EQ(broken.error().find("sk-secret"), std::string::npos) << "errors never quote the file";
  // A full save replaces the unreadable file, after which reads succeed again.
  ASSERT_TRUE(meterlo::settings::persist_settings(shell_, Settings::defaults()));
  EXPECT_TRUE(meterlo::settings::read_settings(shell_));
}

// Only a missing file means there are no settings yet. A file that cannot
// be looked at or read fails every read, and a save of some members writes
// nothing: the file may hold the user's settings whole.
TEST_F(SettingsStoreTest, AFileThatCannotBeLookedAtOrReadFailsReadsAndFieldSaves) {
  struct Case {
    const char* name;
    std::function<void()> hide;  // makes status() or the read of the settings file fail
    const char* error;
    bool needs_permissions;  // root searches any folder
  };
  const Case cases[] = {
      {"a loop of links",
       [&] {
         fs::create_directories(meterlo::settings::data_dir());
         fs::create_symlink("settings.json", meterlo::settings::settings_path());
       },
       "Too many levels of symbolic links", false},
      {"a home whose name is too long", [&] { ::setenv("USERPROFILE", (root_ / std::string(300, 'h')).c_str(), 1); },
       "File name too long", false},
      {"a data folder we may not search",
       [&] {
         write_settings(std::string(kMinimal) + R"(,"language":"de"})");
         fs::permissions(meterlo::settings::data_dir(), fs::perms::none);
       },
       "Permission denied", true},
      {"a file we may not read",
       [&] {
         write_settings(std::string(kMinimal) + R"(,"language":"de"})");
         fs::permissions(meterlo::settings::settings_path(), fs::perms::none);
       },
       "Permission denied", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Running as root ignores permissions, so the two permission cases would not fail and are
    // skipped.
    if (c.needs_permissions && ::geteuid() == 0) continue;
    // Each case gets a fresh home, so nothing left by one case affects the next.
    meterlo::testing::TempDir home;
    ::setenv("USERPROFILE", home.path().c_str(), 1);
    c.hide();

    auto read = meterlo::settings::read_settings(shell_);
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().find(c.error), std::string::npos) << read.error();
    EXPECT_NE(read.error().find(meterlo::settings::settings_path().string()), std::string::npos) << read.error();
    // The provider-kind lookup must fail with exactly the same text as the full read.
    auto kind = meterlo::settings::read_provider_kind("openai-1");
    ASSERT_FALSE(kind);
    EXPECT_EQ(kind.error(), read.error());

    Settings changes = Settings::defaults();
    changes.use_24_hour_time = true;
    // A save of a single field needs the stored file as its base, so it fails too, instead of
    // writing defaults over it.
    auto saved = meterlo::settings::persist_settings_fields(
        shell_, changes, *meterlo::settings::SettingsFields::from_keys({"use24HourTime"}));
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().find(c.error), std::string::npos) << saved.error();
    EXPECT_TRUE(events_.empty());
    // Nothing was written: the folder holds what the case put there.
    std::error_code ec;
    // Permissions are given back with the error ignored, so the folder can be listed and the file
    // read below; the error is ignored because the folder may not exist.
    fs::permissions(meterlo::settings::data_dir(), fs::perms::owner_all, ec);
    fs::permissions(meterlo::settings::settings_path(), fs::perms::owner_read, fs::perm_options::add, ec);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(meterlo::settings::data_dir(), ec)) {
      names.push_back(entry.path().filename().string());
    }
    // The folder holds at most settings.json, so no temporary or replacement file was left behind.
    EXPECT_LE(names.size(), 1u);
    if (!names.empty()) {
      EXPECT_EQ(names[0], "settings.json");
    }
    // In the loop case, the link itself is checked; otherwise the stored text must be unchanged.
    if (fs::is_symlink(fs::symlink_status(meterlo::settings::settings_path(), ec))) {
      EXPECT_EQ(fs::read_symlink(meterlo::settings::settings_path()), "settings.json");
    } else if (!names.empty()) {
      EXPECT_EQ(file(), std::string(kMinimal) + R"(,"language":"de"})");
    }
  }
}

// A shell that does not know the desktop's monitors (meterlo-invoke without
// a monitor list) leaves the stored widget monitor as it is, and a read
// writes nothing for it: the stand-in screen must not move the user's widget.
TEST_F(SettingsStoreTest, WithoutAMonitorListTheStoredMonitorStays) {
  ::unsetenv("METERLO_MONITORS_FILE");
  struct Case {
    const char* name;
    const char* members;
    std::optional<std::string> monitor;
  };
  // Without a monitor list, a legacy number is not turned into any id.
  const Case cases[] = {
      {"another monitor", R"("widgetMonitorId":"name:DP-2")", "name:DP-2"},
      {"a secondary one in taskbar mode", R"("widgetDisplayMode":"taskbar","widgetMonitorId":"name:DP-2")",
       "name:DP-2"},
      {"none", R"("widgetMonitorId":null)", std::nullopt},
      {"a legacy number", R"("widgetMonitorNumber":1)", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = std::string(kMinimal) + "," + c.members + "}";
    write_settings(text);
    auto read = meterlo::settings::read_settings(shell_);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->widget_monitor_id, c.monitor);
    // The stored text is left exactly as written, with no write-back for the monitor.
    EXPECT_EQ(file(), text);
  }

  // A write-back for another reason, and a save, keep the monitor too.
  write_settings(std::string(kMinimal) +
                 R"(,"providerProfiles":[{"id":"google-1","kind":"google"}],"widgetMonitorId":"name:DP-2"})");
  auto read = meterlo::settings::read_settings(shell_);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(file(), meterlo::settings::serialize_pretty(*read));
  EXPECT_EQ(read->widget_monitor_id, "name:DP-2");
  Settings saved = *read;
  // A save keeps a monitor that no list names.
  saved.widget_monitor_id = "name:HDMI-3";
  ASSERT_TRUE(meterlo::settings::persist_settings(shell_, saved));
  EXPECT_EQ(meterlo::settings::read_settings(shell_)->widget_monitor_id, "name:HDMI-3");

  // No file: the defaults name no monitor, and nothing is written.
  fs::remove(meterlo::settings::settings_path());
  // Without a monitor list, the defaults are not given a monitor either.
  auto defaults = meterlo::settings::read_settings(shell_);
  ASSERT_TRUE(defaults) << defaults.error();
  EXPECT_EQ(defaults->widget_monitor_id, std::nullopt);
  EXPECT_FALSE(fs::exists(meterlo::settings::settings_path()));
}

// The kind lookup of the polling commands reads the file as it is and fails
// with the same texts as a full read.
TEST_F(SettingsStoreTest, ProviderKindLookupReadsOnlyTheFile) {
  const std::string with_profile =
      std::string(kMinimal) + R"(,"providerProfiles":[{"id":"g-1","kind":"google"}],"widgetMonitorId":"name:gone"})";
  struct Case {
    const char* name;
    std::optional<std::string> text;  // nullopt: no file
    const char* id;
  };
  // The with_profile text names a monitor that is not listed, and its profile has no interval, so
  // a full read would rewrite it.
  const Case cases[] = {
      {"no file", std::nullopt, "g-1"},
      {"empty", "", "g-1"},
      {"broken", R"({"language":"en" oops})", "g-1"},
      {"bad record", R"({"language":5})", "g-1"},
      {"unknown id", with_profile, "g-2"},
      {"found", with_profile, "g-1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(meterlo::settings::settings_path());
    if (c.text) write_settings(*c.text);
    // The lookup runs before the full read, because the full read may write the file back and hide
    // whether the lookup wrote anything.
    auto kind = meterlo::settings::read_provider_kind(c.id);
    // Nothing was normalised or written back.
    EXPECT_EQ(fs::exists(meterlo::settings::settings_path()), c.text.has_value());
    if (c.text) {
      EXPECT_EQ(file(), *c.text);
    }

    auto full = meterlo::settings::read_settings(shell_);
    // The expected result comes from a full read followed by provider_kind_of, or that read's own
    // error.
    auto expected = full ? meterlo::settings::provider_kind_of(*full, c.id)
                         : meterlo::Result<tessun::ProviderKind, std::string>(meterlo::fail(full.error()));
    ASSERT_EQ(kind.has_value(), expected.has_value());
    if (kind) {
      // Only the found case succeeds; every other case must fail with the same text as the full
      // read's path.
      EXPECT_EQ(*kind, tessun::ProviderKind::google);
    } else {
      EXPECT_EQ(kind.error(), expected.error());
    }
  }
}

TEST(MonitorIdTest, NameOrGeometry) {
  using meterlo::settings::monitor_id;
  EXPECT_EQ(monitor_id(std::string("HDMI-1"), 0, 0, 1920, 1080, 1.0), "name:HDMI-1");
  // A name is used as it stands, surrounding spaces included.
  EXPECT_EQ(monitor_id(std::string(" DP 2 "), 0, 0, 1920, 1080, 1.0), "name: DP 2 ");
  // A name of only spaces, or no name, gives a geometry id with the scale printed to three
  // decimals.
  EXPECT_EQ(monitor_id(std::string("   "), 0, 0, 1920, 1080, 1.25), "geometry:0:0:1920:1080:1.250");
  EXPECT_EQ(monitor_id(std::nullopt, -1920, -5, 1920, 1080, 1.0), "geometry:-1920:-5:1920:1080:1.000");
}

TEST(ProviderProfilesTest, NewIdsAndLookups) {
  const auto profile = meterlo::settings::new_provider_profile(tessun::ProviderKind::z_ai);
  // A new id starts with the kind's name and a dash.
  EXPECT_EQ(profile.id.rfind("z_ai-", 0), 0u);
  // The rest of the id must parse as a number above this fixed floor.
  EXPECT_GT(std::stoll(profile.id.substr(5)), 1'700'000'000'000LL);
  EXPECT_FALSE(profile.nickname);
  Settings s;
  s.provider_profiles = {{"a", tessun::ProviderKind::google, {}}, {"a", tessun::ProviderKind::openai, {}}};
  // When two profiles share an id, the first one listed is returned.
  EXPECT_EQ(*meterlo::settings::provider_kind_of(s, "a"), tessun::ProviderKind::google);
  // Ids are compared case-sensitively, so "A" matches nothing.
  EXPECT_EQ(meterlo::settings::provider_kind_of(s, "A").error(), "Provider profile not found");
}

}  // namespace

namespace {

using namespace std::string_literals;

// settings.json is read whole by the strict rule, except that a member given
// twice is merged (the later one stays), as the record reader expects.
TEST_F(SettingsStoreTest, TheFileIsReadWholeAndMembersOfOneNameKeepTheLast) {
  const std::string record = kMinimal + "}"s;
  const std::pair<std::string, std::string> refused[] = {
      {record + "\0"s, "trailing characters at line 1 column 91"},
      {record + "\0{\"language\":\"x\"}"s, "trailing characters at line 1 column 91"},
      {record + "\n\0"s, "trailing characters at line 2 column 1"},
      {"{\"language\":\"en\0\"}"s, "syntax error at line 1 column 16"},
      {kMinimal + ",\"x\":"s + std::string(128, '[') + std::string(128, ']') + "}", "recursion limit exceeded"},
  };
  for (const auto& [text, error] : refused) {
    write_settings(text);
    auto read = meterlo::settings::read_settings(shell_);
    ASSERT_FALSE(read) << ::testing::PrintToString(text);
    EXPECT_EQ(read.error(), error);
  }

  // language and widgetPosition each appear twice, and the later values are the ones read.
  write_settings(R"({"language":"de","widgetVisible":false,"widgetPosition":"top-left","widgetOpacity":0.5,)"
                 R"("widgetPosition":"bottom-right","language":"en"})");
  auto merged = meterlo::settings::read_settings(shell_);
  ASSERT_TRUE(merged) << merged.error();
  EXPECT_EQ(merged->language, "en");
  EXPECT_EQ(merged->widget_position, "bottom-right");
  EXPECT_FALSE(merged->widget_visible);
}

}  // namespace
