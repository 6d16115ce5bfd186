// An in-memory desktop for tests: windows with a class, a parent, styles,
// a screen rectangle with a frame around the client area, a monitor, DPI
// and owning process, and, for taskbars, the UI Automation elements. Calls
// that change a window are written to a log that tests read. Any thread.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "trelmon/taskbar_window_system.h"

namespace trelmon::testing {

// Thickness of a window's frame on each side of its client area.
struct FrameInsets {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
};

struct MemoryWindow {
  std::string class_name;
  WindowHandle parent = kNoWindow;
  std::optional<std::string> monitor;  // display device name
  // Screen rectangle; nullopt makes window_rect fail.
  std::optional<Rect> rect;
  FrameInsets frame;
  bool client_readable = true;  // false: client_rect and client_to_screen fail
  std::intptr_t style = 0;
  std::intptr_t extended_style = 0;
  std::uint32_t dpi = 96;
  std::uint32_t process_id = 0;
  bool visible = false;
  std::optional<Rect> region;
  // For a taskbar: its UI Automation descendants; nullopt: the walk fails.
  std::optional<std::vector<AutomationElement>> automation;
};

class MemoryWindowSystem final : public TaskbarWindowSystem {
 public:
  // Adds a window; a top-level one (no parent) goes last in the
  // enumeration order. Handles count up from 0x100.
  WindowHandle add(MemoryWindow window);
  // Destroys a window: its handle names nothing from then on.
  void remove(WindowHandle window);
  // A copy of a window; nullopt when there is none.
  std::optional<MemoryWindow> window(WindowHandle window) const;
  // Replaces a window's record (its place in the enumeration order stays).
  void put(WindowHandle window, MemoryWindow record);
  // From now on set_parent fails (true) or works (false).
  void fail_set_parent(bool fail);
  // The next window_rect reads of `window` answer in turn as listed (true:
  // its rectangle, false: a failure); later reads follow the record again.
  void script_window_rect(WindowHandle window, std::vector<bool> readable);
  // The changing calls since the last clear, one line each, such as
  // "set_parent 0x101 0x100", "set_style 0x101 0x40000000",
  // "set_extended_style 0x101 0x0", "refresh_frame 0x101",
  // "show_window 0x101 true", "set_window_pos 0x101 10 2 100 40",
  // "set_window_region 0x101 4 30 104 70", "set_window_region 0x101 none".
  std::vector<std::string> calls() const;
  void clear_calls();

  std::vector<WindowHandle> top_level_windows() override;
  std::string class_name(WindowHandle window) override;
  bool is_window(WindowHandle window) override;
  std::optional<std::string> monitor_device_name(WindowHandle window) override;
  WindowHandle parent(WindowHandle window) override;
  bool set_parent(WindowHandle window, WindowHandle new_parent) override;
  std::intptr_t style(WindowHandle window) override;
  std::intptr_t extended_style(WindowHandle window) override;
  void set_style(WindowHandle window, std::intptr_t style) override;
  void set_extended_style(WindowHandle window, std::intptr_t extended_style) override;
  void refresh_frame(WindowHandle window) override;
  // The new screen rectangle is the parent's top-left corner (the screen's
  // without a parent or its rectangle) plus (x, y).
  void set_window_pos(WindowHandle window, std::int32_t x, std::int32_t y, std::int32_t width,
                      std::int32_t height) override;
  void show_window(WindowHandle window, bool visible) override;
  void set_window_region(WindowHandle window, const std::optional<Rect>& region) override;
  std::optional<Rect> window_rect(WindowHandle window) override;
  std::optional<Rect> client_rect(WindowHandle window) override;
  std::optional<Point> client_to_screen(WindowHandle window, Point client_point) override;
  WindowHandle find_child(WindowHandle parent, std::string_view class_name) override;
  std::uint32_t dpi(WindowHandle window) override;
  std::uint32_t process_id(WindowHandle window) override;
  std::optional<std::vector<AutomationElement>> automation_descendants(WindowHandle window) override;

 private:
  MemoryWindow* find(WindowHandle window);
  void log(std::string line);

  mutable std::mutex mutex_;
  WindowHandle next_handle_ = 0x100;
  std::map<WindowHandle, MemoryWindow> windows_;
  std::vector<WindowHandle> order_;  // every window in creation order; top-level ones are enumerated
  bool fail_set_parent_ = false;
  std::map<WindowHandle, std::vector<bool>> rect_scripts_;
  std::vector<std::string> calls_;
};

// "0x101": how the call log writes handles.
std::string handle_text(WindowHandle window);

}  // namespace trelmon::testing
