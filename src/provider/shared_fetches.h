// Calls that want the same answer at about the same time share one fetch.
// Both windows poll the usage of the profiles they show at the same pace:
// a call for a key while a fetch of that key runs waits for it and gets its
// answer, and a call that comes within `reuse_for` after a fetch of the key
// ended gets that answer without a fetch, unless its caller has had that
// answer already. So a window's own next poll, or its refresh button, always
// asks anew, while the other window's poll of the same moment is answered
// with what the first one got. A failure (an Answer that tests false) goes
// only to the callers that waited for it: the next call tries again, as a
// retry after a failure means to.
//
// Threads: any thread. fetch() runs on the thread of the call that started
// it, without any lock held; the other callers of the key block until it
// ends. Keys never wait for each other.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace meterlo::provider {

template <class Answer>
class SharedFetches {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Clock = std::function<TimePoint()>;

  explicit SharedFetches(std::chrono::steady_clock::duration reuse_for, Clock clock = &std::chrono::steady_clock::now)
      : reuse_for_(reuse_for), clock_(std::move(clock)) {}

  SharedFetches(const SharedFetches&) = delete;
  SharedFetches& operator=(const SharedFetches&) = delete;

  // The answer for `key` asked by `caller` (any name; callers with the same
  // name count as one): the running fetch's, a recent one's, or fetch()'s.
  Answer get(const std::string& key, const std::string& caller, const std::function<Answer()>& fetch) {
    std::unique_lock<std::mutex> lock(mutex_);
    drop_old(clock_());
    auto it = fetches_.find(key);
    if (it != fetches_.end()) {
      std::shared_ptr<Fetch> shared = it->second;
      if (!shared->answer) {
        ++shared->waiting;
        shared->had.push_back(caller);
        ended_.wait(lock, [&] { return shared->answer.has_value(); });
        --shared->waiting;
        return *shared->answer;
      }
      if (std::find(shared->had.begin(), shared->had.end(), caller) == shared->had.end()) {
        shared->had.push_back(caller);
        return *shared->answer;
      }
    }
    auto mine = std::make_shared<Fetch>();
    mine->had.push_back(caller);
    fetches_[key] = mine;
    lock.unlock();

    Answer answer = fetch();

    lock.lock();
    mine->answer = answer;
    mine->ended = clock_();
    if (!answer) {
      auto found = fetches_.find(key);
      if (found != fetches_.end() && found->second == mine) fetches_.erase(found);
    }
    ended_.notify_all();
    return answer;
  }

  // Later calls for `key` fetch anew: the recent answer is dropped, and a
  // running fetch keeps only the callers that already wait for it. For when
  // what the answer depends on has changed (a new sign-in, a removed one).
  void forget(const std::string& key) {
    std::lock_guard<std::mutex> guard(mutex_);
    fetches_.erase(key);
  }

  // How many callers wait for the running fetch of `key` (tests).
  std::size_t waiting(const std::string& key) const {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = fetches_.find(key);
    return it == fetches_.end() ? 0 : it->second->waiting;
  }

 private:
  struct Fetch {
    std::optional<Answer> answer;  // set once, when the fetch ends
    TimePoint ended{};
    std::size_t waiting = 0;
    std::vector<std::string> had;  // the callers handed this answer
  };

  // Answers too old to hand out go, so the map holds only the keys polled
  // in the last moment.
  void drop_old(TimePoint now) {
    for (auto it = fetches_.begin(); it != fetches_.end();) {
      const Fetch& fetch = *it->second;
      if (fetch.answer && now - fetch.ended >= reuse_for_) {
        it = fetches_.erase(it);
      } else {
        ++it;
      }
    }
  }

  const std::chrono::steady_clock::duration reuse_for_;
  const Clock clock_;
  mutable std::mutex mutex_;
  std::condition_variable ended_;
  // The latest fetch of each key, running or recently ended.
  std::unordered_map<std::string, std::shared_ptr<Fetch>> fetches_;
};

}  // namespace meterlo::provider
