/*
 * Tests the widget and main-window commands by calling them by name through the dispatcher against
 * a headless shell, then checking the shell's windows, the returned JSON or the error text. Each
 * test arranges windows and monitors on shell_ with put_window, remove_window and set_monitors,
 * and forces a shell operation to fail with fail_operation. An empty message is passed afterwards
 * so the next case runs without the failure. Errors from the shell reach the caller with their
 * text unchanged.
 */
#include "commands/widget_commands.h"

#include <gtest/gtest.h>

#include <vector>

#include "command_test.h"

namespace {

using meterlo::app::HeadlessWindow;
using meterlo::app::ShellMonitor;

// Builds a 1920x1080 monitor at the given x, with y left at its default; an absent name makes the
// commands identify the monitor by its geometry instead of by name.
ShellMonitor monitor(std::optional<std::string> name, std::int32_t x, double scale = 1.0) {
  ShellMonitor m;
  m.name = std::move(name);
  m.x = x;
  m.width = 1920;
  m.height = 1080;
  m.scale_factor = scale;
  return m;
}

// Both helpers call value(), so they throw once the window has been removed; the tests call them
// only while the window exists.
class WidgetCommandsTest : public meterlo::testing::CommandTest {
 protected:
  HeadlessWindow widget() const { return shell_.window("widget").value(); }
  HeadlessWindow main_window() const { return shell_.window("main").value(); }
};

// Fails if any of these commands is renamed or is no longer registered with the dispatcher.
TEST_F(WidgetCommandsTest, EveryCommandIsRegistered) {
  for (const char* name :
       {"hide_widget", "show_widget", "get_widget_size", "set_widget_size", "set_widget_always_on_top",
        "get_available_monitors", "get_primary_monitor", "get_widget_monitor", "show_main_window", "emit_refresh_state",
        "attach_taskbar_widget", "detach_taskbar_widget"}) {
    EXPECT_TRUE(dispatcher_.has(name)) << name;
  }
}

// Each case turns always-on-top off first, so the later true check proves that show_widget itself
// sets it. Negative and fractional coordinates must arrive unrounded.
TEST_F(WidgetCommandsTest, ShowWidgetPlacesTheWindowAsGivenAndKeepsItOnTop) {
  const std::pair<std::string, std::pair<double, double>> cases[] = {
      {R"({"x":-1920.5,"y":-0.25})", {-1920.5, -0.25}},
      {R"({"x":100,"y":100})", {100, 100}},
      {R"({"x":1234.75,"y":-3})", {1234.75, -3}},
  };
  for (const auto& [args, position] : cases) {
    ASSERT_EQ(*call("set_widget_always_on_top", R"({"value":false})"), "null");
    EXPECT_FALSE(widget().always_on_top);
    ASSERT_EQ(*call("show_widget", args), "null") << args;
    const HeadlessWindow w = widget();
    EXPECT_EQ(w.x, position.first) << args;
    EXPECT_EQ(w.y, position.second) << args;
    EXPECT_TRUE(w.visible);
    EXPECT_TRUE(w.always_on_top);
    ASSERT_EQ(*call("hide_widget"), "null");
    EXPECT_FALSE(widget().visible);
  }
  // Showing or hiding the widget never shows the main window.
  EXPECT_FALSE(main_window().visible);
}

// The default logical size, 230x62, is reported as is while no scale has been applied.
TEST_F(WidgetCommandsTest, WidgetSizeIsSetInLogicalAndReportedInPhysicalPixels) {
  EXPECT_EQ(*call("get_widget_size"), R"({"width":230.0,"height":62.0})");
  struct Case {
    double scale;
    std::string args;
    std::string size;
  };
  const Case cases[] = {
      {1.5, R"({"width":200,"height":60})", R"({"width":300.0,"height":90.0})"},
      {1.0, R"({"width":200,"height":60})", R"({"width":200.0,"height":60.0})"},
      {2.0, R"({"width":230.5,"height":62})", R"({"width":461.0,"height":124.0})"},
      {1.25, R"({"width":230,"height":62})", R"({"width":288.0,"height":78.0})"},  // rounded
  };
  for (const auto& c : cases) {
    shell_.set_monitors({monitor("DP-1", 0, c.scale)}, 0);
    ASSERT_EQ(*call("set_widget_size", c.args), "null") << c.args;
    EXPECT_EQ(*call("get_widget_size"), c.size) << c.args << " at " << c.scale;
  }
  // With no monitor the scale is taken as 1, so the last logical size set, 230x62, comes back
  // unchanged.
  shell_.set_monitors({}, std::nullopt);  // no monitor to scale by
  EXPECT_EQ(*call("get_widget_size"), R"({"width":230.0,"height":62.0})");
}

// Every widget command gives the same error once the widget window is gone; none of them recreates
// the window or falls back to showing the main one.
TEST_F(WidgetCommandsTest, WithoutTheWidgetWindowNothingIsDone) {
  shell_.remove_window("widget");
  const std::pair<const char*, const char*> calls[] = {
      {"hide_widget", "{}"},
      {"show_widget", R"({"x":1,"y":2})"},
      {"get_widget_size", "{}"},
      {"set_widget_size", R"({"width":1,"height":2})"},
      {"set_widget_always_on_top", R"({"value":true})"},
  };
  for (const auto& [name, args] : calls) EXPECT_EQ(call(name, args).error(), "Widget window not found") << name;
  EXPECT_FALSE(shell_.window("widget"));
  EXPECT_FALSE(main_window().visible);
}

// show_widget moves the window, then sets always-on-top, then shows it, and stops at the first
// failing step. Earlier steps stay applied, so a failed show still leaves the window moved and on
// top.
TEST_F(WidgetCommandsTest, AFailingStepStopsTheLaterOnes) {
  struct Case {
    const char* operation;
    bool moved;
    bool on_top;
  };
  const Case cases[] = {
      {"set_window_position", false, false},
      {"set_window_always_on_top", true, false},
      {"show_window", true, true},
  };
  for (const auto& c : cases) {
    HeadlessWindow start;
    start.x = 5;
    start.y = 6;
    start.width = 230;
    start.height = 62;
    // Each case starts from the same window at (5, 6) so that "moved" is measured against a known
    // position.
    shell_.put_window("widget", start);
    shell_.fail_operation(c.operation, "the window is being destroyed");
    EXPECT_EQ(call("show_widget", R"({"x":50,"y":60})").error(), "the window is being destroyed") << c.operation;
    const HeadlessWindow w = widget();
    EXPECT_EQ(w.x, c.moved ? 50 : 5) << c.operation;
    EXPECT_EQ(w.always_on_top, c.on_top) << c.operation;
    EXPECT_FALSE(w.visible) << c.operation;
    shell_.fail_operation(c.operation, "");
  }

  // Each of these commands makes a single shell call, and its error text is returned unchanged.
  const std::pair<const char*, std::pair<const char*, const char*>> single_steps[] = {
      {"hide_window", {"hide_widget", "{}"}},
      {"window_outer_size", {"get_widget_size", "{}"}},
      {"set_window_size", {"set_widget_size", R"({"width":1,"height":2})"}},
      {"set_window_always_on_top", {"set_widget_always_on_top", R"({"value":false})"}},
  };
  for (const auto& [operation, command] : single_steps) {
    shell_.fail_operation(operation, std::string(operation) + " failed");
    EXPECT_EQ(call(command.first, command.second).error(), std::string(operation) + " failed");
    shell_.fail_operation(operation, "");
  }
}

// show_main_window unminimizes, shows and focuses the window, in that order.
TEST_F(WidgetCommandsTest, ShowMainWindowRestoresShowsAndFocuses) {
  HeadlessWindow hidden_minimized = main_window();
  hidden_minimized.minimized = true;
  shell_.put_window("main", hidden_minimized);
  ASSERT_EQ(*call("show_main_window"), "null");
  HeadlessWindow w = main_window();
  EXPECT_FALSE(w.minimized);
  EXPECT_TRUE(w.visible);
  EXPECT_TRUE(w.focused);

  // A failed minimized question is taken as "not minimized".
  shell_.put_window("main", hidden_minimized);
  // Because the minimized state cannot be read, the unminimize step is skipped; the window is
  // still shown and focused but stays minimized.
  shell_.fail_operation("is_window_minimized", "no state");
  ASSERT_EQ(*call("show_main_window"), "null");
  w = main_window();
  EXPECT_TRUE(w.minimized);
  EXPECT_TRUE(w.visible);
  EXPECT_TRUE(w.focused);
  shell_.fail_operation("is_window_minimized", "");

  struct Case {
    const char* operation;
    bool visible;
  };
  // A failure at unminimize or show leaves the window hidden. A failure at focus leaves it shown
  // but unfocused, so each step runs only after the one before it succeeded.
  for (const Case c : {Case{"unminimize_window", false}, Case{"show_window", false}, Case{"focus_window", true}}) {
    shell_.put_window("main", hidden_minimized);
    shell_.fail_operation(c.operation, "gone");
    EXPECT_EQ(call("show_main_window").error(), "gone") << c.operation;
    EXPECT_EQ(main_window().visible, c.visible) << c.operation;
    EXPECT_FALSE(main_window().focused) << c.operation;
    shell_.fail_operation(c.operation, "");
  }

  // Unlike the widget commands, a missing main window is not an error.
  shell_.remove_window("main");
  EXPECT_EQ(*call("show_main_window"), "null");
}

// Each call emits one "refresh-state" event whose payload is the flag as given.
TEST_F(WidgetCommandsTest, EmitRefreshStateSendsItsFlag) {
  ASSERT_EQ(*call("emit_refresh_state", R"({"isRefreshing":true})"), "null");
  ASSERT_EQ(*call("emit_refresh_state", R"({"isRefreshing":false})"), "null");
  {
    const auto sent = events();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], std::make_pair(std::string("refresh-state"), std::string(R"({"isRefreshing":true})")));
    EXPECT_EQ(sent[1], std::make_pair(std::string("refresh-state"), std::string(R"({"isRefreshing":false})")));
  }
  // A failing emit is reported to the caller rather than ignored.
  shell_.fail_operation("emit", "no windows to send to");
  EXPECT_EQ(call("emit_refresh_state", R"({"isRefreshing":true})").error(), "no windows to send to");
}

