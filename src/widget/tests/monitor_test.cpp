/*
 * Checks how the shell's monitors become widget monitor records, how those records are written as
 * JSON and how a widget's saved monitor id is resolved. A monitor's id is "name:" plus its name
 * when the name has any non-whitespace character; otherwise it is "geometry:" plus position, size
 * and scale written to three decimals. The primary monitor is numbered 1 on its own, while the
 * full list is numbered 1 to n in shell order. An id that matches no listed monitor falls back to
 * the primary. Every lookup reads the shell again, and shell errors come back as the lookup's
 * error.
 */
#include "widget/monitor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/headless_shell.h"

namespace {

using meterlo::app::HeadlessShell;
using meterlo::app::ShellMonitor;
using meterlo::widget::MonitorInfo;

// Every helper monitor is 1920 x 1080, so cases differ only in name, origin and scale.
ShellMonitor monitor(std::optional<std::string> name, std::int32_t x, std::int32_t y, double scale = 1.0) {
  ShellMonitor m;
  m.name = std::move(name);
  m.x = x;
  m.y = y;
  m.width = 1920;
  m.height = 1080;
  m.scale_factor = scale;
  return m;
}

class MonitorTest : public ::testing::Test {
 protected:
  // DP-1, two monitors named HDMI-1, and an unnamed primary monitor left of
  // the others, which the system enumerates last.
  void use_four_monitors(std::optional<std::size_t> primary = 3) {
    // The default primary is index 3, the unnamed monitor at -1920. The two HDMI-1 entries share
    // an id, so lookups show which one wins.
    shell_.set_monitors({monitor("DP-1", 0, 0), monitor("HDMI-1", 1920, 0), monitor("HDMI-1", 3840, 0),
                         monitor(std::nullopt, -1920, 0, 1.25)},
                        primary);
  }

  // The event sink ignores everything, because these tests only read monitors.
  HeadlessShell shell_{[](std::string_view, std::string_view) {}};
};

// The number passes through unchanged. A NaN or infinite scale is written as JSON null, while a
// scale of 1.0 keeps its ".0". Quotes inside a name are escaped in both the id and the name field.
TEST(MonitorInfoTest, RecordsAndTheirJson) {
  struct Case {
    ShellMonitor monitor;
    std::uint64_t number;
    std::string json;
  };
  const Case cases[] = {
      {monitor("DP-1", -1920, -200, 1.5), 2,
       R"({"id":"name:DP-1","number":2,"name":"DP-1","x":-1920,"y":-200,"width":1920,"height":1080,"scaleFactor":1.5})"},
      {monitor(std::nullopt, 0, 0, 1.5), 1,
       R"({"id":"geometry:0:0:1920:1080:1.500","number":1,"name":null,"x":0,"y":0,"width":1920,"height":1080,)"
       R"("scaleFactor":1.5})"},
      {monitor(" DP \"2\" ", 0, 0), 3,
       R"({"id":"name: DP \"2\" ","number":3,"name":" DP \"2\" ","x":0,"y":0,"width":1920,"height":1080,)"
       R"("scaleFactor":1.0})"},
      {monitor("X", 0, 0, std::numeric_limits<double>::quiet_NaN()), 1,
       R"({"id":"name:X","number":1,"name":"X","x":0,"y":0,"width":1920,"height":1080,"scaleFactor":null})"},
      {monitor("X", 0, 0, std::numeric_limits<double>::infinity()), 1,
       R"({"id":"name:X","number":1,"name":"X","x":0,"y":0,"width":1920,"height":1080,"scaleFactor":null})"},
  };
  for (const auto& c : cases) {
    const MonitorInfo info = meterlo::widget::to_monitor_info(c.monitor, c.number);
    EXPECT_EQ(meterlo::widget::monitor_info_json(info), c.json);
  }
  // An empty list is written as "[]".
  EXPECT_EQ(meterlo::widget::monitor_infos_json({}), "[]");
}

// A name made only of whitespace counts as no name, and the id falls back to geometry. A name with
// any other character is used as it is.
TEST(MonitorInfoTest, BlankNamesAreIdentifiedByGeometry) {
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "geometry:-1920:0:1920:1080:1.250"},
      {"", "geometry:-1920:0:1920:1080:1.250"},
      {"   ", "geometry:-1920:0:1920:1080:1.250"},
      {"\t\n\xE3\x80\x80\xC2\xA0", "geometry:-1920:0:1920:1080:1.250"},  // ideographic and no-break spaces
      {" HDMI-1 ", "name: HDMI-1 "},                                     // kept untrimmed
  };
  for (const auto& [name, id] : cases) {
    EXPECT_EQ(meterlo::widget::to_monitor_info(monitor(name, -1920, 0, 1.25), 1).id, id) << name.value_or("(none)");
  }
  // A negative coordinate keeps its sign, and scale 1.0 is written as "1.000".
  EXPECT_EQ(meterlo::widget::to_monitor_info(monitor(std::nullopt, 0, -1080, 1.0), 1).id,
            "geometry:0:-1080:1920:1080:1.000");
}

