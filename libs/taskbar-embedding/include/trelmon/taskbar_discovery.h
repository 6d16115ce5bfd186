// Finding the taskbar window of a monitor among the top-level windows.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "trelmon/taskbar_window_system.h"

namespace trelmon {

// The class of the primary monitor's taskbar, and of the others'.
inline constexpr std::string_view kPrimaryTaskbarClass = "Shell_TrayWnd";
inline constexpr std::string_view kSecondaryTaskbarClass = "Shell_SecondaryTrayWnd";

bool is_taskbar_class(std::string_view class_name);

struct TaskbarCandidate {
  WindowHandle window = kNoWindow;
  std::string class_name;
};

// The first candidate of the primary class; else the first candidate;
// nullopt for none.
std::optional<WindowHandle> pick_primary_taskbar(const std::vector<TaskbarCandidate>& candidates);

// The taskbar lies on the monitor whose display device name equals
// `monitor_name` byte for byte. False when it lies on no monitor or the
// monitor cannot be read.
bool taskbar_on_monitor(TaskbarWindowSystem& windows, WindowHandle taskbar, std::string_view monitor_name);

// The taskbar windows in enumeration order; with a monitor name the first
// one on that monitor; without one, or when none is on it, the primary
// taskbar (pick_primary_taskbar). nullopt when there is no taskbar at all.
std::optional<WindowHandle> find_taskbar_window(TaskbarWindowSystem& windows,
                                                const std::optional<std::string>& monitor_name);

}  // namespace trelmon
