// Turns the button releases inside an embedded window into its two clicks:
// a left double click and a right click. The caller keeps one history per
// hooked window, under its own lock, and asks only about releases that fell
// inside the window (every press inside is swallowed without asking).
#pragma once

#include <chrono>
#include <optional>

#include "trelmon/click_source.h"
#include "trelmon/clock.h"
#include "trelmon/geometry.h"

namespace trelmon {

// Two left releases this close (inclusive) make a double click.
inline constexpr std::chrono::milliseconds kDoubleClickTime{500};
// A right release sooner than this after the last counted one is ignored.
inline constexpr std::chrono::milliseconds kRightClickRepeat{250};

enum class WidgetClick {
  none,
  double_click,  // the second left release of a pair
  right_click,   // a right release that is not a repeat
};

struct ClickHistory {
  struct LeftRelease {
    Clock::TimePoint at;
    Point point;
  };
  // The last left release that did not complete a double click.
  std::optional<LeftRelease> last_left;
  // The last right release that counted.
  std::optional<Clock::TimePoint> last_right;
};

// One release inside the window at `now`. A left release within
// kDoubleClickTime of the stored one and inside the double-click box around
// it (each side raised to 1) completes a pair and forgets it, so a third
// release starts a new pair; otherwise it is stored. A right release counts
// unless it comes less than kRightClickRepeat after the last counted one
// (an ignored release does not restart that time).
WidgetClick classify_release(ClickHistory& history, MouseButton button, Point point, Clock::TimePoint now,
                             DoubleClickBox box);

}  // namespace trelmon
