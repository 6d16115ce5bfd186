// In-memory stand-ins for the two hooks, for tests. A run blocks its thread
// until stopped, like the real hooks' message loops; tests deliver events
// and button messages from their own thread, which the sources hand to the
// running hook's listener before returning. Any thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "trelmon/click_source.h"
#include "trelmon/layout_event_source.h"
#include "trelmon/testing/fake_clock.h"

namespace trelmon::testing {

// How the next runs end before they deliver anything.
enum class RunOutcome {
  hooked,         // ready with a run id; deliver until stopped
  hook_fails,     // ready with the hook's error
  ends_silently,  // return without calling ready
};

class MemoryLayoutEventSource final : public LayoutEventSource {
 public:
  void run(std::uint32_t process_id, const Ready& ready, const EventSink& on_event) override;
  void stop(std::uint32_t run_id) override;

  void set_outcome(RunOutcome outcome);
  // Hands `event` to the running hook; false when none runs.
  bool emit(std::uint32_t event);
  // The process of the running hook; nullopt when none runs.
  std::optional<std::uint32_t> hooked_process();
  std::size_t runs_started();
  // Waits until no hook runs and every run has returned.
  bool wait_until_idle(std::chrono::milliseconds bound = kWaitBound);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  RunOutcome outcome_ = RunOutcome::hooked;
  std::uint32_t next_run_id_ = 1;
  std::size_t runs_started_ = 0;
  std::size_t runs_active_ = 0;    // inside run()
  std::uint32_t current_run_ = 0;  // 0: none hooked
  std::uint32_t current_process_ = 0;
  const EventSink* sink_ = nullptr;
  std::size_t delivering_ = 0;
};

class MemoryClickSource final : public ClickSource {
 public:
  void run(const Ready& ready, const ButtonSink& on_button) override;
  void stop(std::uint32_t run_id) override;
  DoubleClickBox double_click_box() override;

  void set_outcome(RunOutcome outcome);
  void set_double_click_box(DoubleClickBox box);
  // Hands one message to the running hook and answers its verdict; without
  // a hook every message passes.
  HookVerdict send(MouseButton button, bool released, Point point);
  HookVerdict press(MouseButton button, Point point) { return send(button, false, point); }
  HookVerdict release(MouseButton button, Point point) { return send(button, true, point); }
  bool hooked();
  std::size_t runs_started();
  bool wait_until_idle(std::chrono::milliseconds bound = kWaitBound);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  RunOutcome outcome_ = RunOutcome::hooked;
  DoubleClickBox box_;
  std::uint32_t next_run_id_ = 1;
  std::size_t runs_started_ = 0;
  std::size_t runs_active_ = 0;
  std::uint32_t current_run_ = 0;
  const ButtonSink* sink_ = nullptr;
  std::size_t delivering_ = 0;
};

}  // namespace trelmon::testing
