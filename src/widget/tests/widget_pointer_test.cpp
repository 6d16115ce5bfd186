/*
 * Checks WidgetPointer against scripted event runs, each read as a short text of the actions it
 * answers. Each run builds a list of Steps with helpers that fill in the event kind, the button,
 * the place, the press time and the answer expected. The main test feeds every step of a run to
 * one fresh WidgetPointer, turns the returned PointerActions into text and compares it with the
 * step's answer. A second test checks that a wider double-click rule given to the constructor is
 * honoured.
 */
#include "widget/widget_pointer.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using meterlo::shell::PlacePoint;
using meterlo::widget::PointerActions;
using meterlo::widget::PointerButton;
using meterlo::widget::WidgetPointer;

// One-letter aliases keep the long step lists below readable.
constexpr PointerButton L = PointerButton::left;
constexpr PointerButton M = PointerButton::middle;
constexpr PointerButton R = PointerButton::right;

// One event fed to the rules, and what they answer, written short:
// "move@X,Y", "toggle", "open", "keep@X,Y", "" for nothing.
struct Step {
  // Chooses which WidgetPointer method the loop calls: motion and drag_motion both call motion(),
  // differing only in whether the left button is held.
  enum class Kind { press, motion, drag_motion, release, moved, placed } kind;
  PointerButton button = L;
  double x = 0;
  double y = 0;
  // Read only for presses, the one event that carries a time; every other helper leaves it at 0.
  std::uint32_t time_ms = 0;
  std::string expected;
};

Step press(PointerButton b, double x, double y, std::uint32_t t, std::string expected = "") {
  return {Step::Kind::press, b, x, y, t, std::move(expected)};
}
// A motion with the left button held, and one without.
Step drag(double x, double y, std::string expected = "") {
  return {Step::Kind::drag_motion, L, x, y, 0, std::move(expected)};
}
Step hover(double x, double y, std::string expected = "") {
  return {Step::Kind::motion, L, x, y, 0, std::move(expected)};
}
Step release(PointerButton b, double x, double y, std::string expected = "") {
  return {Step::Kind::release, b, x, y, 0, std::move(expected)};
}
// Window places are whole pixels, so the coordinates are stored in the double fields and cast back
// to int when fed to window_moved().
Step moved(int x, int y, std::string expected = "") {
  return {Step::Kind::moved, L, double(x), double(y), 0, std::move(expected)};
}
// placed() answers nothing, so its step always expects the empty text.
Step placed() {
  return {Step::Kind::placed, L, 0, 0, 0, ""};
}

// Writes the set actions in a fixed order (move, toggle, open, keep) joined by single spaces, so
// that one expected string pins down both which actions are set and where they point.
std::string text(const PointerActions& a) {
  std::ostringstream out;
  const auto sep = [&] {
    // Uses the stream's write position to tell whether anything was written yet, so no leading
    // space appears.
    if (out.tellp() > 0) out << ' ';
  };
  if (a.start_move) {
    sep();
    out << "move@" << a.start_move->x << ',' << a.start_move->y;
  }
  if (a.toggle_time_view) {
    sep();
    out << "toggle";
  }
  if (a.open_main_window) {
    sep();
    out << "open";
  }
  if (a.keep_place) {
    sep();
    out << "keep@" << a.keep_place->x << ',' << a.keep_place->y;
  }
  return out.str();
}

struct Sequence {
  const char* name;
  std::vector<Step> steps;
};

