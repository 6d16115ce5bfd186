// The low-level mouse hook with real clicks: xdotool presses the buttons of
// the X server Wine draws its desktop on (screen pixels equal X pixels).
// The listener is what the taskbar widget host does with each button
// message: swallow everything inside the widget and ask the click
// classifier about the releases.
#include <windows.h>

#include <mutex>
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

using wintest::TestWindow;

std::string click_at(POINT p, const std::string& button_and_options) {
  return "mousemove " + std::to_string(p.x) + " " + std::to_string(p.y) + " click " + button_and_options;
}

TEST(MouseHook, ClicksOnTheEmbeddedWindowBecomeWidgetClicksAndNeverReachIt) {
  const Platform& platform = default_platform();
  TestWindow hosted(100, 100, 240, 80);
  TestWindow underneath(300, 200, 400, 300);
  TaskbarEmbedder embedder(platform.windows, std::nullopt, 60, hosted.handle());
  ASSERT_TRUE(embedder.attach());
  const auto layout = embedder.refresh_layout();
  ASSERT_TRUE(layout && layout->fits);
  // Like the host: the hit rectangle is the widget window's rectangle.
  const std::optional<Rect> hit = platform.windows->window_rect(hosted.handle());
  ASSERT_TRUE(hit.has_value());

  std::mutex mutex;
  ClickHistory history;
  std::vector<WidgetClick> clicks;
  const ClickSource::ButtonSink sink = [&](const ButtonMessage& message) {
    if (!hit->contains(message.point)) return HookVerdict::pass;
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

  wintest::HookThread hook(
      [&](const std::function<void(std::uint32_t)>& report) {
        platform.clicks->run(
            [&](meterlo::Result<std::uint32_t, std::string> ready) { report(ready ? *ready : 0); }, sink);
      },
      [&](std::uint32_t id) { platform.clicks->stop(id); });
  const std::optional<std::uint32_t> run_id = hook.wait_ready();
  ASSERT_TRUE(run_id.has_value()) << "the hook thread never reported";
  ASSERT_NE(*run_id, 0u) << "SetWindowsHookExW failed";

  POINT inside{0, 0};
  ClientToScreen(hosted.hwnd(), &inside);
  inside.x += layout->width / 2;
  inside.y += layout->height / 2;
  POINT elsewhere{0, 0};
  ClientToScreen(underneath.hwnd(), &elsewhere);
  elsewhere.x += 150;
  elsewhere.y += 100;

  // A double click inside: one double click.
  ASSERT_TRUE(wintest::xdotool(click_at(inside, "--repeat 2 --delay 60 1")));
  EXPECT_TRUE(wintest::pump_until([&] { return !recorded().empty(); })) << "no click arrived";
  EXPECT_EQ(recorded(), std::vector<WidgetClick>{WidgetClick::double_click});

  // A right click inside: one right click.
  ASSERT_TRUE(wintest::xdotool(click_at(inside, "3")));
  EXPECT_TRUE(wintest::pump_until([&] { return recorded().size() >= 2; })) << "no right click arrived";
  EXPECT_EQ(recorded(), (std::vector<WidgetClick>{WidgetClick::double_click, WidgetClick::right_click}));

  // A click elsewhere passes to the window under the pointer. Input is
  // delivered in order, so once it is there every earlier message is too.
  ASSERT_TRUE(wintest::xdotool(click_at(elsewhere, "1")));
  EXPECT_TRUE(wintest::pump_until([&] { return underneath.left_downs() >= 1; })) << "the click elsewhere was lost";
  EXPECT_EQ(recorded().size(), 2u);
  EXPECT_EQ(hosted.button_messages(), 0) << "the embedded window saw a swallowed button";

  // Stopping ends the hook thread, and clicks inside reach the window again.
  platform.clicks->stop(*run_id);
  EXPECT_TRUE(hook.wait_returned()) << "the hook thread did not end";
  ASSERT_TRUE(wintest::xdotool(click_at(inside, "1")));
  EXPECT_TRUE(wintest::pump_until([&] { return hosted.left_downs() >= 1; })) << "the click after the hook was lost";
  EXPECT_EQ(recorded().size(), 2u);
}

}  // namespace
}  // namespace trelmon
