// The program's icon, drawn in code so the program carries no image file:
// the windows and the tray use it at 128 pixels, and the build draws the
// icon theme's sizes from it (tools/meterlo_icons).
#pragma once

#include <cstdint>
#include <vector>

namespace meterlo::app {

// The icon `size` pixels square (size > 0): RGBA, 8 bits per channel, not
// premultiplied, rows top to bottom. The drawing scales, so every size is
// drawn afresh rather than resampled from another. Any thread.
std::vector<std::uint8_t> draw_app_icon(int size);

}  // namespace meterlo::app
