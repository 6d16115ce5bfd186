/*
 * Test event sources that follow the hook protocol without the operating system. run blocks like a
 * hook loop until stop, reporting its run id or a scripted error through ready, while emit and
 * send deliver into the current run's sink from the test thread. A delivering_ count keeps run
 * from returning while a delivery is in progress, so the sink reference it lent out stays valid.
 * wait_until_idle lets a test confirm that every run has ended.
 */
#include "trelmon/testing/memory_hook_sources.h"

namespace trelmon::testing {

// ready runs with the lock released, since it may wake another thread that calls back in. The
// hooked outcome then waits until this run id is stopped and all deliveries finish; hook_fails
// reports an error, and any other outcome returns without calling ready at all.
void MemoryLayoutEventSource::run(std::uint32_t process_id, const Ready& ready, const EventSink& on_event) {
  std::unique_lock<std::mutex> lock(mutex_);
  ++runs_started_;
  ++runs_active_;
  const RunOutcome outcome = outcome_;
  if (outcome == RunOutcome::hooked) {
    // Run ids come from a counter, so a stale id passed to stop matches no later run.
    const std::uint32_t id = next_run_id_++;
    current_run_ = id;
    current_process_ = process_id;
    sink_ = &on_event;
    lock.unlock();
    ready(id);
    lock.lock();
    changed_.wait(lock, [&] { return current_run_ != id && delivering_ == 0; });
  } else if (outcome == RunOutcome::hook_fails) {
    lock.unlock();
    ready(meterlo::fail(TaskbarEmbedderError::win32_failed(operation::kSetWinEventHook)));
    lock.lock();
  }
  --runs_active_;
  changed_.notify_all();
}

void MemoryLayoutEventSource::stop(std::uint32_t run_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only the current run can be stopped; zero or stale ids are ignored.
  if (run_id == 0 || run_id != current_run_) return;
  current_run_ = 0;
  current_process_ = 0;
  sink_ = nullptr;
  changed_.notify_all();
}

void MemoryLayoutEventSource::set_outcome(RunOutcome outcome) {
  std::lock_guard<std::mutex> lock(mutex_);
  outcome_ = outcome;
}

// Returns false when no run is hooked. sink_ points at the on_event argument of run, which stays
// valid because run waits for delivering_ to reach 0.
bool MemoryLayoutEventSource::emit(std::uint32_t event) {
  const EventSink* sink = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (current_run_ == 0) return false;
    sink = sink_;
    ++delivering_;  // the run (and its sink) stays until this delivery ends
  }
  (*sink)(event);
  std::lock_guard<std::mutex> lock(mutex_);
  --delivering_;
  changed_.notify_all();
  return true;
}

// Empty whenever no run is hooked.
std::optional<std::uint32_t> MemoryLayoutEventSource::hooked_process() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (current_run_ == 0) return std::nullopt;
  return current_process_;
}

std::size_t MemoryLayoutEventSource::runs_started() {
  std::lock_guard<std::mutex> lock(mutex_);
  return runs_started_;
}

bool MemoryLayoutEventSource::wait_until_idle(std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, bound, [&] { return current_run_ == 0 && runs_active_ == 0; });
}

// Same protocol as the layout source, carrying mouse button messages; its sink's verdict is
// returned to the sender.
void MemoryClickSource::run(const Ready& ready, const ButtonSink& on_button) {
  std::unique_lock<std::mutex> lock(mutex_);
  ++runs_started_;
  ++runs_active_;
  const RunOutcome outcome = outcome_;
  if (outcome == RunOutcome::hooked) {
    const std::uint32_t id = next_run_id_++;
    current_run_ = id;
    sink_ = &on_button;
    lock.unlock();
    ready(id);
    lock.lock();
    changed_.wait(lock, [&] { return current_run_ != id && delivering_ == 0; });
  } else if (outcome == RunOutcome::hook_fails) {
    lock.unlock();
    ready(meterlo::fail(std::string("SetWindowsHookExW failed")));
    lock.lock();
  }
  --runs_active_;
  changed_.notify_all();
}

void MemoryClickSource::stop(std::uint32_t run_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (run_id == 0 || run_id != current_run_) return;
  current_run_ = 0;
  sink_ = nullptr;
  changed_.notify_all();
}

DoubleClickBox MemoryClickSource::double_click_box() {
  std::lock_guard<std::mutex> lock(mutex_);
  return box_;
}

void MemoryClickSource::set_outcome(RunOutcome outcome) {
  std::lock_guard<std::mutex> lock(mutex_);
  outcome_ = outcome;
}

void MemoryClickSource::set_double_click_box(DoubleClickBox box) {
  std::lock_guard<std::mutex> lock(mutex_);
  box_ = box;
}

HookVerdict MemoryClickSource::send(MouseButton button, bool released, Point point) {
  const ButtonSink* sink = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // With no hooked run, the message passes through.
    if (current_run_ == 0) return HookVerdict::pass;
    sink = sink_;
    ++delivering_;
  }
  const HookVerdict verdict = (*sink)(ButtonMessage{button, released, point});
  std::lock_guard<std::mutex> lock(mutex_);
  --delivering_;
  changed_.notify_all();
  return verdict;
}

bool MemoryClickSource::hooked() {
  std::lock_guard<std::mutex> lock(mutex_);
  return current_run_ != 0;
}

std::size_t MemoryClickSource::runs_started() {
  std::lock_guard<std::mutex> lock(mutex_);
  return runs_started_;
}

bool MemoryClickSource::wait_until_idle(std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, bound, [&] { return current_run_ == 0 && runs_active_ == 0; });
}

}  // namespace trelmon::testing
