/*
 * Rewrites style values with fixed bit masks and applies a style pair through TaskbarWindowSystem,
 * writing only the values that differ and refreshing the frame once after any write.
 */
#include "trelmon/window_styles.h"

namespace trelmon {

// Only the low 32 bits count: 0xFFFFFFFF becomes 0x7F30FFFF, which is masked and then has one
// fixed bit set.
std::intptr_t child_style(std::intptr_t style) {
  const std::uint32_t low = static_cast<std::uint32_t>(style);
  return static_cast<std::intptr_t>((low & 0x3F30FFFFu) | 0x40000000u);
}

// Clears bits only: 0xFFFFFFFF becomes 0xFFF9FCFE.
std::intptr_t child_extended_style(std::intptr_t extended_style) {
  const std::uint32_t low = static_cast<std::uint32_t>(extended_style);
  return static_cast<std::intptr_t>(low & 0xFFF9FCFEu);
}

void set_window_styles(TaskbarWindowSystem& windows, WindowHandle window, std::intptr_t style,
                       std::intptr_t extended_style) {
  const bool style_differs = windows.style(window) != style;
  const bool extended_differs = windows.extended_style(window) != extended_style;
  if (style_differs) windows.set_style(window, style);
  if (extended_differs) windows.set_extended_style(window, extended_style);
  // Windows caches the frame: a style change shows only after this.
  if (style_differs || extended_differs) windows.refresh_frame(window);
}

}  // namespace trelmon
