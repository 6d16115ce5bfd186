// Moving work onto the GTK thread. The shell's windows, views and tray are
// touched only there; code on other threads hands work over with these.
#pragma once

#include <functional>
#include <future>
#include <type_traits>
#include <utility>

namespace meterlo::shell {

// Marks the calling thread as the GTK thread. Call once, before the loop runs.
void mark_main_thread();
bool on_main_thread();

// Queues `work` to run on the GTK thread and returns at once. Any thread.
void post_to_main(std::function<void()> work);

// Runs `work` on the GTK thread and waits for its result: at once when
// called there, else through the loop. Any thread; from a worker it blocks
// until the loop gets to it.
template <class F>
auto call_on_main(F&& work) -> std::invoke_result_t<F&> {
  using R = std::invoke_result_t<F&>;
  if (on_main_thread()) return work();
  auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(work));
  auto result = task->get_future();
  post_to_main([task] { (*task)(); });
  return result.get();
}

}  // namespace meterlo::shell
