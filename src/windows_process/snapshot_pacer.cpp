/*
 * Paces snapshot asks: drawn, due and answered all go through ask_when_allowed, which asks at once
 * or plans an ask for min_gap_ after the last one; hidden resets the pacing.
 */
#include "windows_process/snapshot_pacer.h"

namespace meterlo::shell {

SnapshotPacer::Step SnapshotPacer::ask_when_allowed(std::int64_t now) {
  if (asked_before_ && now - last_ask_ < min_gap_) {
    planned_ = true;
    // With min_gap_ 100 and the last ask at 1000, a draw at 1040 plans the ask for 1100.
    return {Step::Kind::ask_at, last_ask_ + min_gap_};
  }
  asked_before_ = true;
  last_ask_ = now;
  in_flight_ = true;
  return {Step::Kind::ask_now, 0};
}

SnapshotPacer::Step SnapshotPacer::drawn(std::int64_t now) {
  if (in_flight_) {
    drawn_since_ask_ = true;
    return {};
  }
  if (planned_) return {};
  return ask_when_allowed(now);
}

SnapshotPacer::Step SnapshotPacer::due(std::int64_t now) {
  if (!planned_) return {};
  planned_ = false;
  return ask_when_allowed(now);
}

SnapshotPacer::Answer SnapshotPacer::answered(std::int64_t now) {
  Answer answer;
  if (!in_flight_) return answer;
  in_flight_ = false;
  answer.show = !in_flight_stale_;
  in_flight_stale_ = false;
  // A draw came while this snapshot was on its way, so one more ask covers the latest frame.
  if (drawn_since_ask_) {
    drawn_since_ask_ = false;
    answer.next = ask_when_allowed(now);
  }
  return answer;
}

void SnapshotPacer::hidden() {
  asked_before_ = false;  // the first draw after the show asks at once
  in_flight_stale_ = in_flight_;
  drawn_since_ask_ = false;
  planned_ = false;
}

}  // namespace meterlo::shell
