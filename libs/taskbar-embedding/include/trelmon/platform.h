// This system's answers to the library's three window-system interfaces.
// The Windows module answers with user32, gdi32, UI Automation, a WinEvent
// hook and a low-level mouse hook. Elsewhere there is no Windows taskbar:
// the window system lists no taskbar window (so every attach and every
// listener registration fails with TaskbarNotFound before touching a
// window), and the two hooks cannot be installed.
#pragma once

#include <memory>

#include "trelmon/click_source.h"
#include "trelmon/layout_event_source.h"
#include "trelmon/taskbar_window_system.h"

namespace trelmon {

struct Platform {
  std::shared_ptr<TaskbarWindowSystem> windows;
  std::shared_ptr<LayoutEventSource> layout_events;
  std::shared_ptr<ClickSource> clicks;
};

// Made on first use and shared by the whole process.
const Platform& default_platform();

}  // namespace trelmon
