// The layout watcher on the real WinEvent hook: its events thread is
// started by the first registration and ended by the last release. Wine
// delivers too few of the taskbar's object events to test their debounce
// here; the portable tests cover that with an in-memory source.
#include <windows.h>

#include <atomic>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "test_window.h"
#include "trelmon/clock.h"
#include "trelmon/platform.h"
#include "trelmon/taskbar_layout_event_watcher.h"

namespace trelmon {
namespace {

// The real event source, telling the test its runs' thread ids and when
// each run has returned.
class ObservedEvents final : public LayoutEventSource {
 public:
  explicit ObservedEvents(std::shared_ptr<LayoutEventSource> real) : real_(std::move(real)) {}

  void run(std::uint32_t process_id, const Ready& ready, const EventSink& on_event) override {
    ++runs_started_;
    real_->run(
        process_id,
        [&](meterlo::Result<std::uint32_t, TaskbarEmbedderError> message) {
          if (message) last_run_id_ = *message;
          ready(std::move(message));
        },
        on_event);
    ++runs_returned_;
  }
  void stop(std::uint32_t run_id) override { real_->stop(run_id); }

  std::atomic<int> runs_started_{0};
  std::atomic<int> runs_returned_{0};
  std::atomic<std::uint32_t> last_run_id_{0};

 private:
  std::shared_ptr<LayoutEventSource> real_;
};

bool thread_alive(std::uint32_t id) {
  HANDLE thread = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, id);
  if (thread == nullptr) return false;
  DWORD code = 0;
  const bool alive = GetExitCodeThread(thread, &code) && code == STILL_ACTIVE;
  CloseHandle(thread);
  return alive;
}

TEST(LayoutWatcher, RegistrationStartsTheHookThreadAndTheLastReleaseEndsIt) {
  const Platform& platform = default_platform();
  auto events = std::make_shared<ObservedEvents>(platform.layout_events);
  TaskbarLayoutEventWatcher watcher(platform.windows, events, system_clock());

  // The first registration waits inside the watcher for the events
  // thread's first message.
  wintest::step("layout watcher: registering the first listener");
  auto first = watcher.start_layout_watcher(std::nullopt, [](std::uint32_t) {});
  ASSERT_TRUE(first) << first.error().to_string();
  wintest::step("layout watcher: first listener registered, events thread " +
                std::to_string(events->last_run_id_.load()));
  EXPECT_TRUE(watcher.watching());
  DWORD shell_process = 0;
  GetWindowThreadProcessId(wintest::shell_tray(), &shell_process);
  EXPECT_EQ(watcher.target_process_id(), shell_process);
  const std::uint32_t thread = events->last_run_id_;
  ASSERT_NE(thread, 0u);
  EXPECT_NE(thread, GetCurrentThreadId());
  EXPECT_TRUE(thread_alive(thread));

  // A second listener of the same taskbar shares the thread.
  auto second = watcher.start_layout_watcher(std::nullopt, [](std::uint32_t) {});
  ASSERT_TRUE(second) << second.error().to_string();
  wintest::step("layout watcher: second listener registered");
  EXPECT_EQ(events->runs_started_, 1);
  first->release();
  EXPECT_TRUE(thread_alive(thread));
  EXPECT_EQ(events->runs_returned_, 0);

  wintest::step("layout watcher: releasing the last listener");
  second->release();
  EXPECT_FALSE(watcher.watching());
  ASSERT_TRUE(wintest::pump_until([&] { return events->runs_returned_ == 1; }))
      << "WM_QUIT did not end the events thread " << wintest::within_bound();
  wintest::step("layout watcher: events thread ended");

  // The next registration starts a new one.
  wintest::step("layout watcher: registering again");
  auto again = watcher.start_layout_watcher(std::nullopt, [](std::uint32_t) {});
  ASSERT_TRUE(again) << again.error().to_string();
  wintest::step("layout watcher: registered again, events thread " + std::to_string(events->last_run_id_.load()));
  EXPECT_EQ(events->runs_started_, 2);
  wintest::step("layout watcher: releasing it");
  again->release();
  ASSERT_TRUE(wintest::pump_until([&] { return events->runs_returned_ == 2; }))
      << "WM_QUIT did not end the second events thread " << wintest::within_bound();
  wintest::step("layout watcher: second events thread ended");
}

}  // namespace
}  // namespace trelmon
