// Runs commands as tasks on worker threads. The pool grows when every
// worker is busy, so a task that waits without a time limit (a sign-in
// waiting for its browser redirect) never starves the others; idle workers
// leave after a while.
#pragma once

#include <functional>
#include <memory>

namespace meterlo::app {

class TaskRunner {
 public:
  TaskRunner();
  // Does not wait for running tasks: they finish on their own threads.
  ~TaskRunner();
  TaskRunner(const TaskRunner&) = delete;
  TaskRunner& operator=(const TaskRunner&) = delete;

  // Queues `task`. Any thread.
  void post(std::function<void()> task);
  // Blocks until no task is queued or running. Any thread but a worker's.
  void wait_idle();

  struct State;  // shared with the workers, which may outlive the runner

 private:
  std::shared_ptr<State> state_;
};

}  // namespace meterlo::app