// A named monitor's id is "name:" plus its name. An unnamed one gets
// "geometry:x:y:width:height:scale", with the scale written to three decimals.
TEST_F(WidgetCommandsTest, MonitorCommands) {
  // The primary monitor is enumerated second.
  shell_.set_monitors({monitor("DP-1", 0), monitor(std::nullopt, -1920, 1.25)}, 1);
  const std::string dp1 =
      R"({"id":"name:DP-1","number":1,"name":"DP-1","x":0,"y":0,"width":1920,"height":1080,"scaleFactor":1.0})";
  const auto left = [](int number) {
    return R"({"id":"geometry:-1920:0:1920:1080:1.250","number":)" + std::to_string(number) +
           R"(,"name":null,"x":-1920,"y":0,"width":1920,"height":1080,"scaleFactor":1.25})";
  };
  // The primary monitor is reported with number 1, while in the list it has number 2, its place in
  // enumeration order.
  EXPECT_EQ(*call("get_primary_monitor"), left(1));
  EXPECT_EQ(*call("get_available_monitors"), "[" + dp1 + "," + left(2) + "]");

  // A missing, null or unknown monitorId falls back to the primary monitor with number 1; only an
  // id that matches gives the list's numbering.
  const std::pair<std::string, std::string> lookups[] = {
      {"{}", left(1)},
      {R"({"monitorId":null})", left(1)},
      {R"({"monitorId":"name:unplugged"})", left(1)},
      {R"({"monitorId":"name:DP-1"})", dp1},
      {R"({"monitorId":"geometry:-1920:0:1920:1080:1.250"})", left(2)},
  };
  for (const auto& [args, answer] : lookups) EXPECT_EQ(*call("get_widget_monitor", args), answer) << args;

  // Without a primary, every fallback lookup fails, but an id that matches still finds its
  // monitor.
  shell_.set_monitors({monitor("DP-1", 0)}, std::nullopt);
  EXPECT_EQ(call("get_primary_monitor").error(), "No primary monitor found");
  EXPECT_EQ(call("get_widget_monitor").error(), "No primary monitor found");
  EXPECT_EQ(*call("get_widget_monitor", R"({"monitorId":"name:DP-1"})"), dp1);

  // With no monitors at all, the list is empty and even a lookup by id fails.
  shell_.set_monitors({}, std::nullopt);
  EXPECT_EQ(*call("get_available_monitors"), "[]");
  EXPECT_EQ(call("get_widget_monitor", R"({"monitorId":"name:DP-1"})").error(), "No monitor found");

  // A failed monitor query is passed through as the error.
  shell_.fail_operation("monitors", "display server gone");
  EXPECT_EQ(call("get_available_monitors").error(), "display server gone");
}

