/*
 * Runs posted functions on detached worker threads that share one State through a shared_ptr, so
 * the workers keep it alive after the runner is gone. post starts a new thread whenever queued
 * tasks outnumber waiting workers, and a worker that finds nothing to do for 30 seconds exits.
 * wait_idle sleeps on the idle condition, which the worker that finishes the last task signals
 * once the queue is also empty.
 */
#include "app/task_runner.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace meterlo::app {

struct TaskRunner::State {
  std::mutex mutex;
  std::condition_variable work;
  std::condition_variable idle;
  std::deque<std::function<void()>> queue;
  std::size_t workers = 0;
  std::size_t waiting = 0;  // workers waiting for work
  std::size_t running = 0;
  bool stopping = false;
};

namespace {

constexpr auto kIdleLifetime = std::chrono::seconds(30);

void worker(std::shared_ptr<TaskRunner::State> s) {
  pthread_setname_np(pthread_self(), "meterlo-task");
  std::unique_lock<std::mutex> lock(s->mutex);
  for (;;) {
    ++s->waiting;
    // wait_for returns false only when the time runs out with the predicate still false, which
    // ends this worker.
    const bool got = s->work.wait_for(lock, kIdleLifetime, [&] { return s->stopping || !s->queue.empty(); });
    --s->waiting;
    // When stopping, a worker still drains the queued tasks before it leaves.
    if (!got || (s->stopping && s->queue.empty())) break;
    auto task = std::move(s->queue.front());
    s->queue.pop_front();
    ++s->running;
    lock.unlock();
    task();  // an exception escaping a command is a bug: it ends the process
    lock.lock();
    --s->running;
    if (s->running == 0 && s->queue.empty()) s->idle.notify_all();
  }
  --s->workers;
}

}  // namespace

TaskRunner::TaskRunner() : state_(std::make_shared<State>()) {}

// Only sets stopping and wakes the waiting workers; they finish the queue and exit on their own.
TaskRunner::~TaskRunner() {
  std::lock_guard<std::mutex> guard(state_->mutex);
  state_->stopping = true;
  state_->work.notify_all();
}

void TaskRunner::post(std::function<void()> task) {
  std::lock_guard<std::mutex> guard(state_->mutex);
  state_->queue.push_back(std::move(task));
  // Every queued task beyond the waiting workers gets a worker of its own.
  if (state_->waiting < state_->queue.size()) {
    ++state_->workers;
    std::thread(worker, state_).detach();
  } else {
    state_->work.notify_one();
  }
}

void TaskRunner::wait_idle() {
  std::unique_lock<std::mutex> lock(state_->mutex);
  state_->idle.wait(lock, [&] { return state_->running == 0 && state_->queue.empty(); });
}

}  // namespace meterlo::app
