#include "widget/widget_pointer.h"

#include <cmath>

namespace meterlo::widget {

PointerActions WidgetPointer::press(PointerButton button, PointerPoint at, std::uint32_t time_ms) {
  // The press after a move comes once the window manager let the pointer go.
  if (state_ == State::moving) end_move();
  // Counted as web pages count clicks: the press of the same button soon
  // enough and close enough to the last press is one more click.
  const bool follows = clicks_ > 0 && button == last_button_ && time_ms - last_press_ms_ < rule_.time_ms &&
                       std::abs(at.x - last_press_at_.x) < rule_.distance_px &&
                       std::abs(at.y - last_press_at_.y) < rule_.distance_px;
  clicks_ = follows ? clicks_ + 1 : 1;
  last_button_ = button;
  last_press_at_ = at;
  last_press_ms_ = time_ms;

  PointerActions actions;
  switch (button) {
    case PointerButton::left:
      state_ = State::pressed;
      pressed_at_ = at;
      break;
    case PointerButton::right:
      state_ = State::idle;
      actions.toggle_time_view = true;
      break;
    case PointerButton::middle:
    case PointerButton::other:
      state_ = State::idle;
      break;
  }
  return actions;
}

PointerActions WidgetPointer::motion(PointerPoint at, bool left_held) {
  PointerActions actions;
  if (state_ == State::moving) {
    if (!left_held) end_move();
    return actions;
  }
  if (state_ != State::pressed) return actions;
  if (!left_held) {
    // The release went elsewhere (another grab took it): nothing follows.
    state_ = State::idle;
    return actions;
  }
  if (std::hypot(at.x - pressed_at_.x, at.y - pressed_at_.y) <= kDragThresholdPx) return actions;
  state_ = State::moving;
  // A move is no click: the next press counts from one.
  clicks_ = 0;
  actions.start_move = at;
  return actions;
}

PointerActions WidgetPointer::release(PointerButton button, PointerPoint) {
  PointerActions actions;
  if (state_ == State::moving) {
    end_move();
    return actions;
  }
  if (state_ == State::pressed && button == PointerButton::left) {
    state_ = State::idle;
    // The click that makes the count two is the double click; a third
    // quick click is not another one.
    if (clicks_ == 2 && last_button_ == PointerButton::left) actions.open_main_window = true;
  }
  return actions;
}

PointerActions WidgetPointer::window_moved(shell::PlacePoint top_left) {
  PointerActions actions;
  if (state_ == State::moving) actions.keep_place = top_left;
  return actions;
}

void WidgetPointer::placed() {
  if (state_ == State::moving) end_move();
}

void WidgetPointer::end_move() {
  state_ = State::idle;
}

}  // namespace meterlo::widget
