/*
 * A test clock whose time moves only on advance, and which tracks the threads it starts so that a
 * test can wait on them deterministically. Sleepers record a wake time in shared state and block
 * on one condition variable. advance moves time forward and then blocks until every woken thread
 * has slept again to a later time or ended. start_thread can be set to fail by thread name, counts
 * starts, and records each thread's id once the thread begins. The destructor stops all sleepers
 * and waits up to kWaitBound for every other started thread to end, aborting if one does not.
 */
#include "trelmon/testing/fake_clock.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

namespace trelmon::testing {

// Each started thread holds its own reference to this state while it runs.
struct FakeClock::Shared {
  struct Sleeper {
    TimePoint wake;
    std::thread::id thread;
  };
  struct Running {
    std::string name;
    std::optional<std::thread::id> thread;
  };

  bool is_running(std::thread::id thread) const {
    for (const auto& [token, r] : running) {
      if (r.thread == thread) return true;
    }
    return false;
  }
  // True when the thread sleeps until a time still ahead, meaning it went back to sleep after
  // being woken.
  bool asleep_until_later(std::thread::id thread) const {
    for (const auto& [token, s] : sleepers) {
      if (s.thread == thread && s.wake > now) return true;
    }
    return false;
  }

  std::mutex mutex;
  std::condition_variable changed;  // every change below is announced here
  // Time starts one hour after the clock's epoch.
  TimePoint now{std::chrono::hours(1)};
  bool stopped = false;
  std::uint64_t next_token = 1;
  std::map<std::uint64_t, Sleeper> sleepers;  // by token
  std::map<std::uint64_t, Running> running;   // threads started here, by token
  // Start counts per name, kept after threads end; std::less<> lets string_view lookups skip
  // building a string.
  std::map<std::string, std::size_t, std::less<>> started;
  // Names whose start_thread calls fail with the stored message until it is cleared.
  std::map<std::string, std::string, std::less<>> failures;
};

FakeClock::FakeClock() : shared_(std::make_shared<Shared>()) {}

FakeClock::~FakeClock() {
  std::unique_lock<std::mutex> lock(shared_->mutex);
  shared_->stopped = true;
  shared_->changed.notify_all();
  // The last owner of a component may drop the clock on one of the
  // component's own threads; that one is still running and is not waited for.
  const auto others_done = [&] {
    for (const auto& [token, running] : shared_->running) {
      if (running.thread != std::this_thread::get_id()) return false;
    }
    return true;
  };
  // A thread still running after kWaitBound is named on stderr, and then the process aborts.
  if (!shared_->changed.wait_for(lock, kWaitBound, others_done)) {
    for (const auto& [token, running] : shared_->running) {
      std::fprintf(stderr, "FakeClock: thread %s still runs\n", running.name.c_str());
    }
    std::abort();
  }
}

Clock::TimePoint FakeClock::now() {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->now;
}

// Returns false once the clock is stopped, which ends loops such as the debounce thread. A zero
// duration returns at once because now already equals wake.
bool FakeClock::sleep_for(std::chrono::milliseconds duration) {
  std::unique_lock<std::mutex> lock(shared_->mutex);
  const std::uint64_t token = shared_->next_token++;
  const TimePoint wake = shared_->now + duration;
  shared_->sleepers.emplace(token, Shared::Sleeper{wake, std::this_thread::get_id()});
  // Announces the new sleeper so wait_for_sleepers and advance can see it.
  shared_->changed.notify_all();
  shared_->changed.wait(lock, [&] { return shared_->stopped || shared_->now >= wake; });
  shared_->sleepers.erase(token);
  shared_->changed.notify_all();
  return !shared_->stopped;
}

meterlo::Result<void, std::string> FakeClock::start_thread(std::string name, std::function<void()> body) {
  std::uint64_t token = 0;
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    if (const auto failure = shared_->failures.find(name); failure != shared_->failures.end()) {
      return meterlo::fail(failure->second);
    }
    ++shared_->started[name];
    token = shared_->next_token++;
    // Registered before the thread exists, so wait_for_threads_done and the destructor see it from
    // the start; the thread fills in its own id.
    shared_->running.emplace(token, Shared::Running{name, std::nullopt});
  }
  try {
    std::thread thread([shared = shared_, token, body = std::move(body)]() mutable {
      {
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->running[token].thread = std::this_thread::get_id();
      }
      body();
      body = nullptr;  // its captures may own components that use this clock
      std::lock_guard<std::mutex> lock(shared->mutex);
      shared->running.erase(token);
      shared->changed.notify_all();
    });
    thread.detach();
  } catch (const std::system_error& e) {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->running.erase(token);
    return meterlo::fail(e.code().message());
  }
  return {};
}

// Only sleepers whose wake time has passed are waited on; e.g. with sleepers at +100 and +200 ms,
// advance(150) waits only for the first to sleep again or end.
void FakeClock::advance(std::chrono::milliseconds duration) {
  std::unique_lock<std::mutex> lock(shared_->mutex);
  shared_->now += duration;
  std::set<std::thread::id> woken;
  for (const auto& [token, sleeper] : shared_->sleepers) {
    if (sleeper.wake <= shared_->now) woken.insert(sleeper.thread);
  }
  shared_->changed.notify_all();
  const auto moved_on = [&] {
    for (const std::thread::id thread : woken) {
      if (shared_->is_running(thread) && !shared_->asleep_until_later(thread)) return false;
    }
    return true;
  };
  if (!shared_->changed.wait_for(lock, kWaitBound, moved_on)) {
    std::fprintf(stderr, "FakeClock: a woken thread neither slept again nor ended\n");
    std::abort();
  }
}

// Counts only sleepers whose wake time lies ahead, and needs exactly count of them rather than at
// least count.
bool FakeClock::wait_for_sleepers(std::size_t count, std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> lock(shared_->mutex);
  return shared_->changed.wait_for(lock, bound, [&] {
    std::size_t asleep = 0;
    for (const auto& [token, sleeper] : shared_->sleepers) {
      if (sleeper.wake > shared_->now) ++asleep;
    }
    return asleep == count;
  });
}

bool FakeClock::wait_for_threads_done(std::string_view name, std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> lock(shared_->mutex);
  return shared_->changed.wait_for(lock, bound, [&] {
    for (const auto& [token, running] : shared_->running) {
      if (running.name == name) return false;
    }
    return true;
  });
}

std::size_t FakeClock::threads_running(std::string_view name) {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  std::size_t count = 0;
  for (const auto& [token, running] : shared_->running) count += running.name == name;
  return count;
}

std::size_t FakeClock::threads_started(std::string_view name) {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  const auto found = shared_->started.find(name);
  return found == shared_->started.end() ? 0 : found->second;
}

void FakeClock::fail_thread_start(std::string name, std::string error) {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  // An empty error removes the failure for that name.
  if (error.empty()) {
    shared_->failures.erase(name);
  } else {
    shared_->failures[std::move(name)] = std::move(error);
  }
}

}  // namespace trelmon::testing