TEST(WidgetPointer, EventSequences) {
  // Worked distances for the first run: (105,100) and (100,95) are exactly 5 px from the press,
  // which is not more than 5, while (103,104.1) is sqrt(9 + 16.81), about 5.08 px, so the move
  // starts there. In the double-click runs, 1399 - 1000 = 399 is under 400 ms and the 4 px offsets
  // are under 5 px; 1400 - 1000 = 400 is not under 400, so that press counts as a new first click.
  const Sequence sequences[] = {
      {"a move starts past 5 px, not at exactly 5",
       {press(L, 100, 100, 0), drag(105, 100), drag(100, 95), drag(103, 104.1, "move@103,104.1"), drag(150, 150)}},
      {"a release first: no move, and later motions do nothing",
       {press(L, 100, 100, 0), drag(102, 102), release(L, 102, 102), drag(200, 200), hover(300, 300)}},
      {"a lost release (a motion without the button): no move",
       {press(L, 100, 100, 0), hover(200, 200), drag(300, 300)}},
      {"a right press toggles the time view and never moves",
       {press(R, 100, 100, 0, "toggle"), drag(200, 200), release(R, 200, 200), press(R, 10, 10, 5000, "toggle")}},
      {"a middle press does nothing", {press(M, 100, 100, 0), drag(200, 200), release(M, 200, 200)}},
      {"a double click opens the main window at its second release",
       {press(L, 100, 100, 1000), release(L, 100, 100), press(L, 104, 96, 1399), release(L, 104, 96, "open")}},
      {"the second press 400 ms later is a new first click",
       {press(L, 100, 100, 1000), release(L, 100, 100), press(L, 100, 100, 1400), release(L, 100, 100),
        press(L, 100, 100, 1500), release(L, 100, 100, "open")}},
      {"the second press 5 px away is a new first click",
       {press(L, 100, 100, 0), release(L, 100, 100), press(L, 105, 100, 100), release(L, 105, 100)}},
      {"a triple click opens once, a fourth click nothing",
       {press(L, 100, 100, 0), release(L, 100, 100), press(L, 100, 100, 100), release(L, 100, 100, "open"),
        press(L, 100, 100, 200), release(L, 100, 100), press(L, 100, 100, 300), release(L, 100, 100)}},
      {"a right press between two left clicks breaks the double click",
       {press(L, 100, 100, 0), release(L, 100, 100), press(R, 100, 100, 50, "toggle"), release(R, 100, 100),
        press(L, 100, 100, 100), release(L, 100, 100)}},
      {"a second click that moves is no double click",
       {press(L, 100, 100, 0), release(L, 100, 100), press(L, 100, 100, 100), drag(110, 100, "move@110,100"),
        release(L, 110, 100)}},
      {"a move is no first click",
       {press(L, 100, 100, 0), drag(110, 100, "move@110,100"), release(L, 110, 100), press(L, 110, 100, 100),
        release(L, 110, 100)}},
      {"while it moves, each new place is the drop; after it, none",
       {moved(1, 1), press(L, 100, 100, 0), moved(2, 2), drag(120, 100, "move@120,100"),
        moved(400, 300, "keep@400,300"), moved(420, 310, "keep@420,310"), hover(430, 310), moved(0, 0)}},
      {"a press ends a move it never saw end",
       {press(L, 100, 100, 0), drag(120, 100, "move@120,100"), press(R, 300, 300, 900, "toggle"), moved(5, 5)}},
      {"the program's own placement ends a move",
       {press(L, 100, 100, 0), drag(120, 100, "move@120,100"), moved(30, 40, "keep@30,40"), placed(),
        moved(2310, 1327)}},
  };
  // Each run starts from a fresh WidgetPointer, so no click count or move state carries from one
  // run into the next.
  for (const Sequence& sequence : sequences) {
    SCOPED_TRACE(sequence.name);
    WidgetPointer pointer;
    int index = 0;
    for (const Step& step : sequence.steps) {
      // The step index in the trace points a failure at the exact event within its run.
      SCOPED_TRACE("step " + std::to_string(index++));
      PointerActions actions;
      switch (step.kind) {
        case Step::Kind::press:
          actions = pointer.press(step.button, {step.x, step.y}, step.time_ms);
          break;
        case Step::Kind::motion:
          actions = pointer.motion({step.x, step.y}, false);
          break;
        case Step::Kind::drag_motion:
          actions = pointer.motion({step.x, step.y}, true);
          break;
        case Step::Kind::release:
          actions = pointer.release(step.button, {step.x, step.y});
          break;
        case Step::Kind::moved:
          actions = pointer.window_moved(PlacePoint{static_cast<int>(step.x), static_cast<int>(step.y)});
          break;
        // placed() returns nothing, so actions stays default-constructed and must compare as
        // empty.
        case Step::Kind::placed:
          pointer.placed();
          break;
      }
      EXPECT_EQ(text(actions), step.expected);
      // Also checks that any() agrees with the text, catching an action set that text() would not
      // print.
      EXPECT_EQ(actions.any(), !step.expected.empty());
    }
  }
}

// With 600 ms and 10 px, a second press 599 ms later and 9 px off on each axis still counts,
// though it would fail the default 400 ms and 5 px rule.
TEST(WidgetPointer, TheDesktopsDoubleClickRule) {
  // A slower desktop setting: 600 ms, 10 px.
  WidgetPointer pointer({600, 10});
  pointer.press(L, {100, 100}, 0);
  pointer.release(L, {100, 100});
  pointer.press(L, {109, 91}, 599);
  EXPECT_TRUE(pointer.release(L, {109, 91}).open_main_window);
}

}  // namespace
