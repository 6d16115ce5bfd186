/*
 * Computes where a widget of a given logical width goes at the right end of a taskbar's button
 * band, in pixels relative to the taskbar window. compute_taskbar_layout reads the taskbar rect
 * and its rebar and tray child rects through TaskbarWindowSystem. It scales the width by the
 * hosted window's DPI, then uses the taskbar's automation elements to check whether the widget
 * would overlap the task buttons. Differences are taken in 64 bits and saturated back to 32 bits,
 * so extreme rects clamp instead of wrapping.
 */
#include "trelmon/taskbar_layout.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace trelmon {
namespace {

// Clamps a 64-bit result into the int32 range, e.g. a value above INT32_MAX becomes INT32_MAX.
std::int32_t saturate(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

// An element that counts as a task button: its reads all succeeded (the
// automation id may be unreadable) and it passes every test.
bool is_task_button(const AutomationElement& element, std::uint32_t taskbar_process, const Rect& taskbar,
                    std::int32_t right_limit) {
  if (!element.process_id || !element.control_type || !element.is_offscreen || !element.bounds) return false;
  if (*element.process_id != taskbar_process) return false;  // e.g. the hosted window's own content
  if (*element.control_type != kButtonControlType) return false;
  if (*element.is_offscreen) return false;
  const std::string_view id = element.automation_id ? std::string_view(*element.automation_id) : std::string_view();
  // The start and widgets buttons sit among the task buttons but never limit where the widget can
  // go.
  if (id == kStartButtonId || id == kWidgetsButtonId) return false;
  const Rect& b = *element.bounds;
  // Zero-area or inverted bounds never count as a button.
  if (b.right <= b.left || b.bottom <= b.top) return false;
  // The button must cross the taskbar vertically and start left of right_limit (the tray's left
  // edge or the taskbar's right edge).
  return b.right > taskbar.left && b.left < right_limit && b.bottom > taskbar.top && b.top < taskbar.bottom;
}

}  // namespace

double taskbar_scale(std::uint32_t hosted_dpi, std::uint32_t taskbar_dpi) {
  const std::uint32_t dpi = hosted_dpi != 0 ? hosted_dpi : taskbar_dpi;
  // 96 DPI is scale 1.0, e.g. 144 gives 1.5; when both reads are 0 (unreadable) the scale falls
  // back to 1.0.
  return dpi != 0 ? dpi / 96.0 : 1.0;
}

std::int32_t taskbar_pixel_width(double width, double scale) {
  // Non-positive, infinite or NaN widths give a 1-pixel widget; e.g. width 100 at scale 1.25 gives
  // ceil(125.0) = 125, and 0.3 at 1.0 rounds up to 1.
  if (!std::isfinite(width) || !(width > 0)) return 1;
  const double pixels = std::max(std::ceil(width * scale), 1.0);
  if (!(pixels < 2147483647.0)) return std::numeric_limits<std::int32_t>::max();  // also NaN from 0 × inf
  return static_cast<std::int32_t>(pixels);
}

std::int32_t task_buttons_right(const std::vector<AutomationElement>& elements, std::uint32_t taskbar_process,
                                const Rect& taskbar, std::int32_t right_limit) {
  // Starts at the taskbar's left edge, so with no qualifying buttons only the widget's own left
  // edge limits the fit.
  std::int32_t right = taskbar.left;
  for (const AutomationElement& element : elements) {
    if (is_task_button(element, taskbar_process, taskbar, right_limit)) right = std::max(right, element.bounds->right);
  }
  return right;
}

meterlo::Result<TaskbarLayout, TaskbarEmbedderError> compute_taskbar_layout(TaskbarWindowSystem& windows, double width,
                                                                            WindowHandle taskbar,
                                                                            WindowHandle hosted_window) {
  if (taskbar == kNoWindow) return meterlo::fail(TaskbarEmbedderError::taskbar_not_found());
  const WindowHandle rebar = windows.find_child(taskbar, kRebarClass);
  const WindowHandle tray = windows.find_child(taskbar, kTrayNotifyClass);
  const std::optional<Rect> bar = windows.window_rect(taskbar);
  if (!bar) return meterlo::fail(TaskbarEmbedderError::bounds_unavailable("taskbar"));
  const Rect& t = *bar;

  // Without the rebar (a secondary taskbar may lack it) the band is the
  // whole taskbar; without the tray the widget sits flush right.
  std::int32_t band_top = t.top;
  std::int32_t band_bottom = t.bottom;
  if (rebar != kNoWindow) {
    if (const std::optional<Rect> r = windows.window_rect(rebar)) {
      band_top = r->top;
      band_bottom = r->bottom;
    }
  }
  std::int32_t right_limit = t.right;
  if (tray != kNoWindow) {
    if (const std::optional<Rect> r = windows.window_rect(tray)) right_limit = std::min(right_limit, r->left);
  }

  // The taskbar's DPI is asked only when the hosted window's is unreadable.
  const std::uint32_t hosted_dpi = windows.dpi(hosted_window);
  const std::uint32_t taskbar_dpi = hosted_dpi != 0 ? 0 : windows.dpi(taskbar);
  const double scale = taskbar_scale(hosted_dpi, taskbar_dpi);
  const std::int32_t pixel_width = taskbar_pixel_width(width, scale);
  // Taken in 64 bits and kept at least 1, so an inverted or huge rebar rect can neither overflow
  // nor give a zero height.
  const std::int32_t height = saturate(std::max<std::int64_t>(std::int64_t{band_bottom} - band_top, 1));

  std::int32_t buttons_right = t.left;
  // A zero process id or an unreadable automation tree leaves buttons_right at t.left, as if there
  // were no task buttons.
  if (const std::uint32_t process = windows.process_id(taskbar); process != 0) {
    if (const auto elements = windows.automation_descendants(taskbar)) {
      buttons_right = task_buttons_right(*elements, process, t, right_limit);
    }
  }

  // The widget ends flush at right_limit; e.g. right_limit 1800 and pixel_width 125 give x_abs
  // 1675, and with the taskbar at left 0 layout.x is 1675.
  const std::int64_t x_abs = std::int64_t{right_limit} - pixel_width;
  TaskbarLayout layout;
  layout.scale = scale;
  layout.x = saturate(x_abs - t.left);
  // The band's offset inside the taskbar, so the widget lines up with the rebar and not with the
  // whole taskbar.
  layout.y = saturate(std::int64_t{band_top} - t.top);
  layout.width = pixel_width;
  layout.height = height;
  // The widget fits only when it is at least kMinimumFitWidth wide, starts right of the taskbar's
  // left edge, and leaves kButtonGap pixels after the rightmost task button.
  layout.fits = pixel_width >= kMinimumFitWidth && x_abs > t.left && std::int64_t{buttons_right} + kButtonGap <= x_abs;
  return layout;
}

}  // namespace trelmon
