// The request holds of provider::RequestPacing kept in the usage history's
// file, which the program and meterlo-invoke open alike: a Retry-After the
// one met holds the other's requests too, and so does a back-off. (The
// simpler sound way: SQLite already serialises the two processes' writes
// and every read sees the other's last commit, where asking the running
// program would need a new bus interface and would share nothing while it
// does not run.)
//
// Threads: any (HistoryStore serialises).
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "history/history_store.h"
#include "provider/request_pacing.h"

namespace meterlo::commands {

class HistoryPaceStore : public provider::PaceStore {
 public:
  explicit HistoryPaceStore(std::shared_ptr<history::HistoryStore> store) : store_(std::move(store)) {}

  bool load(const std::string& profile_id, std::optional<provider::PaceState>& out) override {
    out.reset();
    std::optional<history::RequestHold> hold;
    if (!store_->request_hold(profile_id, hold)) return false;
    if (hold) out = from_hold(*hold);
    return true;
  }
  bool save(const std::string& profile_id, const provider::PaceState& state) override {
    return store_->keep_request_hold(profile_id, to_hold(state));
  }
  bool clear(const std::string& profile_id) override { return store_->drop_request_hold(profile_id); }

  static history::RequestHold to_hold(const provider::PaceState& state) {
    return {std::string(provider::slow_down_name(state.cause)), static_cast<std::int64_t>(state.failures),
            state.next_try_ms, state.not_before_ms, state.wait_ms};
  }
  static provider::PaceState from_hold(const history::RequestHold& hold) {
    provider::PaceState state;
    for (const auto cause :
         {provider::SlowDown::rate_limited, provider::SlowDown::not_answering, provider::SlowDown::no_connection}) {
      if (provider::slow_down_name(cause) == hold.cause) state.cause = cause;
    }
    state.failures = static_cast<std::uint32_t>(std::max<std::int64_t>(0, hold.failures));
    state.next_try_ms = hold.next_try_ms;
    state.not_before_ms = hold.not_before_ms;
    state.wait_ms = hold.wait_ms;
    return state;
  }

 private:
  std::shared_ptr<history::HistoryStore> store_;
};

}  // namespace meterlo::commands
