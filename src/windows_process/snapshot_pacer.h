// When the snapshot painter (page_snapshot_painter.h) asks for the page's
// next snapshot. Each draw of the window may show a change, so a draw asks
// for one; while the page keeps changing (an animation), asks come at most
// once per `min_gap`, each draw in between waits for the next planned one,
// and the last draw always gets one after it, so the final frame is taken.
// One snapshot is on its way at a time. A snapshot asked for before the
// window was hidden is not to be shown.
//
// Times are monotonic microseconds. Not thread-safe: its owner's thread only.
#pragma once

#include <cstdint>

namespace meterlo::shell {

class SnapshotPacer {
 public:
  // What the painter does next.
  struct Step {
    enum class Kind { nothing, ask_now, ask_at };
    Kind kind = Kind::nothing;
    std::int64_t at = 0;  // for ask_at: when to call due()
  };

  explicit SnapshotPacer(std::int64_t min_gap) : min_gap_(min_gap) {}

  // The window drew.
  Step drawn(std::int64_t now);
  // The time of an ask_at step came.
  Step due(std::int64_t now);
  // The snapshot asked for came back (or failed). `show` is whether it may
  // be shown: false when the window was hidden after it was asked for.
  struct Answer {
    bool show = false;
    Step next;
  };
  Answer answered(std::int64_t now);
  // The window was hidden: a planned ask is dropped (the caller stops its
  // timer) and the snapshot on its way will not be shown.
  void hidden();

 private:
  Step ask_when_allowed(std::int64_t now);

  std::int64_t min_gap_;
  bool asked_before_ = false;
  std::int64_t last_ask_ = 0;
  bool in_flight_ = false;
  bool in_flight_stale_ = false;
  bool drawn_since_ask_ = false;  // a draw while a snapshot was on its way
  bool planned_ = false;
};

}  // namespace meterlo::shell
