/*
 * Decides when each watched profile is polled. watch sets the profiles and their intervals,
 * answered and usage_came record what came back, and take_due and take_stale hand out profiles to
 * ask. Each handed-out profile is marked asked, and only an answer of ours clears that mark.
 * next_due gives the earliest time worth waking for.
 */
#include "glance/poll_schedule.h"

#include <algorithm>

namespace meterlo::glance {

// A profile with interval zero is dropped from the schedule. A kept one keeps its asked mark, and
// its due time comes from its last answer, else its old due time, else the first wait from now.
void PollSchedule::watch(const std::vector<std::pair<std::string, std::uint64_t>>& profiles, TimePoint now) {
  std::map<std::string, Watched> next;
  for (const auto& [id, seconds] : profiles) {
    if (seconds == 0) continue;
    const Clock::duration interval = std::chrono::seconds(seconds);
    Watched entry;
    entry.interval = interval;
    if (const auto old = watched_.find(id); old != watched_.end()) entry.asked = old->second.asked;
    if (const auto answer = last_answers_.find(id); answer != last_answers_.end()) {
      entry.due = due_after(answer->second, interval);
    } else if (const auto old = watched_.find(id); old != watched_.end()) {
      entry.due = old->second.due;
    } else {
      entry.due = now + first_wait_;
    }
    next.emplace(id, entry);
  }
  watched_ = std::move(next);
}

void PollSchedule::answered(const std::string& profile, bool ours, TimePoint now, bool signed_out,
                            std::optional<TimePoint> next_try) {
  if (signed_out) {
    signed_out_.insert(profile);
  } else {
    signed_out_.erase(profile);
  }
  const Answer answer{now, ours};
  // The answer is recorded even for an unwatched profile, so a later watch can schedule from it.
  last_answers_[profile] = answer;
  if (const auto found = watched_.find(profile); found != watched_.end()) {
    // A page's answer may come while our own poll is out: ours still ends
    // with its own answer, and the later one sets the time.
    if (ours) found->second.asked = false;
    found->second.due = due_after(answer, found->second.interval);
    // A next_try later than the usual due time pushes the due time back to it; an earlier one
    // changes nothing.
    if (next_try) found->second.due = std::max(found->second.due, *next_try);
  }
}

void PollSchedule::usage_came(const std::string& profile, std::int64_t wall_ms) {
  usage_at_ms_[profile] = wall_ms;
}

std::vector<std::string> PollSchedule::take_stale(TimePoint now, std::int64_t wall_ms) {
  std::vector<std::string> stale;
  for (auto& [id, entry] : watched_) {
    if (waits(id, entry) || last_answers_.count(id) == 0) continue;
    // A profile caught up less than catch_up_merge_ ago is not asked again.
    if (const auto caught = caught_up_.find(id); caught != caught_up_.end() && now - caught->second < catch_up_merge_) {
      continue;
    }
    const auto usage = usage_at_ms_.find(id);
    const auto interval_ms = std::chrono::duration_cast<std::chrono::milliseconds>(entry.interval).count();
    // Usage seen within one interval of wall time keeps a profile off the list: with a 300 s
    // interval, usage at 1,000,000 ms and wall_ms 1,200,000, 200,000 < 300,000 skips it.
    if (usage != usage_at_ms_.end() && wall_ms - usage->second < interval_ms) continue;
    entry.asked = true;
    caught_up_[id] = now;
    stale.push_back(id);
  }
  return stale;
}

void PollSchedule::forgotten(const std::string& profile, TimePoint now) {
  signed_out_.erase(profile);
  last_answers_.erase(profile);
  usage_at_ms_.erase(profile);
  if (const auto found = watched_.find(profile); found != watched_.end()) {
    // The pages ask for it at once; the program after the first wait.
    found->second.due = now + first_wait_;
  }
}

void PollSchedule::all_due(TimePoint now) {
  // min keeps a due time that is already earlier than now.
  for (auto& [id, entry] : watched_) entry.due = std::min(entry.due, now);
}

std::vector<std::string> PollSchedule::take_due(TimePoint now) {
  std::vector<std::string> due;
  for (auto& [id, entry] : watched_) {
    if (waits(id, entry) || entry.due > now) continue;
    entry.asked = true;
    due.push_back(id);
  }
  return due;
}

std::optional<PollSchedule::TimePoint> PollSchedule::next_due() const {
  // Stays nullopt when no profile is watched or every entry waits.
  std::optional<TimePoint> next;
  for (const auto& [id, entry] : watched_) {
    if (waits(id, entry)) continue;
    if (!next || entry.due < *next) next = entry.due;
  }
  return next;
}

}  // namespace meterlo::glance
