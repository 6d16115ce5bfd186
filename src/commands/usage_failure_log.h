// Which failed usage requests are news for the log. A profile that fails
// the same way at every poll (signed out, the provider down for hours)
// would otherwise write the same ERROR line each interval: only its first
// failure of a kind is news, and a success or another kind of failure
// starts over.
//
// Thread-safe.
#pragma once

#include <map>
#include <mutex>
#include <string>

namespace meterlo::commands {

class UsageFailureLog {
 public:
  // Whether the failure `kind` (its cause as logged) of the profile is news.
  bool news(const std::string& profile_id, const std::string& kind) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto [at, added] = last_.try_emplace(profile_id, kind);
    if (added) return true;
    if (at->second == kind) return false;
    at->second = kind;
    return true;
  }

  // The profile answered: its next failure is news again.
  void answered(const std::string& profile_id) {
    std::lock_guard<std::mutex> guard(mutex_);
    last_.erase(profile_id);
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> last_;
};

}  // namespace meterlo::commands
