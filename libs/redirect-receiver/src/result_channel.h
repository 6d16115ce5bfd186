// One-shot hand-over of the listener's result to the waiting side.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

#include "kestrow/query_map.h"
#include "kestrow/redirect_receiver_error.h"
#include "meterlo/result.h"

namespace kestrow::detail {

// Carries at most one value from the listener side to one receiver. All
// members may be called from any thread.
class ResultChannel {
 public:
  using Value = meterlo::Result<QueryMap, RedirectReceiverError>;

  // Stores `value` unless a value was sent before or the sending side is
  // closed; false when it was not stored. Never blocks for long.
  bool send(Value value) {
    std::lock_guard lock(mutex_);
    if (sent_ || closed_) return false;
    sent_ = true;
    value_.emplace(std::move(value));
    ready_.notify_all();
    return true;
  }

  // The sending side is done; a receiver still waiting stops waiting.
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    ready_.notify_all();
  }

  // Blocks until a value was sent or the sending side closed. The value is
  // handed out once; nullopt when there is none (any more).
  std::optional<Value> receive() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return sent_ || closed_; });
    std::optional<Value> out;
    out.swap(value_);
    sent_ = true;  // nothing can be sent after a receive has ended
    return out;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::optional<Value> value_;
  bool sent_ = false;
  bool closed_ = false;
};

}  // namespace kestrow::detail
