// The embedder on the real window system, against the taskbar of Wine's
// "shell" desktop: a 1280 x 20 Shell_TrayWnd at the bottom of a 1280 x 800
// screen, whose children are only buttons (no rebar, no notification
// area), and no UI Automation. So the layout's fall-backs are what runs
// here: the full taskbar height, the taskbar's right edge, and task
// buttons that end at the taskbar's left edge.
#include <windows.h>

#include <memory>
#include <optional>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "test_window.h"
#include "trelmon/platform.h"
#include "trelmon/taskbar_discovery.h"
#include "trelmon/taskbar_embedder.h"
#include "trelmon/window_styles.h"

namespace trelmon {
namespace {

using wintest::TestWindow;

TaskbarWindowSystem& windows() {
  return *default_platform().windows;
}

Rect tray_rect() {
  RECT r{};
  GetWindowRect(wintest::shell_tray(), &r);
  return Rect{r.left, r.top, r.right, r.bottom};
}

TEST(TaskbarDiscovery, FindsTheShellTaskbarAndPrefersItWhenNoMonitorMatches) {
  HWND tray = wintest::shell_tray();
  ASSERT_NE(tray, nullptr) << "run inside a desktop with a taskbar (explorer /desktop=...)";
  const WindowHandle expected = reinterpret_cast<WindowHandle>(tray);
  EXPECT_EQ(windows().class_name(expected), "Shell_TrayWnd");

  const std::optional<std::string> device = windows().monitor_device_name(expected);
  ASSERT_TRUE(device.has_value());
  EXPECT_EQ(device->rfind("\\\\.\\DISPLAY", 0), 0u) << *device;

  EXPECT_EQ(find_taskbar_window(windows(), std::nullopt), expected);
  EXPECT_EQ(find_taskbar_window(windows(), *device), expected);
  EXPECT_EQ(find_taskbar_window(windows(), std::string("\\\\.\\DISPLAY97")), expected);
  EXPECT_EQ(find_taskbar_window(windows(), std::string()), expected);
}

TEST(TaskbarEmbedder, AttachMakesTheWindowAStyledChildOfTheTaskbarAndDetachGivesItBack) {
  TestWindow window(200, 150, 320, 120);
  HWND hwnd = window.hwnd();
  const LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_STYLE);
  const LONG_PTR extended = GetWindowLongPtrW(hwnd, GWL_EXSTYLE);
  ASSERT_EQ(GetParent(hwnd), nullptr);

  TaskbarEmbedder embedder(default_platform().windows, std::nullopt, 100.2, window.handle());
  ASSERT_TRUE(embedder.attach()) << "attach";
  EXPECT_EQ(GetParent(hwnd), wintest::shell_tray());
  EXPECT_EQ(GetAncestor(hwnd, GA_PARENT), wintest::shell_tray());
  const LONG_PTR child = GetWindowLongPtrW(hwnd, GWL_STYLE);
  EXPECT_EQ(child, child_style(style));
  EXPECT_NE(child & WS_CHILD, 0);
  EXPECT_EQ(child & (WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX), 0);
  EXPECT_EQ(GetWindowLongPtrW(hwnd, GWL_EXSTYLE), child_extended_style(extended));