// The primary is number 1 from primary_monitor_info, but in the full list it keeps its list
// position: index 3 gives number 4.
TEST_F(MonitorTest, ThePrimaryMonitorIsNumberOneWhereverItIsListed) {
  use_four_monitors();
  auto primary = meterlo::widget::primary_monitor_info(shell_);
  ASSERT_TRUE(primary);
  EXPECT_EQ(primary->id, "geometry:-1920:0:1920:1080:1.250");
  EXPECT_EQ(primary->number, 1u);

  auto all = meterlo::widget::available_monitor_infos(shell_);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 4u);
  for (std::size_t i = 0; i < all->size(); ++i) EXPECT_EQ((*all)[i].number, i + 1);
  EXPECT_EQ((*all)[0].id, "name:DP-1");
  EXPECT_EQ((*all)[3].id, primary->id);
  EXPECT_EQ((*all)[3].number, 4u);
}

TEST_F(MonitorTest, FindWidgetMonitor) {
  use_four_monitors();
  struct Case {
    std::optional<std::string> id;
    std::int32_t x;  // tells the answers apart
    std::uint64_t number;
  };
  // Ids must match exactly. For example, "1.25" does not match the stored "1.250", so that case
  // falls back to the primary at x -1920 with number 1.
  const Case cases[] = {
      {std::nullopt, -1920, 1},                        // the primary monitor
      {"name:DP-1", 0, 1},                             // listed first
      {"name:HDMI-1", 1920, 2},                        // two monitors share it: the earlier one
      {"geometry:-1920:0:1920:1080:1.250", -1920, 4},  // listed: its list number
      {"name:dp-1", -1920, 1},                         // no case folding
      {" name:DP-1", -1920, 1},                        // no trimming
      {"name:DP-1 ", -1920, 1},
      {"", -1920, 1},
      {"name:unplugged", -1920, 1},
      {"geometry:-1920:0:1920:1080:1.25", -1920, 1},  // rescaled or renamed: the primary again
  };
  for (const auto& c : cases) {
    auto found = meterlo::widget::find_widget_monitor(shell_, c.id);
    ASSERT_TRUE(found) << c.id.value_or("(none)") << ": " << found.error();
    EXPECT_EQ(found->x, c.x) << c.id.value_or("(none)");
    EXPECT_EQ(found->number, c.number) << c.id.value_or("(none)");
  }
}

// With no primary, a missing or unmatched id fails. A listed id still resolves, here to the first
// HDMI-1 with list number 2.
TEST_F(MonitorTest, WithoutAPrimaryOnlyListedIdsResolve) {
  use_four_monitors(std::nullopt);
  EXPECT_EQ(meterlo::widget::primary_monitor_info(shell_).error(), "No primary monitor found");
  for (const std::optional<std::string>& id : {std::optional<std::string>(), std::optional<std::string>("name:x")}) {
    EXPECT_EQ(meterlo::widget::find_widget_monitor(shell_, id).error(), "No primary monitor found");
  }
  auto listed = meterlo::widget::find_widget_monitor(shell_, std::string("name:HDMI-1"));
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->number, 2u);
}

// An empty list is a success, but every lookup then fails with "No monitor found", even when no id
// is given.
TEST_F(MonitorTest, WithoutMonitorsEveryLookupFails) {
  shell_.set_monitors({}, std::nullopt);
  auto all = meterlo::widget::available_monitor_infos(shell_);
  ASSERT_TRUE(all);
  EXPECT_TRUE(all->empty());
  for (const std::optional<std::string>& id :
       {std::optional<std::string>(), std::optional<std::string>("name:DP-1"), std::optional<std::string>("")}) {
    EXPECT_EQ(meterlo::widget::find_widget_monitor(shell_, id).error(), "No monitor found");
  }
}

// A failing monitor list reaches both list users, while primary_monitor_info does not read the
// list. Failing with an empty message lifts that failure again. An unmatched id then reports the
// primary's error, while a listed id still resolves.
TEST_F(MonitorTest, ShellFailuresArePassedOn) {
  use_four_monitors();
  shell_.fail_operation("monitors", "monitor list unavailable");
  EXPECT_EQ(meterlo::widget::available_monitor_infos(shell_).error(), "monitor list unavailable");
  EXPECT_EQ(meterlo::widget::find_widget_monitor(shell_, std::nullopt).error(), "monitor list unavailable");
  EXPECT_TRUE(meterlo::widget::primary_monitor_info(shell_));

  shell_.fail_operation("monitors", "");
  shell_.fail_operation("primary_monitor", "no primary answer");
  EXPECT_EQ(meterlo::widget::primary_monitor_info(shell_).error(), "no primary answer");
  EXPECT_EQ(meterlo::widget::find_widget_monitor(shell_, std::nullopt).error(), "no primary answer");
  EXPECT_EQ(meterlo::widget::find_widget_monitor(shell_, std::string("name:gone")).error(), "no primary answer");
  EXPECT_TRUE(meterlo::widget::find_widget_monitor(shell_, std::string("name:DP-1")));
}

// Nothing is cached: after the monitors are replaced, "name:DP-1" is no longer listed, so it
// resolves to the new primary at x 500.
TEST_F(MonitorTest, EveryCallAsksTheShellAgain) {
  use_four_monitors();
  ASSERT_EQ(meterlo::widget::find_widget_monitor(shell_, std::string("name:DP-1"))->x, 0);
  shell_.set_monitors({monitor("HDMI-1", 500, 0)}, 0);
  auto after = meterlo::widget::find_widget_monitor(shell_, std::string("name:DP-1"));
  ASSERT_TRUE(after);
  EXPECT_EQ(after->id, "name:HDMI-1");
  EXPECT_EQ(after->x, 500);
}

}  // namespace
