/*
 * Turns each mouse-button release on the widget into a click verdict, keeping the previous left
 * release and right click in a caller-owned ClickHistory. Two close left releases make a double
 * click, and right clicks are rate-limited by kRightClickRepeat.
 */
#include "trelmon/click_classifier.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace trelmon {

WidgetClick classify_release(ClickHistory& history, MouseButton button, Point point, Clock::TimePoint now,
                             DoubleClickBox box) {
  if (button == MouseButton::left) {
    // A zero or negative box still allows 1 px of drift. Widening to int64 keeps the subtraction
    // from overflowing. Example: a release at (10,10), then one at (12,11) within kDoubleClickTime
    // with a 4x4 box, is a double click.
    const std::int64_t cx = std::max(box.width, 1);
    const std::int64_t cy = std::max(box.height, 1);
    const auto& last = history.last_left;
    if (last && now - last->at <= kDoubleClickTime && std::abs(std::int64_t{point.x} - last->point.x) <= cx &&
        std::abs(std::int64_t{point.y} - last->point.y) <= cy) {
      // Cleared so that a third quick release starts a new pair instead of making a second double
      // click.
      history.last_left.reset();
      return WidgetClick::double_click;
    }
    history.last_left = ClickHistory::LeftRelease{now, point};
    return WidgetClick::none;
  }
  // Any button other than left lands here. The window is strict (<), while the left test above is
  // inclusive (<=).
  if (history.last_right && now - *history.last_right < kRightClickRepeat) return WidgetClick::none;
  history.last_right = now;
  return WidgetClick::right_click;
}

}  // namespace trelmon
