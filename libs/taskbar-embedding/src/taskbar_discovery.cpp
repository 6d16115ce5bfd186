/*
 * Finds the taskbar window to embed into. find_taskbar_window collects the top-level windows with
 * a primary or secondary taskbar class in enumeration order. It prefers the first one on the
 * requested monitor. Otherwise pick_primary_taskbar takes the first primary-class window, or else
 * the first candidate.
 */
#include "trelmon/taskbar_discovery.h"

namespace trelmon {

bool is_taskbar_class(std::string_view class_name) {
  return class_name == kPrimaryTaskbarClass || class_name == kSecondaryTaskbarClass;
}

std::optional<WindowHandle> pick_primary_taskbar(const std::vector<TaskbarCandidate>& candidates) {
  for (const TaskbarCandidate& candidate : candidates) {
    if (candidate.class_name == kPrimaryTaskbarClass) return candidate.window;
  }
  // Reached with no primary among the candidates; an empty list gives nullopt.
  if (candidates.empty()) return std::nullopt;
  return candidates.front().window;
}

bool taskbar_on_monitor(TaskbarWindowSystem& windows, WindowHandle taskbar, std::string_view monitor_name) {
  const std::optional<std::string> device = windows.monitor_device_name(taskbar);
  // A monitor that cannot be read never matches.
  return device && *device == monitor_name;
}

std::optional<WindowHandle> find_taskbar_window(TaskbarWindowSystem& windows,
                                                const std::optional<std::string>& monitor_name) {
  std::vector<TaskbarCandidate> candidates;
  for (WindowHandle window : windows.top_level_windows()) {
    std::string class_name = windows.class_name(window);
    if (is_taskbar_class(class_name)) candidates.push_back({window, std::move(class_name)});
  }
  if (candidates.empty()) return std::nullopt;
  // A monitor name that matches no taskbar is not an error: the primary pick is used instead.
  if (monitor_name) {
    for (const TaskbarCandidate& candidate : candidates) {
      if (taskbar_on_monitor(windows, candidate.window, *monitor_name)) return candidate.window;
    }
  }
  return pick_primary_taskbar(candidates);
}

}  // namespace trelmon
