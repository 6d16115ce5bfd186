// A small desktop for tests: one primary taskbar on DISPLAY1 with its
// rebar and notification area, and a framed top-level window to embed.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "trelmon/taskbar_layout.h"
#include "trelmon/testing/memory_window_system.h"

namespace trelmon::testing {

inline constexpr std::uint32_t kShellProcess = 4242;
inline constexpr std::uint32_t kOwnProcess = 77;
inline const std::string kDisplay1 = "\\\\.\\DISPLAY1";
inline const std::string kDisplay2 = "\\\\.\\DISPLAY2";

// A button element of the shell's process, on screen, with these bounds.
inline AutomationElement button(Rect bounds, std::string automation_id = "") {
  AutomationElement e;
  e.process_id = kShellProcess;
  e.control_type = kButtonControlType;
  e.is_offscreen = false;
  e.automation_id = std::move(automation_id);
  e.bounds = bounds;
  return e;
}

struct TestDesktop {
  std::shared_ptr<MemoryWindowSystem> windows = std::make_shared<MemoryWindowSystem>();
  WindowHandle taskbar = kNoWindow;
  WindowHandle rebar = kNoWindow;
  WindowHandle tray = kNoWindow;
  WindowHandle hosted = kNoWindow;

  // 1920 x 48 taskbar at the bottom of a 1080-high screen; the button band
  // (rebar) is 4 px shorter at each end; the tray starts at 1700; the task
  // buttons end at 400.
  TestDesktop() {
    MemoryWindow bar;
    bar.class_name = "Shell_TrayWnd";
    bar.monitor = kDisplay1;
    bar.rect = Rect{0, 1032, 1920, 1080};
    bar.process_id = kShellProcess;
    bar.automation = std::vector<AutomationElement>{button({0, 1032, 48, 1080}, "StartButton"),
                                                    button({60, 1032, 230, 1080}), button({230, 1032, 400, 1080})};
    taskbar = windows->add(bar);
    rebar = add_child("ReBarWindow32", Rect{0, 1036, 1700, 1076});
    tray = add_child("TrayNotifyWnd", Rect{1700, 1032, 1920, 1080});

    MemoryWindow widget;
    widget.class_name = "MeterloWidget";
    widget.monitor = kDisplay1;
    widget.rect = Rect{100, 100, 330, 162};
    widget.frame = FrameInsets{8, 31, 8, 8};
    widget.style = 0x16CF0000;        // overlapped window, visible, clipping siblings
    widget.extended_style = 0x40100;  // app window with an edge
    widget.process_id = kOwnProcess;
    hosted = windows->add(widget);
  }

  WindowHandle add_child(std::string class_name, Rect rect, WindowHandle parent = kNoWindow) {
    MemoryWindow child;
    child.class_name = std::move(class_name);
    child.parent = parent == kNoWindow ? taskbar : parent;
    child.rect = rect;
    child.process_id = kShellProcess;
    return windows->add(child);
  }

  template <class Change>
  void change(WindowHandle window, Change&& change) {
    MemoryWindow record = windows->window(window).value();
    change(record);
    windows->put(window, record);
  }
};

}  // namespace trelmon::testing
