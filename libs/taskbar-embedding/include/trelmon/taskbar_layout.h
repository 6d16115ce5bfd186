// Where an embedded window goes in the taskbar: the right end of the
// task-button area, directly left of the notification area, as wide as
// asked and as high as the button band. All values are physical pixels.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "meterlo/result.h"
#include "trelmon/taskbar_embedder_error.h"
#include "trelmon/taskbar_window_system.h"

namespace trelmon {

struct TaskbarLayout {
  double scale = 1.0;  // DPI / 96
  // Top-left corner of the client area relative to the taskbar window's
  // rectangle: used as child-window coordinates as they are.
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  // Right of every counted task button and at least kMinimumFitWidth wide.
  bool fits = false;

  friend bool operator==(const TaskbarLayout&, const TaskbarLayout&) = default;
};

inline constexpr std::int32_t kMinimumFitWidth = 16;
// Gap kept between the last task button and the embedded window.
inline constexpr std::int32_t kButtonGap = 2;
// The taskbar's children that bound the button band and the right end.
inline constexpr std::string_view kRebarClass = "ReBarWindow32";
inline constexpr std::string_view kTrayNotifyClass = "TrayNotifyWnd";
// UI Automation's Button control type, and the buttons that are no tasks.
inline constexpr std::int32_t kButtonControlType = 50000;
inline constexpr std::string_view kStartButtonId = "StartButton";
inline constexpr std::string_view kWidgetsButtonId = "WidgetsButton";

// DPI / 96 of the hosted window, else of the taskbar (a DPI of 0 is
// unreadable); 1.0 when neither can be read.
double taskbar_scale(std::uint32_t hosted_dpi, std::uint32_t taskbar_dpi);

// A logical width in physical pixels: the smallest whole number not below
// width × scale, at least 1, saturated to 32 bits. A width that is not a
// finite number above 0 gives 1.
std::int32_t taskbar_pixel_width(double width, double scale);

// The right edge of the rightmost task button: Button elements of the
// taskbar's process that are on screen, are neither the Start nor the
// Widgets button, are not empty and overlap the taskbar left of
// `right_limit`. The taskbar's left edge when there is none. An element with
// a failed read (other than its automation id) does not count.
std::int32_t task_buttons_right(const std::vector<AutomationElement>& elements, std::uint32_t taskbar_process,
                                const Rect& taskbar, std::int32_t right_limit);

// The layout of a window `width` logical pixels wide hosted in `taskbar`.
// TaskbarNotFound without a taskbar; BoundsUnavailable("taskbar") when the
// taskbar's rectangle cannot be read. A failed UI Automation walk never
// fails the layout: the task buttons then end at the taskbar's left edge.
meterlo::Result<TaskbarLayout, TaskbarEmbedderError> compute_taskbar_layout(TaskbarWindowSystem& windows, double width,
                                                                            WindowHandle taskbar,
                                                                            WindowHandle hosted_window);

}  // namespace trelmon
