/*
 * Measures how far the client area sits inside the outer rectangle and how much the frame adds to
 * the size. Any failed read yields a default FrameCorrection.
 */
#include "trelmon/frame_correction.h"

namespace trelmon {

FrameCorrection frame_correction(const std::optional<Rect>& window, const std::optional<Rect>& client,
                                 const std::optional<Point>& client_origin) {
  if (!window || !client || !client_origin) return {};
  FrameCorrection c;
  c.dx = client_origin->x - window->left;
  c.dy = client_origin->y - window->top;
  // Example: window {100,100,330,162} with frame insets 8,31,8,8 gives dx 8, dy 31, extra_width
  // 16, extra_height 39.
  c.extra_width = window->width() - client->width();
  c.extra_height = window->height() - client->height();
  return c;
}

}  // namespace trelmon
