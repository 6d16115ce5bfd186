/*
 * Checks the pair of sync commands that keep the app update's available version in shared state.
 * set_app_update_available_version takes an availableVersion string, null or nothing.
 * get_app_update_available_version answers the stored value as JSON text. Each accepted set also
 * emits an app-update-available-version-changed event. A value of the wrong type is refused with a
 * typed error, and the stored version stays as it was.
 */
#include "commands/update_state_commands.h"

#include <gtest/gtest.h>

#include "command_test.h"

namespace {

// Both commands are sync: call_sync checks they answer on the calling thread
// before invoke returns.
using UpdateStateCommandsTest = meterlo::testing::CommandTest;

// The steps run in order, and each get is checked against the set just before it. An empty string
// is kept as a value and answers as "", not as null.
TEST_F(UpdateStateCommandsTest, VersionIsStoredReadAndCleared) {
  EXPECT_EQ(*call_sync("get_app_update_available_version"), "null");  // before any update check
  // Each pair holds the set's arguments and the JSON the following get must answer. The escaped
  // quotes in the second step must come back escaped the same way.
  const std::pair<std::string, std::string> steps[] = {
      {R"({"availableVersion":"1.4.2"})", R"("1.4.2")"},
      {R"({"availableVersion":"2.0.0-beta \"x\""})", R"("2.0.0-beta \"x\"")"},
      {R"({"availableVersion":null})", "null"},
      {R"({"availableVersion":"1.5.0"})", R"("1.5.0")"},
      {"{}", "null"},  // an absent version clears it too
      {R"({"availableVersion":""})", R"("")"},
  };
  for (const auto& [args, answer] : steps) {
    // An accepted set answers the JSON null. The streamed args name the step that failed.
    ASSERT_EQ(*call_sync("set_app_update_available_version", args), "null") << args;
    EXPECT_EQ(*call_sync("get_app_update_available_version"), answer) << args;
  }
}

TEST_F(UpdateStateCommandsTest, BothWindowsShareTheValue) {
  // The main window stores it through the commands, the widget window's
  // calls reach the same state.
  ASSERT_TRUE(call_sync("set_app_update_available_version", R"({"availableVersion":"3.1.0"})"));
  // Reading state_.app_update directly shows that the command wrote the same AppState that the
  // test fixture holds.
  EXPECT_EQ(state_.app_update.available_version()->value_or(""), "3.1.0");
  // Writing through the state and then reading through the command proves the sharing works in
  // both directions.
  ASSERT_TRUE(state_.app_update.set_available_version(std::string("3.2.0")));
  EXPECT_EQ(*call_sync("get_app_update_available_version"), R"("3.2.0")");
}

TEST_F(UpdateStateCommandsTest, EachStoredVersionIsToldAsAnEvent) {
  // The resident's floating widget draws its update border from the event.
  ASSERT_TRUE(call_sync("set_app_update_available_version", R"({"availableVersion":"3.1.0"})"));
  ASSERT_TRUE(call_sync("set_app_update_available_version", R"({"availableVersion":null})"));
  // The refused integer adds no event, so the expected list below has exactly two entries.
  ASSERT_FALSE(call_sync("set_app_update_available_version", R"({"availableVersion":1})"));
  const std::vector<std::pair<std::string, std::string>> told = {{"app-update-available-version-changed", R"("3.1.0")"},
                                                                 {"app-update-available-version-changed", "null"}};
  EXPECT_EQ(events(), told);
}

TEST_F(UpdateStateCommandsTest, AWrongVersionTypeIsRefusedAndKeepsTheOldValue) {
  ASSERT_TRUE(call_sync("set_app_update_available_version", R"({"availableVersion":"1.0.0"})"));
  const std::pair<std::string, std::string> cases[] = {
      {R"({"availableVersion":1})", "integer `1`"},
      {R"({"availableVersion":true})", "boolean `true`"},
      {R"({"availableVersion":{}})", "map"},
  };
  // The message names the argument and the command, then describes the JSON value it received: an
  // integer and a boolean show their value, while an object is only called a map.
  for (const auto& [args, described] : cases) {
    EXPECT_EQ(call_sync("set_app_update_available_version", args).error(),
              "invalid args `availableVersion` for command `set_app_update_available_version`: invalid type: " +
                  described + ", expected a string");
  }
  // None of the three refused sets replaced the version stored at the start of the test.
  EXPECT_EQ(*call_sync("get_app_update_available_version"), R"("1.0.0")");
}

}  // namespace
