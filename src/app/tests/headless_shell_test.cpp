#include "app/headless_shell.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

TEST(HeadlessShellTest, MonitorsFromFileAndEvents) {
  const auto file = std::filesystem::temp_directory_path() / ("meterlo-monitors-" + std::to_string(::getpid()));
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
  auto primary = shell.primary_monitor();
  ASSERT_TRUE(primary && primary->has_value());
  EXPECT_EQ((*primary)->width, 2560u);
  EXPECT_FALSE((*primary)->name.has_value());
  ASSERT_TRUE(shell.emit("settings-changed", "{}"));
  EXPECT_EQ(events, std::vector<std::string>{"settings-changed {}"});

  ::unsetenv("METERLO_MONITORS_FILE");
  auto fallback = shell.monitors();
  ASSERT_TRUE(fallback);
  ASSERT_EQ(fallback->size(), 1u);
  EXPECT_EQ((*fallback)[0].name, "headless");
  std::filesystem::remove(file);
}

}  // namespace
