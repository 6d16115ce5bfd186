// Every usage answer of the program, whoever asked for it (a page's poll, a
// tool, the program's own watch), handed to one listener: the tray icon and
// the notifications follow what the pages show without asking the provider
// a second time.
//
// Threads: publish() and forget() from any thread; the listener runs on the
// publishing thread, so it must only hand the result over (the shell posts
// it to the GTK thread).
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "tessun/usage.h"

namespace meterlo::glance {

struct UsageResult {
  enum class Kind {
    answered,   // `usage` holds the profile's usage
    failed,     // the request failed: what was shown stays
    forgotten,  // a sign-in or sign-out: what was shown is no longer the profile's
  };
  Kind kind = Kind::answered;
  std::string profile_id;
  // The window whose page asked ("main", "widget"), the watch's own name, or
  // empty for tools.
  std::string caller;
  std::optional<tessun::UsageData> usage;
};

class UsageResults {
 public:
  using Listener = std::function<void(UsageResult)>;

  // Replaces the listener; an empty one drops the results.
  void set_listener(Listener listener) {
    std::lock_guard<std::mutex> guard(mutex_);
    listener_ = std::move(listener);
  }

  void publish(UsageResult result) const {
    Listener listener;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      listener = listener_;
    }
    if (listener) listener(std::move(result));
  }

  void answered(std::string profile_id, std::string caller, tessun::UsageData usage) const {
    publish({UsageResult::Kind::answered, std::move(profile_id), std::move(caller), std::move(usage)});
  }
  void failed(std::string profile_id, std::string caller) const {
    publish({UsageResult::Kind::failed, std::move(profile_id), std::move(caller), std::nullopt});
  }
  void forget(std::string profile_id) const {
    publish({UsageResult::Kind::forgotten, std::move(profile_id), std::string(), std::nullopt});
  }

 private:
  mutable std::mutex mutex_;
  Listener listener_;
};

}  // namespace meterlo::glance
