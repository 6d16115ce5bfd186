// When the program asks for a profile's usage itself. The pages poll the
// profiles they show while their window is shown; the tray icon and the
// notifications need the usage also while every window is hidden. So the
// program polls a watched profile only when no page has had its usage for
// a refresh interval: while a page polls, each of its answers puts the
// program's own poll off, and once the page stops (its window hidden) the
// program takes over at the same interval. Either way one request goes out
// per profile and interval.
//
// While a provider says "slow down", an answer comes with the time before
// which the next request would be held back anyway: the poll waits for it.
// After a wake from suspend or when the network comes back, the profiles
// whose usage is older than their interval are asked once at once
// (take_stale), the two events together asking each at most once.
//
// Plain state without a clock of its own: the caller passes the time (the
// steady clock's, which stands still while the machine sleeps, and for
// the age of usage the wall clock's, which does not).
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
  // `catch_up_merge`: a profile asked by a catch-up is not asked by another
  // one this soon after (a resume and the network coming back are one event).
  PollSchedule(Clock::duration first_wait, Clock::duration page_grace,
               Clock::duration catch_up_merge = std::chrono::minutes(2))
      : first_wait_(first_wait), page_grace_(page_grace), catch_up_merge_(catch_up_merge) {}

  // The profiles to keep fresh, by id, each with its refresh interval in
  // seconds; a profile with 0 is never polled. Others stop being watched.
  void watch(const std::vector<std::pair<std::string, std::uint64_t>>& profiles, TimePoint now);

  // A usage answer (or failure) for `profile` came: `ours` when the
  // program's own poll asked for it, else a page's or a tool's.
  // `signed_out`: the profile has no credential, and is not asked again
  // until forgotten() (a sign-in) or an answer with usage. `next_try`: no
  // request of the profile would go out before then (its provider limits
  // requests), so it is not polled before.
  void answered(const std::string& profile, bool ours, TimePoint now, bool signed_out = false,
                std::optional<TimePoint> next_try = std::nullopt);

  // An answer with usage came at `wall_ms` (milliseconds since the epoch).
  void usage_came(const std::string& profile, std::int64_t wall_ms);

  // The machine woke or the network came back: the watched profiles to ask
  // at once, each counted as asked until its answer. Those whose usage came
  // less than their interval before `wall_ms`, those asked already, the
  // signed-out ones, those nothing has answered for in this run (their
  // first poll is near) and those a catch-up asked less than
  // catch_up_merge ago are left to their schedule.
  std::vector<std::string> take_stale(TimePoint now, std::int64_t wall_ms);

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
  const Clock::duration catch_up_merge_;
  std::map<std::string, Answer> last_answers_;  // every profile's, watched or not
  std::map<std::string, Watched> watched_;
  std::set<std::string> signed_out_;  // watched or not
  std::map<std::string, std::int64_t> usage_at_ms_;  // when each profile's usage last came (wall clock)
  std::map<std::string, TimePoint> caught_up_;       // when a catch-up last asked each profile
};

}  // namespace meterlo::glance
