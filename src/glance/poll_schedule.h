// When the program asks for a profile's usage itself. The pages poll the
// profiles they show while their window is shown; the tray icon and the
// notifications need the usage also while every window is hidden. So the
// program polls a watched profile only when no page has had its usage for
// a refresh interval: while a page polls, each of its answers puts the
// program's own poll off, and once the page stops (its window hidden) the
// program takes over at the same interval. Either way one request goes out
// per profile and interval.
//
// Plain state without a clock of its own: the caller passes the time.
// One thread (the shell's GTK thread).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace meterlo::glance {

class PollSchedule {
 public:
  using Clock = std::chrono::steady_clock;
  using TimePoint = Clock::time_point;

  // `first_wait`: how long a newly watched profile whose usage nobody has
  // had yet waits (the pages' first polls come meanwhile). `page_grace`:
  // how much later than a page's next poll would come the program steps in.
  PollSchedule(Clock::duration first_wait, Clock::duration page_grace)
      : first_wait_(first_wait), page_grace_(page_grace) {}

  // The profiles to keep fresh, by id, each with its refresh interval in
  // seconds; a profile with 0 is never polled. Others stop being watched.
  void watch(const std::vector<std::pair<std::string, std::uint64_t>>& profiles, TimePoint now);

  // A usage answer (or failure) for `profile` came: `ours` when the
  // program's own poll asked for it, else a page's or a tool's.
  // `signed_out`: the profile has no credential, and is not asked again
  // until forgotten() (a sign-in) or an answer with usage.
  void answered(const std::string& profile, bool ours, TimePoint now, bool signed_out = false);

  // The profile was signed in or out: asked again after the first wait,
  // as a newly watched one.
  void forgotten(const std::string& profile, TimePoint now);

  // Every watched profile not asked yet is due at `now` (the keyring was
  // unlocked: what met it locked is asked again at once).
  void all_due(TimePoint now);

  // The watched profiles due now; each counts as asked until its answer.
  std::vector<std::string> take_due(TimePoint now);

  // When the next poll is due; nullopt when none will be.
  std::optional<TimePoint> next_due() const;

  bool watching(const std::string& profile) const { return watched_.count(profile) != 0; }

 private:
  struct Answer {
    TimePoint at;
    bool ours = false;
  };
  struct Watched {
    Clock::duration interval{};
    TimePoint due{};
    bool asked = false;
  };
  bool waits(const std::string& id, const Watched& entry) const {
    return entry.asked || signed_out_.count(id) != 0;
  }

  TimePoint due_after(const Answer& answer, Clock::duration interval) const {
    return answer.at + interval + (answer.ours ? Clock::duration::zero() : page_grace_);
  }

  const Clock::duration first_wait_;
  const Clock::duration page_grace_;
  std::map<std::string, Answer> last_answers_;  // every profile's, watched or not
  std::map<std::string, Watched> watched_;
  std::set<std::string> signed_out_;  // watched or not
};

}  // namespace meterlo::glance
