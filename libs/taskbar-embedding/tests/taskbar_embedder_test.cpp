/*
 * Drives TaskbarEmbedder against an in-memory test desktop and checks the exact window-system
 * calls it makes. attach re-parents the hosted window into the found taskbar, applies child
 * styles, shows it and places it so its client area covers the computed layout. refresh_layout
 * re-checks the parent, rediscovers the taskbar when needed and lays out again. detach restores
 * the saved parent, styles and region. The recorded calls are cleared between steps, so each
 * expectation sees only the calls of the step under test.
 */
#include "trelmon/taskbar_embedder.h"

#include <gtest/gtest.h>

#include <functional>

#include "trelmon/testing/test_desktop.h"

namespace trelmon {
namespace {

using testing::handle_text;
using testing::kDisplay1;
using testing::kDisplay2;
using testing::MemoryWindow;
using testing::TestDesktop;

class TaskbarEmbedderTest : public ::testing::Test {
 protected:
  // Each call builds a new embedder over the fixture's desktop. width is in unscaled units, and
  // monitor chooses the taskbar; none means the primary one.
  std::unique_ptr<TaskbarEmbedder> embedder(double width = 200, std::optional<std::string> monitor = std::nullopt) {
    return std::make_unique<TaskbarEmbedder>(desktop_.windows, std::move(monitor), width, desktop_.hosted);
  }
  // value() throws if the hosted window has been removed from the in-memory system.
  MemoryWindow hosted() const { return desktop_.windows->window(desktop_.hosted).value(); }
  std::string h(WindowHandle w) const { return handle_text(w); }