  // Attached already: a second attach neither re-parents nor lays out.
  SetWindowPos(hwnd, nullptr, 5, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  const RECT before = [&] {
    RECT r{};
    GetWindowRect(hwnd, &r);
    return r;
  }();
  ASSERT_TRUE(embedder.attach());
  RECT after{};
  GetWindowRect(hwnd, &after);
  EXPECT_EQ(after.left, before.left);
  EXPECT_EQ(after.top, before.top);

  ASSERT_TRUE(embedder.detach()) << "detach";
  EXPECT_EQ(GetParent(hwnd), nullptr);
  EXPECT_EQ(GetAncestor(hwnd, GA_PARENT), GetDesktopWindow());
  // Both styles are back as they were (the caller hides the window).
  EXPECT_EQ(GetWindowLongPtrW(hwnd, GWL_STYLE), style);
  EXPECT_EQ(GetWindowLongPtrW(hwnd, GWL_EXSTYLE), extended);
  HRGN region = CreateRectRgn(0, 0, 0, 0);
  EXPECT_EQ(GetWindowRgn(hwnd, region), ERROR) << "the clip is removed";
  DeleteObject(region);

  // Detached already: a second detach touches nothing.
  SetWindowLongPtrW(hwnd, GWL_STYLE, WS_POPUP | WS_CLIPSIBLINGS);
  ASSERT_TRUE(embedder.detach());
  EXPECT_EQ(GetWindowLongPtrW(hwnd, GWL_STYLE), WS_POPUP | WS_CLIPSIBLINGS);
  EXPECT_EQ(GetParent(hwnd), nullptr);
}

struct LayoutCase {
  double width;
  unsigned dpi;
  std::int32_t pixels;
  bool fits;
};

TEST(TaskbarEmbedder, LaysTheWindowOutAtTheRightEndWithItsClientAreaOnTheLayout) {
  const unsigned dpi = wintest::expected_dpi();
  const LayoutCase cases[] = {
      {100.2, 96, 101, true},   // the next whole pixel
      {10.0, 96, 10, false},    // under 16 px never fits
      {100.2, 144, 151, true},  // 150.3 at scale 1.5
      {10.0, 144, 15, false},
  };
  const Rect bar = tray_rect();
  ASSERT_GT(bar.width(), 0);
  ASSERT_GT(bar.height(), 0);
  int ran = 0;
  for (const LayoutCase& c : cases) {
    if (c.dpi != dpi) continue;
    ++ran;
    SCOPED_TRACE(testing::Message() << "width " << c.width << " at " << c.dpi << " DPI");
    TestWindow window(300, 200, 260, 90);
    HWND hwnd = window.hwnd();
    TaskbarEmbedder embedder(default_platform().windows, std::nullopt, c.width, window.handle());
    ASSERT_TRUE(embedder.attach());
    const auto layout = embedder.refresh_layout();
    ASSERT_TRUE(layout) << layout.error().to_string();

    EXPECT_DOUBLE_EQ(layout->scale, c.dpi / 96.0);
    EXPECT_EQ(layout->width, c.pixels);
    // No notification area: flush with the right edge; no rebar: as high
    // as the taskbar.
    EXPECT_EQ(layout->x, bar.width() - c.pixels);
    EXPECT_EQ(layout->y, 0);
    EXPECT_EQ(layout->height, bar.height());
    EXPECT_EQ(layout->fits, c.fits);
    if (!c.fits) continue;

    // The client area lies exactly on the layout rectangle...
    POINT origin{0, 0};
    ASSERT_TRUE(ClientToScreen(hwnd, &origin));
    EXPECT_EQ(origin.x, bar.left + layout->x);
    EXPECT_EQ(origin.y, bar.top + layout->y);
    RECT client{};
    ASSERT_TRUE(GetClientRect(hwnd, &client));
    EXPECT_EQ(client.right - client.left, layout->width);
    EXPECT_EQ(client.bottom - client.top, layout->height);
    EXPECT_TRUE(IsWindowVisible(hwnd));

    // ...and only it is visible: the region, in window coordinates, is the
    // client rectangle.
    RECT outer{};
    ASSERT_TRUE(GetWindowRect(hwnd, &outer));
    HRGN region = CreateRectRgn(0, 0, 0, 0);
    EXPECT_EQ(GetWindowRgn(hwnd, region), SIMPLEREGION);
    RECT box{};
    GetRgnBox(region, &box);
    DeleteObject(region);
    const LONG dx = origin.x - outer.left;
    const LONG dy = origin.y - outer.top;
    EXPECT_EQ(box.left, dx);
    EXPECT_EQ(box.top, dy);
    EXPECT_EQ(box.right, dx + layout->width);
    EXPECT_EQ(box.bottom, dy + layout->height);

    // What the pointer finds there is the embedded window.
    const POINT middle{origin.x + layout->width / 2, origin.y + layout->height / 2};
    EXPECT_EQ(WindowFromPoint(middle), hwnd);
  }
  EXPECT_GT(ran, 0) << "no layout case for " << dpi << " DPI";
}

// The real window system, except that chosen reads of the taskbar's
// rectangle fail, as they do while the shell re-creates its taskbar.
class VanishingTaskbarBounds final : public TaskbarWindowSystem {
 public:
  explicit VanishingTaskbarBounds(std::shared_ptr<TaskbarWindowSystem> real) : real_(std::move(real)) {}