// The taskbar is looked for only after the other checks pass, so each earlier failure shows its
// own message.
TEST_F(WidgetCommandsTest, TaskbarCommandsFindNoTaskbarOnLinux) {
  // Checked after the arguments, the window and the monitor, and before
  // any window request: the widget window stays as it is.
  const HeadlessWindow before = widget();
  for (const char* args :
       {R"({"width":230})", R"({"width":230.5,"monitorId":null})", R"({"width":230,"monitorId":"name:DP-1"})"}) {
    EXPECT_EQ(call("attach_taskbar_widget", args).error(), "Windows taskbar window was not found") << args;
  }
  const HeadlessWindow after = widget();
  EXPECT_EQ(after.visible, before.visible);
  EXPECT_EQ(after.always_on_top, before.always_on_top);
  EXPECT_EQ(after.x, before.x);
  EXPECT_EQ(after.width, before.width);

  // The monitor is checked before the taskbar, so with no monitors the error changes to "No
  // monitor found".
  shell_.set_monitors({}, std::nullopt);
  EXPECT_EQ(call("attach_taskbar_widget", R"({"width":230})").error(), "No monitor found");
  // The window is checked before the monitor, so with no window the error is "Widget window not
  // found" even though no monitors remain.
  shell_.remove_window("widget");
  EXPECT_EQ(call("attach_taskbar_widget", R"({"width":230})").error(), "Widget window not found");
  EXPECT_EQ(call("detach_taskbar_widget").error(), "Widget window not found");
  // None of the failed attach or detach calls emitted an event.
  EXPECT_TRUE(events().empty());

  // Detaching hides the widget window.
  HeadlessWindow shown = before;
  shown.visible = true;
  shell_.put_window("widget", shown);
  EXPECT_EQ(*call("detach_taskbar_widget"), "null");
  EXPECT_FALSE(widget().visible);
  shell_.fail_operation("hide_window", "the window is being destroyed");
  EXPECT_EQ(call("detach_taskbar_widget").error(), "the window is being destroyed");
}

