/*
 * Holds at most one waiting show until the page is ready or the deadline passes: ask stores or
 * merges it, and page_ready, waited_out and cancel each take it away.
 */
#include "windows_process/show_gate.h"

#include <utility>

namespace meterlo::shell {

void ShowGate::join(Show& into, const Show& show) {
  into.focus = into.focus || show.focus;
  // An empty id keeps the earlier launch's id, so a later show without one loses nothing.
  if (!show.startup_id.empty()) into.startup_id = show.startup_id;
}

ShowGate::Step ShowGate::ask(const Show& show) {
  if (ready_) return Step::show_now;
  if (!waiting_) {
    waiting_ = show;
    return Step::wait_started;
  }
  join(*waiting_, show);
  return Step::still_waiting;
}

bool ShowGate::cancel() {
  const bool had = waiting_.has_value();
  waiting_.reset();
  return had;
}

std::optional<ShowGate::Show> ShowGate::page_ready() {
  ready_ = true;
  return std::exchange(waiting_, std::nullopt);
}

std::optional<ShowGate::Show> ShowGate::waited_out() {
  return std::exchange(waiting_, std::nullopt);
}

}  // namespace meterlo::shell
