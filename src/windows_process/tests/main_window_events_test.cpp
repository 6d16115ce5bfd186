/*
 * Tests how tray mouse events and a second launch act on the main window through
 * MainWindowControl. FakeMain records each call by name and can be set up to report visibility,
 * focus, absence or failures, so each test compares the recorded sequence with the one expected.
 */
#include "windows_process/main_window_events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace meterlo::shell {
namespace {

// A main window that records what was done to it.
struct FakeMain final : MainWindowControl {
  bool present = true;
  bool visible = false;
  bool focused = false;
  // When set, is_focused fails; the toggle then acts as for a window without focus.
  bool focus_query_fails = false;
  bool show_fails = false;
  std::vector<std::string> calls;
  // Stays at -1 until request_exit is called.
  int exit_code = -1;

  bool exists() override { return present; }
  meterlo::Result<bool, std::string> is_visible() override { return visible; }
  meterlo::Result<bool, std::string> is_focused() override {
    if (focus_query_fails) return meterlo::fail(std::string("gone"));
    return focused;
  }
  meterlo::Result<void, std::string> hide() override { return record("hide"); }
  // The call is recorded before the failure is returned, so a failed show still appears in the
  // sequence.
  meterlo::Result<void, std::string> show() override {
    calls.push_back("show");
    if (show_fails) return meterlo::fail(std::string("failed"));
    return {};
  }
  meterlo::Result<void, std::string> unminimize() override { return record("unminimize"); }
  meterlo::Result<void, std::string> focus() override { return record("focus"); }
  void request_exit(int code) override {
    calls.push_back("exit");
    exit_code = code;
  }
  // Shared by hide, unminimize and focus: logs the name and reports success.
  meterlo::Result<void, std::string> record(const char* what) {
    calls.push_back(what);
    return {};
  }
};

using Calls = std::vector<std::string>;
// Used by the tests as the left-button release that toggles the window.
const TrayMouseEvent kLeftUp{};

TEST(MainWindowEventsTest, LeftClickTogglesTheMainWindow) {
  const struct {
    bool visible, focused, focus_fails;
    Calls expected;
  } cases[] = {
      {true, true, false, {"hide"}},
      {true, false, false, {"unminimize", "show", "focus"}},
      {false, false, false, {"unminimize", "show", "focus"}},
      {true, true, true, {"unminimize", "show", "focus"}},
  };
  // Only a window that is both visible and focused is hidden. Any other case, a failed focus query
  // included, gets unminimize, show and focus in that order.
  for (const auto& c : cases) {
    FakeMain main;
    main.visible = c.visible;
    main.focused = c.focused;
    main.focus_query_fails = c.focus_fails;
    on_tray_icon_event(main, kLeftUp);
    EXPECT_EQ(main.calls, c.expected) << c.visible << c.focused << c.focus_fails;
  }
}

TEST(MainWindowEventsTest, OtherMouseEventsAreIgnored) {
  const TrayMouseEvent ignored[] = {
      {TrayMouseKind::click, TrayMouseButton::right, TrayButtonState::up},
      {TrayMouseKind::click, TrayMouseButton::middle, TrayButtonState::up},
      {TrayMouseKind::click, TrayMouseButton::left, TrayButtonState::down},
      {TrayMouseKind::double_click, TrayMouseButton::left, TrayButtonState::up},
      {TrayMouseKind::enter, TrayMouseButton::left, TrayButtonState::up},
  };
  for (const auto& event : ignored) {
    FakeMain main;
    on_tray_icon_event(main, event);
    EXPECT_TRUE(main.calls.empty());
  }
  // A window that no longer exists gets no calls, even on a left click.
  FakeMain gone;
  gone.present = false;
  on_tray_icon_event(gone, kLeftUp);
  EXPECT_TRUE(gone.calls.empty());
}

TEST(MainWindowEventsTest, ASecondLaunchBringsTheWindowForward) {
  FakeMain second;
  // The fake starts hidden and unfocused, and a second launch gives the same unminimize, show,
  // focus sequence.
  focus_main_window(second);
  EXPECT_EQ(second.calls, (Calls{"unminimize", "show", "focus"}));
}

}  // namespace
}  // namespace meterlo::shell
