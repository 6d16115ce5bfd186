// The low-level mouse hook with real clicks: xdotool presses the buttons of
// the X server Wine draws its desktop on (screen pixels equal X pixels).
// The listener is what the taskbar widget host does with each button
// message: swallow everything inside the widget and ask the click
// classifier about the releases.
//
// Every step prints a "mouse hook:" line and every wait has a bound that
// ends the test with the step's name, so a run that stops shows where.
#include <windows.h>

#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hook_run.h"
#include "test_window.h"
#include "trelmon/click_classifier.h"
#include "trelmon/platform.h"
#include "trelmon/taskbar_embedder.h"

namespace trelmon {
namespace {

using wintest::step;
using wintest::TestWindow;

std::string at(POINT p) {
  std::ostringstream text;
  text << "(" << p.x << ", " << p.y << ")";
  return text.str();
}

std::string describe(const ButtonMessage& message) {
  return std::string(message.button == MouseButton::left ? "left" : "right") +
         (message.released ? " release at " : " press at ") + at(POINT{message.point.x, message.point.y});
}

bool is_at(const std::optional<POINT>& seen, POINT p) {
  return seen && seen->x == p.x && seen->y == p.y;
}

// Moves the pointer, which is elsewhere, to `to` and waits until `window`,
// which is there, has seen it arrive: then the X server's input reaches
// Wine's desktop and the window under the pointer is the expected one, and
// a click that follows lands there (X delivers input in order).
testing::AssertionResult move_pointer(const TestWindow& window, POINT to, const std::string& where) {
  step("mouse hook: moving the pointer to " + where + " " + at(to));
  const int moves_before = window.moves();
  if (auto moved = wintest::xdotool("mousemove " + std::to_string(to.x) + " " + std::to_string(to.y)); !moved) {
    return moved;
  }
  if (!wintest::pump_until([&] { return window.moves() > moves_before && is_at(window.last_move(), to); })) {
    const std::optional<POINT> seen = window.last_move();
    return testing::AssertionFailure() << "the pointer did not arrive at " << where << " " << at(to) << " "
                                       << wintest::within_bound() << " (the window last saw it at "
                                       << (seen ? at(*seen) : "none") << ")";
  }
  step("mouse hook: the pointer is at " + where);
  return testing::AssertionSuccess();
}

TEST(MouseHook, ClicksOnTheEmbeddedWindowBecomeWidgetClicksAndNeverReachIt) {
  const Platform& platform = default_platform();
  TestWindow hosted(100, 100, 240, 80);
  TestWindow underneath(300, 200, 400, 300);
  step("mouse hook: windows created");
  TaskbarEmbedder embedder(platform.windows, std::nullopt, 60, hosted.handle());
  ASSERT_TRUE(embedder.attach());
  const auto layout = embedder.refresh_layout();
  ASSERT_TRUE(layout && layout->fits);
  // Like the host: the hit rectangle is the widget window's rectangle.
  const std::optional<Rect> hit = platform.windows->window_rect(hosted.handle());
  ASSERT_TRUE(hit.has_value());
  step("mouse hook: embedded in the taskbar at " + at(POINT{hit->left, hit->top}) + " to " +
       at(POINT{hit->right, hit->bottom}));

  std::mutex mutex;
  ClickHistory history;
  std::vector<WidgetClick> clicks;
  // On the hook thread.
  const ClickSource::ButtonSink sink = [&](const ButtonMessage& message) {
    if (!hit->contains(message.point)) {
      step("mouse hook: hook passed a " + describe(message));
      return HookVerdict::pass;
    }
    step("mouse hook: hook swallowed a " + describe(message));
    if (!message.released) return HookVerdict::swallow;
    const DoubleClickBox box = platform.clicks->double_click_box();
    std::lock_guard<std::mutex> lock(mutex);
    const WidgetClick click = classify_release(history, message.button, message.point,
                                               std::chrono::steady_clock::now(), box);
    if (click != WidgetClick::none) clicks.push_back(click);
    return HookVerdict::swallow;
  };
  auto recorded = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    return clicks;
  };

