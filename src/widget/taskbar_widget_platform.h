// What the taskbar widget host needs of the system beside the shell's
// window requests: the taskbar-embedding library's window system, layout
// watcher and mouse clicks, a clock, and the native side of the shell's
// windows. The program uses this system's; tests put in-memory ones in.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "app/shell_services.h"
#include "meterlo/result.h"
#include "trelmon/click_source.h"
#include "trelmon/clock.h"
#include "trelmon/taskbar_layout_event_watcher.h"
#include "trelmon/taskbar_window_system.h"

namespace meterlo::widget {

// The native side of the shell's windows, which ShellServices does not
// carry. Any thread.
class ShellNativeWindows {
 public:
  virtual ~ShellNativeWindows() = default;
  // The native handle of the window with this label; the shell's error text
  // when it has none.
  virtual meterlo::Result<trelmon::WindowHandle, std::string> window_handle(app::ShellServices& shell,
                                                                            std::string_view label) = 0;
  // Keeps the window's own button off the system's taskbar (true) or not.
  virtual meterlo::Result<void, std::string> set_skip_taskbar(app::ShellServices& shell, std::string_view label,
                                                              bool skip) = 0;
};

struct TaskbarWidgetPlatform {
  std::shared_ptr<trelmon::TaskbarWindowSystem> windows;
  std::shared_ptr<trelmon::TaskbarLayoutEventWatcher> layout_watcher;
  std::shared_ptr<trelmon::ClickSource> clicks;
  std::shared_ptr<trelmon::Clock> clock;
  std::shared_ptr<ShellNativeWindows> native_windows;
};

// This system's: on Linux there is no Windows taskbar, so every attach
// stops at finding one, before any window is touched.
TaskbarWidgetPlatform default_taskbar_widget_platform();

}  // namespace meterlo::widget