  // The numbers (from 1, counted from now) of the taskbar-rectangle reads
  // that fail.
  void fail_reads(std::set<int> reads) {
    failing_ = std::move(reads);
    reads_ = 0;
    set_parent_calls_ = 0;
  }
  int set_parent_calls() const { return set_parent_calls_; }

  std::optional<Rect> window_rect(WindowHandle window) override {
    if (window == reinterpret_cast<WindowHandle>(wintest::shell_tray()) && failing_.count(++reads_) != 0) {
      return std::nullopt;
    }
    return real_->window_rect(window);
  }
  bool set_parent(WindowHandle window, WindowHandle new_parent) override {
    ++set_parent_calls_;
    return real_->set_parent(window, new_parent);
  }

  std::vector<WindowHandle> top_level_windows() override { return real_->top_level_windows(); }
  std::string class_name(WindowHandle w) override { return real_->class_name(w); }
  bool is_window(WindowHandle w) override { return real_->is_window(w); }
  std::optional<std::string> monitor_device_name(WindowHandle w) override { return real_->monitor_device_name(w); }
  WindowHandle parent(WindowHandle w) override { return real_->parent(w); }
  std::intptr_t style(WindowHandle w) override { return real_->style(w); }
  std::intptr_t extended_style(WindowHandle w) override { return real_->extended_style(w); }
  void set_style(WindowHandle w, std::intptr_t s) override { real_->set_style(w, s); }
  void set_extended_style(WindowHandle w, std::intptr_t s) override { real_->set_extended_style(w, s); }
  void refresh_frame(WindowHandle w) override { real_->refresh_frame(w); }
  void set_window_pos(WindowHandle w, std::int32_t x, std::int32_t y, std::int32_t width,
                      std::int32_t height) override {
    real_->set_window_pos(w, x, y, width, height);
  }
  void show_window(WindowHandle w, bool visible) override { real_->show_window(w, visible); }
  void set_window_region(WindowHandle w, const std::optional<Rect>& r) override { real_->set_window_region(w, r); }
  std::optional<Rect> client_rect(WindowHandle w) override { return real_->client_rect(w); }
  std::optional<Point> client_to_screen(WindowHandle w, Point p) override { return real_->client_to_screen(w, p); }
  WindowHandle find_child(WindowHandle p, std::string_view c) override { return real_->find_child(p, c); }
  std::uint32_t dpi(WindowHandle w) override { return real_->dpi(w); }
  std::uint32_t process_id(WindowHandle w) override { return real_->process_id(w); }
  std::optional<std::vector<AutomationElement>> automation_descendants(WindowHandle w) override {
    return real_->automation_descendants(w);
  }

 private:
  std::shared_ptr<TaskbarWindowSystem> real_;
  std::set<int> failing_;
  int reads_ = 0;
  int set_parent_calls_ = 0;
};

TEST(TaskbarEmbedder, RediscoversTheTaskbarOnceWhenItsBoundsCannotBeRead) {
  auto flaky = std::make_shared<VanishingTaskbarBounds>(default_platform().windows);
  TestWindow window(250, 180, 240, 80);
  TaskbarEmbedder embedder(flaky, std::nullopt, 60, window.handle());
  ASSERT_TRUE(embedder.attach());

  // A refresh reads the rectangle to keep the parent (1), then for the
  // layout (2); after a failure there it finds the taskbar again,
  // re-parents and computes once more (3).
  flaky->fail_reads({2});
  const auto layout = embedder.refresh_layout();
  ASSERT_TRUE(layout) << layout.error().to_string();
  EXPECT_EQ(flaky->set_parent_calls(), 1) << "one rediscovery";
  EXPECT_EQ(GetParent(window.hwnd()), wintest::shell_tray());
  EXPECT_TRUE(layout->fits);

  // A second failure in a row is the answer.
  flaky->fail_reads({2, 3});
  const auto failed = embedder.refresh_layout();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), TaskbarEmbedderError::bounds_unavailable("taskbar"));
  EXPECT_EQ(flaky->set_parent_calls(), 1);
  EXPECT_EQ(GetParent(window.hwnd()), wintest::shell_tray());
}

}  // namespace
}  // namespace trelmon
