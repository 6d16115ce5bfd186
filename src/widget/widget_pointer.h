// What the pointer does on the floating widget, as rules without GTK: fed
// presses, motions and releases with their times, it answers what to do.
//
// - A left press follows the pointer; the first motion more than 5 px (in a
//   straight line) from the press starts the system's move of the window
//   (the caller takes keep-above off, begins the window manager's move drag
//   and puts keep-above back). A release before that ends the following.
// - A right press toggles the time view (percentages or times to the
//   reset). It never opens a menu.
// - The second of two left clicks (press and release without a move) opens
//   the main window: the second press comes less than the double-click time
//   after the first press and less than the double-click distance from it
//   on each axis, and the main window opens at its release. A third quick
//   click counts as a third, not as another double click; a press of
//   another button, or a press that became a move, starts counting afresh.
// - While a move runs, every new place of the window (the caller's configure
//   events) is the place the user drops it on, which the caller keeps (see
//   FloatingWidgetPlacement::dropped); the move ends at the next press,
//   release or motion without the left button held, or when the program
//   places the window itself.
//
// Positions are the pointer's root (screen) coordinates in logical pixels;
// times are the events' milliseconds. Feed only plain presses: GDK's own
// double- and triple-press events (GDK_2BUTTON_PRESS, GDK_3BUTTON_PRESS)
// come besides them and are left out.
//
// Threads: one at a time (the GTK thread that owns the widget window).
#pragma once

#include <cstdint>
#include <optional>

#include "windows_process/window_place.h"

namespace meterlo::widget {

// Straight-line distance the pointer must pass, more than this, to move.
inline constexpr double kDragThresholdPx = 5.0;

// GDK's button numbers.
enum class PointerButton : std::uint8_t { left = 1, middle = 2, right = 3, other = 0 };

struct PointerPoint {
  double x = 0;
  double y = 0;
  bool operator==(const PointerPoint&) const = default;
};

// The desktop's double-click rule (GtkSettings' gtk-double-click-time and
// gtk-double-click-distance; these are GTK's defaults).
struct DoubleClickRule {
  std::uint32_t time_ms = 400;
  int distance_px = 5;
};

// What the caller does after one event; several may be set at once.
struct PointerActions {
  // Begin the system's move of the window with the left button from this
  // point (with the time of the motion that passed the threshold).
  std::optional<PointerPoint> start_move;
  // Switch the rows between percentages and times to the reset.
  bool toggle_time_view = false;
  // Show the main window.
  bool open_main_window = false;
  // The user dropped the widget with its top-left corner here.
  std::optional<shell::PlacePoint> keep_place;

  bool any() const { return start_move || toggle_time_view || open_main_window || keep_place; }
};

class WidgetPointer {
 public:
  explicit WidgetPointer(DoubleClickRule rule = {}) : rule_(rule) {}

  PointerActions press(PointerButton button, PointerPoint at, std::uint32_t time_ms);
  // `left_held`: whether the event's state holds the left button.
  PointerActions motion(PointerPoint at, bool left_held);
  PointerActions release(PointerButton button, PointerPoint at);
  // The window stands at `top_left` now (a configure event).
  PointerActions window_moved(shell::PlacePoint top_left);
  // The program placed the window itself: a move that still runs is over.
  void placed();

  bool moving() const { return state_ == State::moving; }

 private:
  enum class State : std::uint8_t { idle, pressed, moving };

  void end_move();

  DoubleClickRule rule_;
  State state_ = State::idle;
  PointerPoint pressed_at_;
  // The clicks counted so far (0: none), with the last press's button,
  // place and time: what tells a double click.
  int clicks_ = 0;
  PointerButton last_button_ = PointerButton::other;
  PointerPoint last_press_at_;
  std::uint32_t last_press_ms_ = 0;
};

}  // namespace meterlo::widget
