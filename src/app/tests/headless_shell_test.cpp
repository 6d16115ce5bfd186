#include "app/headless_shell.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace {

TEST(HeadlessShellTest, MonitorsFromFileAndEvents) {
  const meterlo::testing::TempDir dir;
  const auto file = dir / "monitors.json";
  // The first entry has a negative x and scale 1.25; the second has a null name and number 1.
  std::ofstream(file) << R"([{"id":"name:DP-1","number":2,"name":"DP-1","x":-1920,"y":0,"width":1920,"height":1080,"scaleFactor":1.25},
                             {"id":"x","number":1,"name":null,"x":0,"y":0,"width":2560,"height":1440,"scaleFactor":1.0}])";
  ::setenv("METERLO_MONITORS_FILE", file.c_str(), 1);
  std::vector<std::string> events;
  meterlo::app::HeadlessShell shell([&](std::string_view e, std::string_view p) {
    events.push_back(std::string(e) + " " + std::string(p));
  });
  auto monitors = shell.monitors();
  ASSERT_TRUE(monitors) << monitors.error();
  ASSERT_EQ(monitors->size(), 2u);
  EXPECT_EQ((*monitors)[0].x, -1920);
  EXPECT_EQ((*monitors)[0].name, "DP-1");
  // The primary monitor is expected to be the second entry (number 1, width 2560), not the first
  // in the list.
  auto primary = shell.primary_monitor();
  ASSERT_TRUE(primary && primary->has_value());
  EXPECT_EQ((*primary)->width, 2560u);
  EXPECT_FALSE((*primary)->name.has_value());
  // emit passes the event name and payload to the callback, which joins them here with a space.
  ASSERT_TRUE(shell.emit("settings-changed", "{}"));
  EXPECT_EQ(events, std::vector<std::string>{"settings-changed {}"});

  ::unsetenv("METERLO_MONITORS_FILE");
  auto fallback = shell.monitors();
  ASSERT_TRUE(fallback);
  ASSERT_EQ(fallback->size(), 1u);
  EXPECT_EQ((*fallback)[0].name, "headless");
}

// Only a list it was given counts as the desktop's monitors, an empty one
// too; the stand-in screen does not.
TEST(HeadlessShellTest, KnowsTheMonitorsOnlyFromAList) {
  const meterlo::testing::TempDir dir;
  const auto file = dir / "monitors.json";
  std::ofstream(file) << "[]";
  ::unsetenv("METERLO_MONITORS_FILE");
  meterlo::app::HeadlessShell shell([](std::string_view, std::string_view) {});
  // Both an unset and an empty variable leave the monitors unknown.
  EXPECT_FALSE(shell.knows_monitors());
  ::setenv("METERLO_MONITORS_FILE", "", 1);
  EXPECT_FALSE(shell.knows_monitors());
  ::setenv("METERLO_MONITORS_FILE", file.c_str(), 1);
  EXPECT_TRUE(shell.knows_monitors());
  ::unsetenv("METERLO_MONITORS_FILE");
  // A list set directly counts as known even when it is empty and the variable is unset.
  shell.set_monitors({}, std::nullopt);
  EXPECT_TRUE(shell.knows_monitors());
}

TEST(HeadlessShellTest, InjectedFailuresForeverOrForAFewCalls) {
  std::vector<std::string> events;
  meterlo::app::HeadlessShell shell([&](std::string_view e, std::string_view) { events.emplace_back(e); });
  // A count of 2 fails the next two calls, then calls pass again. The failed emits never reach the
  // callback, so only "c" is recorded.
  shell.fail_operation("emit", "closed", 2);
  EXPECT_EQ(shell.emit("a", "{}").error(), "closed");
  EXPECT_EQ(shell.emit("b", "{}").error(), "closed");
  EXPECT_TRUE(shell.emit("c", "{}"));
  EXPECT_EQ(events, std::vector<std::string>{"c"});

  // Without a count, every call fails, and the failed show_window leaves the window hidden.
  shell.fail_operation("show_window", "gone");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(shell.show_window("main").error(), "gone");
  EXPECT_FALSE(shell.window("main")->visible);
  // An empty message clears the injected failure.
  shell.fail_operation("show_window", "");
  EXPECT_TRUE(shell.show_window("main"));

  shell.fail_operation("focus_window", "busy", 1);
  EXPECT_EQ(shell.focus_window("main").error(), "busy");
  EXPECT_TRUE(shell.focus_window("main"));
  EXPECT_TRUE(shell.window("main")->focused);
}

TEST(HeadlessShellTest, HomeFolderCanBeNamedByTheTest) {
  meterlo::app::HeadlessShell shell([](std::string_view, std::string_view) {});
  // Records the real home folder so the test can check that nullopt restores it; an empty path is
  // an override, not a reset.
  const auto user_home = shell.home_dir();
  shell.set_home_dir("/tmp/somebody");
  EXPECT_EQ(shell.home_dir(), "/tmp/somebody");
  shell.set_home_dir(std::filesystem::path());
  EXPECT_EQ(shell.home_dir(), "");
  shell.set_home_dir(std::nullopt);
  EXPECT_EQ(shell.home_dir(), user_home);
}

}  // namespace
