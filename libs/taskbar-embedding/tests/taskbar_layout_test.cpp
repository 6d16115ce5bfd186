/*
 * Checks the parts of taskbar layout that need no window system, and compute_taskbar_layout over
 * an in-memory test desktop. The width is scaled by a DPI factor and rounded up to whole pixels.
 * The right end is the notification area's left edge, else the taskbar's right edge. The band's
 * top and height come from the rebar, else from the whole taskbar. fits compares x with the right
 * end of the shell's visible task buttons read through automation. Positions in the result are
 * relative to the taskbar's left and top edges.
 */
#include "trelmon/taskbar_layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <tuple>

#include "trelmon/testing/test_desktop.h"

namespace trelmon {
namespace {

using testing::button;
using testing::kShellProcess;
using testing::MemoryWindow;
using testing::TestDesktop;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

TEST(TaskbarLayoutTest, PixelWidthRoundsUpAndFallsBackToOne) {
  struct Case {
    double width;
    double scale;
    std::int32_t pixels;
  };
  // The result is the product rounded up, at least 1. A non-finite width gives 1, while a finite
  // width whose product is too large, even one that overflows to infinity, gives the largest
  // int32.
  const Case cases[] = {
      {100.2, 1.5, 151},  // 150.3 goes up
      {12.8, 1.25, 16},   // 120 DPI
      {12.7, 1.25, 16},   // 15.875
      {12, 1.25, 15},
      {230, 1.0, 230},
      {0.001, 1.0, 1},
      {0, 1.5, 1},
      {-20, 1.5, 1},
      {kNaN, 1.0, 1},
      {kInfinity, 1.0, 1},
      {-kInfinity, 1.0, 1},
      {3e9, 1.0, std::numeric_limits<std::int32_t>::max()},
      {1e308, 10.0, std::numeric_limits<std::int32_t>::max()},  // the product overflows to infinity
  };
  for (const Case& c : cases) {
    EXPECT_EQ(taskbar_pixel_width(c.width, c.scale), c.pixels) << c.width << " x " << c.scale;
  }
}

TEST(TaskbarLayoutTest, ScaleComesFromTheHostedWindowElseTheTaskbar) {
  // Scale is the hosted window's DPI over 96, else the taskbar's, else 1.0: 144 / 96 = 1.5, 120 /
  // 96 = 1.25, and 96 wins over the taskbar's 192.
  const std::tuple<std::uint32_t, std::uint32_t, double> cases[] = {
      {144, 96, 1.5}, {0, 120, 1.25}, {96, 192, 1.0}, {0, 0, 1.0}, {192, 0, 2.0},
  };
  for (const auto& [hosted, taskbar, scale] : cases) {
    EXPECT_EQ(taskbar_scale(hosted, taskbar), scale) << hosted << " " << taskbar;
  }
}

TEST(TaskbarLayoutTest, OnlyVisibleTaskButtonsOfTheShellCount) {
  const Rect bar{0, 1032, 1920, 1080};
  const std::int32_t limit = 1700;
  // base is a shell task button 100 px wide that fills the taskbar's height; each case breaks one
  // of its conditions.
  const AutomationElement base = button({300, 1032, 400, 1080});
  const auto with = [](const AutomationElement& e, const std::function<void(AutomationElement&)>& change) {
    AutomationElement changed = e;
    change(changed);
    return changed;
  };
  struct Case {
    const char* what;
    AutomationElement element;
    std::int32_t right;
  };
  // An element counts by its right edge only if it is a shell button, on screen, with every
  // property readable, with a non-empty rectangle that overlaps the taskbar's height and
  // horizontal span, and with its left edge before the limit. The Start and Widgets ids exclude it
  // only on an exact match.
  const Case cases[] = {
      {"a task button", base, 400},
      {"the Start button", button({300, 1032, 400, 1080}, "StartButton"), 0},
      {"the Widgets button", button({300, 1032, 400, 1080}, "WidgetsButton"), 0},
      {"an id that only starts like Start", button({300, 1032, 400, 1080}, "StartButton2"), 400},
      {"an unreadable id counts as empty", with(base, [](AutomationElement& e) { e.automation_id.reset(); }), 400},
      {"another process", with(base, [](AutomationElement& e) { e.process_id = 77; }), 0},
      {"not a button", with(base, [](AutomationElement& e) { e.control_type = 50020; }), 0},
      {"off screen", with(base, [](AutomationElement& e) { e.is_offscreen = true; }), 0},
      {"empty",
       with(base,
            [](AutomationElement& e) {
              e.bounds = Rect{300, 1032, 300, 1080};
            }),
       0},
      {"empty height",
       with(base,
            [](AutomationElement& e) {
              e.bounds = Rect{300, 1040, 400, 1040};
            }),
       0},
      {"left of the taskbar",
       with(base,
            [](AutomationElement& e) {
              e.bounds = Rect{-100, 1032, 0, 1080};
            }),
       0},
      {"right of the limit",
       with(base,
            [](AutomationElement& e) {
              e.bounds = Rect{1700, 1032, 1750, 1080};
            }),
       0},
      {"straddles the limit",
       with(base,
            [](AutomationElement& e) {
              e.bounds = Rect{1650, 1032, 1750, 1080};
            }),
       1750},
      {"above the taskbar",
       with(base,
            [](AutomationElement& e) {
              e.bounds = Rect{300, 1000, 400, 1032};
            }),
       0},
      {"below the taskbar",
       with(base,
            [](AutomationElement& e) {
              e.bounds = Rect{300, 1080, 400, 1100};
            }),
       0},
      {"process unreadable", with(base, [](AutomationElement& e) { e.process_id.reset(); }), 0},
      {"type unreadable", with(base, [](AutomationElement& e) { e.control_type.reset(); }), 0},
      {"visibility unreadable", with(base, [](AutomationElement& e) { e.is_offscreen.reset(); }), 0},
      {"bounds unreadable", with(base, [](AutomationElement& e) { e.bounds.reset(); }), 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(task_buttons_right({c.element}, kShellProcess, bar, limit), c.right) << c.what;
  }
  // The largest right edge wins: 900 over 400.
  EXPECT_EQ(task_buttons_right({button({60, 1032, 900, 1080}), base}, kShellProcess, bar, limit), 900);
  // With no buttons the result is the taskbar's left edge, whatever the limit.
  EXPECT_EQ(task_buttons_right({}, kShellProcess, Rect{-1920, 1032, 0, 1080}, -200), -1920);
}

TEST(TaskbarLayoutTest, LaysOutAtTheRightEndOfTheButtonBand) {
  TestDesktop desktop;
  // At scale 1 the layout is x = 1700 - 200 = 1500, y = 1036 - 1032 = 4, height 1076 - 1036 = 40.
  auto layout = compute_taskbar_layout(*desktop.windows, 200, desktop.taskbar, desktop.hosted);
  ASSERT_TRUE(layout);
  // Right end at the tray (1700), band from the rebar (1036..1076).
  EXPECT_EQ(*layout, (TaskbarLayout{1.0, 1500, 4, 200, 40, true}));
}

TEST(TaskbarLayoutTest, ShapesOfTaskbars) {
  struct Case {
    const char* what;
    std::function<void(TestDesktop&)> change;
    double width;
    TaskbarLayout expected;
  };
  // Without a tray, x = 1920 - 200 = 1720. Without a rebar, y is 0 and the height is the taskbar's
  // 48 px. A band at 1050 gives y = 1050 - 1032 = 18, and its zero height is raised to 1.
  const Case cases[] = {
      {"no notification area: flush right",
       [](TestDesktop& d) { d.windows->remove(d.tray); },
       200,
       {1.0, 1720, 4, 200, 40, true}},
      {"unreadable notification area",
       [](TestDesktop& d) { d.change(d.tray, [](MemoryWindow& w) { w.rect.reset(); }); },
       200,
       {1.0, 1720, 4, 200, 40, true}},
      {"no rebar: the whole height",
       [](TestDesktop& d) { d.windows->remove(d.rebar); },
       200,
       {1.0, 1500, 0, 200, 48, true}},
      {"a zero-high band is 1 high",
       [](TestDesktop& d) { d.change(d.rebar, [](MemoryWindow& w) {
                              w.rect = Rect{0, 1050, 1700, 1050};
                            }); },
       200,
       {1.0, 1500, 18, 200, 1, true}},
      {"taskbar on a monitor left of the primary",
       [](TestDesktop& d) {
         // Positions stay relative, so a taskbar starting at -1920 still gives x = 1920 - 200 =
         // 1720.
         d.change(d.taskbar, [](MemoryWindow& w) {
           w.rect = Rect{-1920, 1032, 0, 1080};
           w.automation = std::vector<AutomationElement>{};
         });
         d.windows->remove(d.tray);
         d.windows->remove(d.rebar);
       },
       200,
       {1.0, 1720, 0, 200, 48, true}},
      {"150 %: scaled width",
       [](TestDesktop& d) { d.change(d.hosted, [](MemoryWindow& w) { w.dpi = 144; }); },
       100.2,
       {1.5, 1549, 4, 151, 40, true}},
      {"hosted DPI unreadable: the taskbar's",
       [](TestDesktop& d) {
         // A hosted DPI of 0 counts as unreadable, so the taskbar's 120 gives 1.25 and 12.8
         // becomes 16 px at 1700 - 16 = 1684. At 144, 100.2 becomes 151 px at 1549.
         d.change(d.hosted, [](MemoryWindow& w) { w.dpi = 0; });
         d.change(d.taskbar, [](MemoryWindow& w) { w.dpi = 120; });
       },
       12.8,
       {1.25, 1684, 4, 16, 40, true}},
      {"120 DPI: 12 is 15 px and never fits",
       [](TestDesktop& d) { d.change(d.hosted, [](MemoryWindow& w) { w.dpi = 120; }); },
       12,
       {1.25, 1685, 4, 15, 40, false}},
      {"not a number", [](TestDesktop&) {}, kNaN, {1.0, 1699, 4, 1, 40, false}},
      {"wider than the space beside the buttons", [](TestDesktop&) {}, 1299, {1.0, 401, 4, 1299, 40, false}},
      {"wider than the taskbar", [](TestDesktop&) {}, 1800, {1.0, -100, 4, 1800, 40, false}},
      {"automation unavailable: only the left edge counts",
       [](TestDesktop& d) { d.change(d.taskbar, [](MemoryWindow& w) { w.automation.reset(); }); },
       1690,
       {1.0, 10, 4, 1690, 40, true}},
      {"process unreadable: no scan",
       [](TestDesktop& d) { d.change(d.taskbar, [](MemoryWindow& w) { w.process_id = 0; }); },
       1690,
       {1.0, 10, 4, 1690, 40, true}},
      {"exactly at the left edge does not fit",
       [](TestDesktop& d) { d.change(d.taskbar, [](MemoryWindow& w) { w.automation.reset(); }); },
       1700,
       {1.0, 0, 4, 1700, 40, false}},
  };
  // 1299 gives x = 401 beside the buttons, and 1800 gives 1700 - 1800 = -100. Without automation
  // or a readable process only the taskbar's left edge bounds fits, so x = 10 fits and x = 0 does
  // not.
  for (const Case& c : cases) {
    TestDesktop desktop;
    c.change(desktop);
    auto layout = compute_taskbar_layout(*desktop.windows, c.width, desktop.taskbar, desktop.hosted);
    ASSERT_TRUE(layout) << c.what;
    EXPECT_EQ(*layout, c.expected) << c.what << ": " << layout->scale << " " << layout->x << " " << layout->y << " "
                                   << layout->width << " " << layout->height << " " << layout->fits;
  }
}

TEST(TaskbarLayoutTest, FitsWithTwoPixelsBesideTheLastButton) {
  // Width 200 puts the window's left edge (xAbs) at 1500.
  const std::pair<std::int32_t, bool> cases[] = {{1497, true}, {1498, true}, {1499, false}, {1500, false}};
  for (const auto& [buttons_right, fits] : cases) {
    TestDesktop desktop;
    desktop.change(desktop.taskbar, [&](MemoryWindow& w) {
      w.automation = std::vector<AutomationElement>{button({60, 1032, buttons_right, 1080})};
    });
    auto layout = compute_taskbar_layout(*desktop.windows, 200, desktop.taskbar, desktop.hosted);
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->fits, fits) << "buttons end at " << buttons_right;
  }
}

TEST(TaskbarLayoutTest, TheHostedWindowsOwnContentIsNoTaskButton) {
  TestDesktop desktop;
  AutomationElement own = button({1500, 1036, 1700, 1076});
  own.process_id = testing::kOwnProcess;
  AutomationElement hidden = button({1400, 1036, 1600, 1076});
  hidden.is_offscreen = true;
  // The own-process button and the off-screen one both reach past x = 1500, but neither counts, so
  // the window still fits.
  desktop.change(desktop.taskbar, [&](MemoryWindow& w) { w.automation->insert(w.automation->end(), {own, hidden}); });
  auto layout = compute_taskbar_layout(*desktop.windows, 200, desktop.taskbar, desktop.hosted);
  ASSERT_TRUE(layout);
  EXPECT_TRUE(layout->fits);
}

TEST(TaskbarLayoutTest, WithoutAReadableTaskbarThereIsNoLayout) {
  TestDesktop desktop;
  // No taskbar handle gives the not-found error; a taskbar whose rectangle cannot be read gives
  // the bounds error.
  auto none = compute_taskbar_layout(*desktop.windows, 200, kNoWindow, desktop.hosted);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), TaskbarEmbedderError::taskbar_not_found());
  desktop.change(desktop.taskbar, [](MemoryWindow& w) { w.rect.reset(); });
  auto unreadable = compute_taskbar_layout(*desktop.windows, 200, desktop.taskbar, desktop.hosted);
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().to_string(), "taskbar window bounds are unavailable");
}

}  // namespace
}  // namespace trelmon