  TestDesktop desktop_;
};

TEST_F(TaskbarEmbedderTest, AttachMakesAChildWhoseClientAreaIsTheLayout) {
  auto e = embedder();
  ASSERT_TRUE(e->attach());
  EXPECT_TRUE(e->attached());
  EXPECT_EQ(e->taskbar_window(), desktop_.taskbar);
  const std::string w = h(desktop_.hosted);
  // The frame is 8 px at the sides and bottom and 31 px on top: the outer
  // rectangle is moved and grown so that the client area lands on
  // (1500, 4) 200 x 40 of the taskbar, and clipped to it.
  const std::vector<std::string> expected{
      "set_parent " + w + " " + h(desktop_.taskbar),
      "set_style " + w + " 0x56000000",
      "set_extended_style " + w + " 0x0",
      "refresh_frame " + w,
      "show_window " + w + " true",
      "set_window_pos " + w + " 1492 -27 216 79",
      "set_window_region " + w + " 8 31 208 71",
  };
  // The outer rectangle is relative to the taskbar: 1500 - 8 = 1492, 4 - 31 = -27, 200 + 16 = 216,
  // 40 + 39 = 79. The region 8 31 208 71 keeps just the 200 x 40 client area.
  EXPECT_EQ(desktop_.windows->calls(), expected);
  // 1036 is the taskbar's top of 1032 plus the layout's y of 4.
  EXPECT_EQ(desktop_.windows->client_to_screen(desktop_.hosted, {0, 0}), (Point{1500, 1036}));
  EXPECT_EQ(desktop_.windows->client_rect(desktop_.hosted), (Rect{0, 0, 200, 40}));

  desktop_.windows->clear_calls();
  ASSERT_TRUE(e->attach());  // attached already: not even a layout
  EXPECT_TRUE(desktop_.windows->calls().empty());
}

TEST_F(TaskbarEmbedderTest, DetachGivesTheWindowBack) {
  const MemoryWindow before = hosted();
  auto e = embedder();
  ASSERT_TRUE(e->attach());
  desktop_.windows->clear_calls();
  ASSERT_TRUE(e->detach());
  const std::string w = h(desktop_.hosted);
  // Detach undoes attach in reverse order: it drops the region and hides the window first, then
  // restores the saved style and extended style, and changes the parent last.
  const std::vector<std::string> expected{
      "set_window_region " + w + " none",     "show_window " + w + " false", "set_style " + w + " 0x16cf0000",
      "set_extended_style " + w + " 0x40100", "refresh_frame " + w,          "set_parent " + w + " 0x0",
  };
  EXPECT_EQ(desktop_.windows->calls(), expected);
  EXPECT_FALSE(e->attached());
  // The taskbar is forgotten together with the parent.
  EXPECT_EQ(e->taskbar_window(), kNoWindow);
  const MemoryWindow after = hosted();
  EXPECT_EQ(after.parent, before.parent);
  EXPECT_EQ(after.style, before.style);
  EXPECT_EQ(after.extended_style, before.extended_style);
  EXPECT_FALSE(after.region);

  desktop_.windows->clear_calls();
  // A second detach finds nothing attached and makes no calls.
  ASSERT_TRUE(e->detach());
  EXPECT_TRUE(desktop_.windows->calls().empty());
}

TEST_F(TaskbarEmbedderTest, AFailedAttachLeavesTheWindowUntouched) {
  struct Case {
    const char* what;
    std::function<void(TestDesktop&)> change;
    WindowHandle hosted;
    std::string error;
  };
  // Each case fails before anything is recorded: an invalid handle, a missing taskbar, or a
  // refused SetParent.
  const Case cases[] = {
      {"no hosted window", [](TestDesktop&) {}, kNoWindow, "hosted window handle is invalid"},
      {"no taskbar", [](TestDesktop& d) { d.windows->remove(d.taskbar); }, desktop_.hosted,
       "Windows taskbar window was not found"},
      {"re-parenting refused", [](TestDesktop& d) { d.windows->fail_set_parent(true); }, desktop_.hosted,
       "SetParent failed"},
  };
  for (const Case& c : cases) {
    TestDesktop desktop;
    c.change(desktop);
    const MemoryWindow before = desktop.windows->window(desktop.hosted).value();
    TaskbarEmbedder e(desktop.windows, std::nullopt, 200, c.hosted);
    auto attached = e.attach();
    ASSERT_FALSE(attached) << c.what;
    EXPECT_EQ(attached.error().to_string(), c.error) << c.what;
    EXPECT_FALSE(e.attached()) << c.what;
    // Not even the refused re-parenting appears among the recorded calls.
    EXPECT_TRUE(desktop.windows->calls().empty()) << c.what;
    EXPECT_EQ(desktop.windows->window(desktop.hosted)->style, before.style) << c.what;
  }
}

TEST_F(TaskbarEmbedderTest, AFailedFirstLayoutLeavesItAttachedUntilDetach) {
  // The taskbar's rectangle cannot be read: found again once, computed once
  // more, then the error.
  desktop_.change(desktop_.taskbar, [](MemoryWindow& w) { w.rect.reset(); });
  auto e = embedder();
  auto attached = e->attach();
  ASSERT_FALSE(attached);
  EXPECT_EQ(attached.error().to_string(), "taskbar window bounds are unavailable");
  // The failed layout does not undo the re-parenting: the embedder stays attached, and detach is
  // still the way back.
  EXPECT_TRUE(e->attached());
  EXPECT_EQ(hosted().parent, desktop_.taskbar);
  std::size_t reparented = 0;
  for (const std::string& call : desktop_.windows->calls()) reparented += call.rfind("set_parent", 0) == 0;
  EXPECT_EQ(reparented, 3u);  // attach, the parent check, the rediscovery
  ASSERT_TRUE(e->detach());
  EXPECT_EQ(hosted().parent, kNoWindow);
  // The style saved at attach is restored even though no layout ever succeeded.
  EXPECT_EQ(hosted().style, 0x16CF0000);
}

// Layout needs the taskbar that attach chose, so before attach it fails without touching any
// window.
TEST_F(TaskbarEmbedderTest, RefreshBeforeAttachFails) {
  auto e = embedder();
  auto layout = e->refresh_layout();
  ASSERT_FALSE(layout);
  EXPECT_EQ(layout.error().to_string(), "refresh_layout before attach failed");
  EXPECT_TRUE(desktop_.windows->calls().empty());
}

TEST_F(TaskbarEmbedderTest, AWindowThatDoesNotFitIsLeftWhereItWas) {
  // With 1299, x = 1700 - 1299 = 401, which leaves no room beside the task buttons, so the layout
  // reports that it does not fit.
  auto e = embedder(1299);
  ASSERT_TRUE(e->attach());
  const std::string w = h(desktop_.hosted);
  desktop_.windows->clear_calls();
  auto layout = e->refresh_layout();
  ASSERT_TRUE(layout);
  EXPECT_EQ(*layout, (TaskbarLayout{1.0, 401, 4, 1299, 40, false}));
  // A layout that does not fit moves nothing: neither attach nor the refresh changed the rectangle
  // the desktop created.
  EXPECT_TRUE(desktop_.windows->calls().empty());
  EXPECT_EQ(hosted().rect, (Rect{100, 100, 330, 162}));
}

TEST_F(TaskbarEmbedderTest, RefreshReappliesTheChildStyles) {
  auto e = embedder();
  ASSERT_TRUE(e->attach());
  desktop_.change(desktop_.hosted, [](MemoryWindow& w) { w.style |= 0x00C00000; });  // a caption came back
  desktop_.windows->clear_calls();
  // Refresh sets the child style again before laying out, so the caption bit added above is
  // replaced.
  ASSERT_TRUE(e->refresh_layout());
  const std::vector<std::string> calls = desktop_.windows->calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[0], "set_style " + h(desktop_.hosted) + " 0x56000000");
  EXPECT_EQ(calls[1], "refresh_frame " + h(desktop_.hosted));
}

TEST_F(TaskbarEmbedderTest, FindsARecreatedTaskbar) {
  auto e = embedder();
  ASSERT_TRUE(e->attach());
  // The shell restarts: its taskbar goes and a new one comes, 40 px high.
  desktop_.windows->remove(desktop_.taskbar);
  MemoryWindow bar;
  bar.class_name = "Shell_TrayWnd";
  bar.monitor = kDisplay1;
  bar.rect = Rect{0, 1040, 1920, 1080};
  bar.process_id = 5000;
  const WindowHandle fresh = desktop_.windows->add(bar);
  desktop_.windows->clear_calls();

  // The old taskbar is gone, so refresh rediscovers, re-parents into the new one first, and then
  // lays out on it.
  auto layout = e->refresh_layout();
  ASSERT_TRUE(layout);
  EXPECT_EQ(e->taskbar_window(), fresh);
  EXPECT_EQ(desktop_.windows->calls().front(), "set_parent " + h(desktop_.hosted) + " " + h(fresh));
  // The new bar has no notification area or band of its own: x = 1920 - 200 = 1720, with its full
  // 40 px height from y 0.
  EXPECT_EQ(*layout, (TaskbarLayout{1.0, 1720, 0, 200, 40, true}));
}

TEST_F(TaskbarEmbedderTest, AnUnreadableTaskbarIsFoundAgainOnce) {
  struct Case {
    std::vector<bool> reads;  // the taskbar's rectangle reads after attach
    bool laid_out;
  };
  // Read by the parent check, then by the layout; the rediscovery's check
  // is skipped (the taskbar was forgotten), so the third read is the second
  // layout's.
  const Case cases[] = {{{true, false, true}, true}, {{true, false, false}, false}};
  for (const Case& c : cases) {
    TestDesktop desktop;
    TaskbarEmbedder e(desktop.windows, std::nullopt, 200, desktop.hosted);
    ASSERT_TRUE(e.attach());
    desktop.windows->clear_calls();
    desktop.windows->script_window_rect(desktop.taskbar, c.reads);
    auto layout = e.refresh_layout();
    EXPECT_EQ(layout.has_value(), c.laid_out);
    if (!layout) {
      EXPECT_EQ(layout.error(), TaskbarEmbedderError::bounds_unavailable("taskbar"));
    }
    const std::vector<std::string> calls = desktop.windows->calls();
    ASSERT_FALSE(calls.empty());
    // In both cases rediscovery re-parents into the same taskbar first. When the last read also
    // fails, the result is the bounds error, and the window stays attached.
    EXPECT_EQ(calls.front(), "set_parent " + handle_text(desktop.hosted) + " " + handle_text(desktop.taskbar));
    EXPECT_TRUE(e.attached());
  }
}

TEST_F(TaskbarEmbedderTest, FollowsTheTaskbarOfItsMonitor) {
  MemoryWindow second;
  second.class_name = "Shell_SecondaryTrayWnd";
  second.monitor = kDisplay2;
  second.rect = Rect{1920, 1040, 3840, 1080};
  second.process_id = testing::kShellProcess;
  const WindowHandle secondary = desktop_.windows->add(second);

  // Display 2 has its own secondary taskbar, so attach takes that one rather than the primary
  // taskbar.
  auto e = embedder(200, kDisplay2);
  ASSERT_TRUE(e->attach());
  EXPECT_EQ(e->taskbar_window(), secondary);
  EXPECT_EQ(hosted().parent, secondary);

  // That monitor goes away; its taskbar now reports another one: the
  // primary taskbar takes the window.
  desktop_.change(secondary, [](MemoryWindow& w) { w.monitor = "\\\\.\\DISPLAY3"; });
  // Refresh sees that its taskbar now reports another monitor and rediscovers for display 2. It
  // finds none there and falls back to the primary taskbar.
  ASSERT_TRUE(e->refresh_layout());
  EXPECT_EQ(e->taskbar_window(), desktop_.taskbar);
  EXPECT_EQ(hosted().parent, desktop_.taskbar);
}

TEST_F(TaskbarEmbedderTest, AFailedDetachKeepsItAttachedForTheNextTry) {
  auto e = embedder();
  ASSERT_TRUE(e->attach());
  desktop_.windows->fail_set_parent(true);
  // SetParent is the last step of detach, so the earlier steps have already run when it fails.
  auto detached = e->detach();
  ASSERT_FALSE(detached);
  EXPECT_EQ(detached.error().to_string(), "SetParent failed");
  // The parent never changed, so the embedder still counts as attached and a later detach tries
  // again.
  EXPECT_TRUE(e->attached());
  MemoryWindow w = hosted();
  EXPECT_FALSE(w.region);
  EXPECT_FALSE(w.visible);
  EXPECT_EQ(w.style, 0x16CF0000);
  EXPECT_EQ(w.parent, desktop_.taskbar);

  desktop_.windows->fail_set_parent(false);
  ASSERT_TRUE(e->detach());
  EXPECT_EQ(hosted().parent, kNoWindow);
}

// The destructor detaches, restoring the parent, the style and the extended style.
TEST_F(TaskbarEmbedderTest, DroppingTheEmbedderDetaches) {
  {
    auto e = embedder();
    ASSERT_TRUE(e->attach());
    EXPECT_EQ(hosted().parent, desktop_.taskbar);
  }
  EXPECT_EQ(hosted().parent, kNoWindow);
  EXPECT_EQ(hosted().style, 0x16CF0000);
  EXPECT_EQ(hosted().extended_style, 0x40100);
}

}  // namespace
}  // namespace trelmon