  step("mouse hook: starting the hook thread");
  wintest::HookThread hook(
      "mouse hook",
      [&](const std::function<void(std::uint32_t)>& report) {
        platform.clicks->run(
            [&](meterlo::Result<std::uint32_t, std::string> ready) {
              step(ready ? "mouse hook: hook installed on thread " + std::to_string(*ready)
                         : "mouse hook: the hook failed: " + ready.error());
              report(ready ? *ready : 0);
            },
            sink);
        step("mouse hook: hook thread returned");
      },
      [&](std::uint32_t id) { platform.clicks->stop(id); });
  const std::optional<std::uint32_t> run_id = hook.wait_ready();
  ASSERT_TRUE(run_id.has_value()) << "the hook thread did not report " << wintest::within_bound();
  ASSERT_NE(*run_id, 0u) << "SetWindowsHookExW failed";
  step("mouse hook: hook thread ready");

  POINT inside{0, 0};
  ClientToScreen(hosted.hwnd(), &inside);
  inside.x += layout->width / 2;
  inside.y += layout->height / 2;
  POINT elsewhere{0, 0};
  ClientToScreen(underneath.hwnd(), &elsewhere);
  elsewhere.x += 150;
  elsewhere.y += 100;

  // A double click inside: one double click. Moves pass the hook, so the
  // embedded window sees the pointer arrive.
  ASSERT_TRUE(move_pointer(hosted, inside, "the embedded window"));
  ASSERT_TRUE(wintest::xdotool("click --repeat 2 --delay 60 1")) << "double click inside";
  step("mouse hook: double click sent");
  ASSERT_TRUE(wintest::pump_until([&] { return !recorded().empty(); }))
      << "the double click inside did not reach the classifier " << wintest::within_bound();
  EXPECT_EQ(recorded(), std::vector<WidgetClick>{WidgetClick::double_click});
  step("mouse hook: double click arrived");

  // A right click inside: one right click.
  ASSERT_TRUE(wintest::xdotool("click 3")) << "right click inside";
  step("mouse hook: right click sent");
  ASSERT_TRUE(wintest::pump_until([&] { return recorded().size() >= 2; }))
      << "the right click inside did not reach the classifier " << wintest::within_bound();
  EXPECT_EQ(recorded(), (std::vector<WidgetClick>{WidgetClick::double_click, WidgetClick::right_click}));
  step("mouse hook: right click arrived");

  // A click elsewhere passes to the window under the pointer. Input is
  // delivered in order, so once it is there every earlier message is too.
  ASSERT_TRUE(move_pointer(underneath, elsewhere, "the window underneath"));
  ASSERT_TRUE(wintest::xdotool("click 1")) << "click elsewhere";
  step("mouse hook: click elsewhere sent");
  ASSERT_TRUE(wintest::pump_until([&] { return underneath.left_downs() >= 1; }))
      << "the click elsewhere did not reach the window underneath " << wintest::within_bound();
  step("mouse hook: click elsewhere arrived");
  EXPECT_EQ(recorded().size(), 2u);
  EXPECT_EQ(hosted.button_messages(), 0) << "the embedded window saw a swallowed button";

  // Stopping ends the hook thread, and clicks inside reach the window again.
  step("mouse hook: stopping the hook");
  platform.clicks->stop(*run_id);
  ASSERT_TRUE(hook.wait_returned()) << "the hook thread did not return after the stop " << wintest::within_bound();
  step("mouse hook: hook thread ended");
  ASSERT_TRUE(move_pointer(hosted, inside, "the embedded window"));
  ASSERT_TRUE(wintest::xdotool("click 1")) << "click inside after the hook";
  step("mouse hook: click inside after the hook sent");
  ASSERT_TRUE(wintest::pump_until([&] { return hosted.left_downs() >= 1; }))
      << "the click inside after the hook did not reach the embedded window " << wintest::within_bound();
  step("mouse hook: click inside after the hook arrived");
  EXPECT_EQ(recorded().size(), 2u);
}

}  // namespace
}  // namespace trelmon
