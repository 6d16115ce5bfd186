// What the embedder needs of the desktop's window system, one small
// operation each. The Windows module answers them with user32, gdi32 and
// UI Automation; on other systems no taskbar is ever found; the tests use
// MemoryWindowSystem. Every operation may be called from any thread; the
// embedder's caller serialises the calls that change one window.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "trelmon/geometry.h"

namespace trelmon {

// A native window handle (an HWND on Windows); 0 is no window.
using WindowHandle = std::uintptr_t;
inline constexpr WindowHandle kNoWindow = 0;

// One descendant element of the taskbar as UI Automation reports it. A read
// that failed is nullopt.
struct AutomationElement {
  std::optional<std::uint32_t> process_id;
  std::optional<std::int32_t> control_type;
  std::optional<bool> is_offscreen;
  // An automation id that cannot be read counts as empty.
  std::optional<std::string> automation_id;
  std::optional<Rect> bounds;  // screen pixels
};

class TaskbarWindowSystem {
 public:
  virtual ~TaskbarWindowSystem() = default;

  // Every top-level window in the system's enumeration order.
  virtual std::vector<WindowHandle> top_level_windows() = 0;
  // The window's class name as UTF-8 (read into 256 UTF-16 units, unpaired
  // surrogates replaced); empty when it cannot be read.
  virtual std::string class_name(WindowHandle window) = 0;
  // The handle names a live window.
  virtual bool is_window(WindowHandle window) = 0;
  // The display device name of the monitor the window is on (up to its
  // first NUL); nullopt when it is on none or the monitor cannot be read.
  virtual std::optional<std::string> monitor_device_name(WindowHandle window) = 0;

  // The window's parent; kNoWindow for none.
  virtual WindowHandle parent(WindowHandle window) = 0;
  // Makes `new_parent` the window's parent (kNoWindow: the desktop). False
  // when the system reports a failure (on Windows: SetParent answered null
  // and the thread's last error, cleared before, is not 0).
  virtual bool set_parent(WindowHandle window, WindowHandle new_parent) = 0;

  // The style and extended style (GWL_STYLE, GWL_EXSTYLE) and their writes.
  virtual std::intptr_t style(WindowHandle window) = 0;
  virtual std::intptr_t extended_style(WindowHandle window) = 0;
  virtual void set_style(WindowHandle window, std::intptr_t style) = 0;
  virtual void set_extended_style(WindowHandle window, std::intptr_t extended_style) = 0;
  // Has the frame recomputed after a style change, without moving, sizing,
  // reordering or activating the window (SetWindowPos flags 0x37).
  virtual void refresh_frame(WindowHandle window) = 0;
  // Moves the window to (x, y) in its parent's client coordinates with that
  // outer size, without reordering or activating it, frame recomputed
  // (SetWindowPos flags 0x34).
  virtual void set_window_pos(WindowHandle window, std::int32_t x, std::int32_t y, std::int32_t width,
                              std::int32_t height) = 0;
  // Shows or hides the window.
  virtual void show_window(WindowHandle window, bool visible) = 0;
  // Clips the window to `region` (window coordinates), or removes the clip
  // with nullopt; the window is redrawn.
  virtual void set_window_region(WindowHandle window, const std::optional<Rect>& region) = 0;

  // The outer rectangle in screen pixels.
  virtual std::optional<Rect> window_rect(WindowHandle window) = 0;
  // The client rectangle in client coordinates (left and top are 0).
  virtual std::optional<Rect> client_rect(WindowHandle window) = 0;
  // A client point in screen pixels.
  virtual std::optional<Point> client_to_screen(WindowHandle window, Point client_point) = 0;
  // The first direct child of that class; kNoWindow when there is none.
  virtual WindowHandle find_child(WindowHandle parent, std::string_view class_name) = 0;
  // The window's DPI; 0 when it cannot be read.
  virtual std::uint32_t dpi(WindowHandle window) = 0;
  // The id of the process that owns the window; 0 when it cannot be read.
  virtual std::uint32_t process_id(WindowHandle window) = 0;

  // Every descendant element of the window, as UI Automation walks them.
  // nullopt when the walk cannot start (COM, the automation client, its
  // root element or the search failed). Nothing is cached between calls.
  virtual std::optional<std::vector<AutomationElement>> automation_descendants(WindowHandle window) = 0;
};

}  // namespace trelmon
