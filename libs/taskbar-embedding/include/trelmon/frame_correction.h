// How far a window's client area lies inside its outer rectangle, so that
// placing the outer rectangle puts the client area on a wanted rectangle.
#pragma once

#include <cstdint>
#include <optional>

#include "trelmon/geometry.h"

namespace trelmon {

struct FrameCorrection {
  std::int32_t dx = 0;  // client origin minus outer origin
  std::int32_t dy = 0;
  std::int32_t extra_width = 0;  // outer size minus client size
  std::int32_t extra_height = 0;

  friend bool operator==(const FrameCorrection&, const FrameCorrection&) = default;
};

// From the outer rectangle, the client rectangle and the client origin in
// screen pixels. When any of the three is unknown there is no correction.
FrameCorrection frame_correction(const std::optional<Rect>& window, const std::optional<Rect>& client,
                                 const std::optional<Point>& client_origin);

}  // namespace trelmon