// Argument errors name the field and the command and give the parser's reason. Argument checks
// come first, so none of these calls moves the widget window, changes its size or flags, or emits
// an event.
TEST_F(WidgetCommandsTest, WrongArgumentsAreRefusedBeforeAnythingRuns) {
  const HeadlessWindow before = widget();
  const std::pair<std::string, std::pair<std::string, std::string>> cases[] = {
      {"show_widget",
       {R"({"x":"1","y":2})", "invalid args `x` for command `show_widget`: invalid type: string \"1\", expected f64"}},
      {"show_widget",
       {R"({"x":1})", "invalid args `y` for command `show_widget`: command show_widget missing required key y"}},
      {"show_widget",
       {R"({"x":1,"y":null})", "invalid args `y` for command `show_widget`: invalid type: null, expected f64"}},
      {"set_widget_size",
       {R"({"width":true,"height":2})",
        "invalid args `width` for command `set_widget_size`: invalid type: boolean `true`, expected f64"}},
      {"set_widget_always_on_top",
       {R"({"value":1})",
        "invalid args `value` for command `set_widget_always_on_top`: invalid type: integer `1`, expected a boolean"}},
      {"set_widget_always_on_top",
       {"{}",
        "invalid args `value` for command `set_widget_always_on_top`: command set_widget_always_on_top missing "
        "required key value"}},
      {"get_widget_monitor",
       {R"({"monitorId":5})",
        "invalid args `monitorId` for command `get_widget_monitor`: invalid type: integer `5`, expected a string"}},
      {"emit_refresh_state",
       {R"({"isRefreshing":"yes"})",
        "invalid args `isRefreshing` for command `emit_refresh_state`: invalid type: string \"yes\", expected a "
        "boolean"}},
      {"attach_taskbar_widget",
       {R"({"monitorId":"name:DP-1"})",
        "invalid args `width` for command `attach_taskbar_widget`: command attach_taskbar_widget missing required "
        "key width"}},
      {"attach_taskbar_widget",
       {R"({"width":230,"monitorId":[]})",
        "invalid args `monitorId` for command `attach_taskbar_widget`: invalid type: sequence, expected a string"}},
  };
  for (const auto& [name, call_case] : cases) {
    EXPECT_EQ(call(name, call_case.first).error(), call_case.second) << name << " " << call_case.first;
  }
  const HeadlessWindow after = widget();
  EXPECT_EQ(after.x, before.x);
  EXPECT_EQ(after.always_on_top, before.always_on_top);
  EXPECT_EQ(after.width, before.width);
  EXPECT_FALSE(after.visible);
  EXPECT_TRUE(events().empty());
}

}  // namespace
