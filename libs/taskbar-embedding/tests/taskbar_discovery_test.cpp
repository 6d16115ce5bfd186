/*
 * Checks taskbar discovery. pick_primary_taskbar chooses from a candidate list.
 * find_taskbar_window searches the top-level windows of an in-memory window system for the taskbar
 * on the wanted monitor; without one it takes the primary taskbar, and without that the first
 * secondary one.
 */
#include "trelmon/taskbar_discovery.h"

#include <gtest/gtest.h>

#include "trelmon/testing/test_desktop.h"

namespace trelmon {
namespace {

using testing::kDisplay1;
using testing::kDisplay2;
using testing::MemoryWindow;
using testing::MemoryWindowSystem;

TEST(TaskbarDiscoveryTest, PickPrimaryTaskbar) {
  const std::vector<TaskbarCandidate> secondary_first{{1, "Shell_SecondaryTrayWnd"}, {2, "Shell_TrayWnd"}};
  const std::vector<TaskbarCandidate> only_secondaries{{3, "Shell_SecondaryTrayWnd"}, {4, "Shell_SecondaryTrayWnd"}};
  // A Shell_TrayWnd wins wherever it stands in the list; without one the first candidate is taken,
  // and an empty list gives nothing.
  EXPECT_EQ(pick_primary_taskbar(secondary_first), WindowHandle{2});
  EXPECT_EQ(pick_primary_taskbar(only_secondaries), WindowHandle{3});
  EXPECT_EQ(pick_primary_taskbar({}), std::nullopt);
}

TEST(TaskbarDiscoveryTest, FindsTheTaskbarOfTheWantedMonitor) {
  // Top-level windows in enumeration order: index into this list, or -1.
  struct Window {
    const char* class_name;
    std::optional<std::string> monitor;
  };
  const std::vector<Window> desktop{
      {"Chrome_WidgetWin_1", kDisplay1}, {"Shell_SecondaryTrayWnd", kDisplay2},
      {"Shell_TrayWnd", kDisplay1},      {"Shell_SecondaryTrayWnd", std::nullopt},  // on no monitor
      {"shell_traywnd", kDisplay1},                                                 // class names compare exactly
      {"Shell_TrayWnd ", kDisplay1},
  };
  struct Case {
    std::optional<std::string> monitor;
    std::vector<Window> windows;
    int found;
  };
  const std::vector<Window> secondaries_only{desktop[0], desktop[1], desktop[3]};
  // An unknown or empty monitor name behaves like no monitor. The last two cases find nothing: one
  // has only misspelled class names and the other has no windows at all.
  const Case cases[] = {
      {std::nullopt, desktop, 2},
      {kDisplay1, desktop, 2},
      {kDisplay2, desktop, 1},
      {"\\\\.\\DISPLAY9", desktop, 2},  // no taskbar there: the primary one
      {"\\\\.\\display2", desktop, 2},  // device names compare byte for byte
      {std::string(), desktop, 2},
      {std::nullopt, secondaries_only, 1},
      {"\\\\.\\DISPLAY9", secondaries_only, 1},
      {std::nullopt, {desktop[0], desktop[4], desktop[5]}, -1},
      {kDisplay1, {}, -1},
  };
  for (const Case& c : cases) {
    MemoryWindowSystem windows;
    std::vector<WindowHandle> handles;
    for (const Window& w : c.windows) {
      MemoryWindow record;
      record.class_name = w.class_name;
      record.monitor = w.monitor;
      handles.push_back(windows.add(record));
    }
    // found indexes the handles in the order they were added, so -1 stands for no window.
    const std::optional<WindowHandle> expected =
        c.found < 0 ? std::nullopt : std::optional<WindowHandle>(handles[static_cast<std::size_t>(c.found)]);
    EXPECT_EQ(find_taskbar_window(windows, c.monitor), expected) << c.monitor.value_or("(none)") << " " << c.found;
  }
}

TEST(TaskbarDiscoveryTest, ChildWindowsAreNoCandidates) {
  testing::TestDesktop desktop;
  MemoryWindow nested;
  nested.class_name = "Shell_TrayWnd";
  nested.parent = desktop.hosted;
  nested.monitor = kDisplay2;
  desktop.windows->add(nested);
  // The nested Shell_TrayWnd on the second display is not a top-level window, so the lookup for
  // that display falls back to the desktop's own taskbar.
  EXPECT_EQ(find_taskbar_window(*desktop.windows, kDisplay2), desktop.taskbar);
}

}  // namespace
}  // namespace trelmon
