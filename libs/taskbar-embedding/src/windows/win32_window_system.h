// TaskbarWindowSystem on user32, gdi32 and UI Automation.
#pragma once

#include "trelmon/taskbar_window_system.h"

namespace trelmon::detail {

// Has no fields of its own, so every method acts only on the window it is given and on the
// system's state; default_platform builds one instance for the whole program.
class Win32WindowSystem final : public TaskbarWindowSystem {
 public:
  std::vector<WindowHandle> top_level_windows() override;
  std::string class_name(WindowHandle window) override;
  bool is_window(WindowHandle window) override;
  std::optional<std::string> monitor_device_name(WindowHandle window) override;
  WindowHandle parent(WindowHandle window) override;
  // Also true when the window had no parent before; false only when the system reports an error.
  bool set_parent(WindowHandle window, WindowHandle new_parent) override;
  std::intptr_t style(WindowHandle window) override;
  std::intptr_t extended_style(WindowHandle window) override;
  void set_style(WindowHandle window, std::intptr_t style) override;
  void set_extended_style(WindowHandle window, std::intptr_t extended_style) override;
  void refresh_frame(WindowHandle window) override;
  void set_window_pos(WindowHandle window, std::int32_t x, std::int32_t y, std::int32_t width,
                      std::int32_t height) override;
  void show_window(WindowHandle window, bool visible) override;
  // nullopt removes any region; a region that cannot be created leaves the old one in place.
  void set_window_region(WindowHandle window, const std::optional<Rect>& region) override;
  std::optional<Rect> window_rect(WindowHandle window) override;
  std::optional<Rect> client_rect(WindowHandle window) override;
  std::optional<Point> client_to_screen(WindowHandle window, Point client_point) override;
  WindowHandle find_child(WindowHandle parent, std::string_view class_name) override;
  // 0 when the system offers no per-window DPI.
  std::uint32_t dpi(WindowHandle window) override;
  // 0 when the window's owner cannot be read.
  std::uint32_t process_id(WindowHandle window) override;
  std::optional<std::vector<AutomationElement>> automation_descendants(WindowHandle window) override;
};

}  // namespace trelmon::detail
