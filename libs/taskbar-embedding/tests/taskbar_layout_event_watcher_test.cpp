/*
 * Checks TaskbarLayoutEventWatcher with an in-memory event source, an in-memory window system and
 * a fake clock. A registration finds the taskbar and reads its owning process. For the first
 * listener it starts one events thread hooked to that process; later listeners share that thread
 * while the process matches, and the last guard to go stops it. Counted layout events start a
 * debounce thread, which waits out the quiet period and then calls every listener once with the
 * latest event. Threads sleep on the fake clock, so the tests move time by hand after waiting for
 * sleepers.
 */
#include "trelmon/taskbar_layout_event_watcher.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <limits>
#include <mutex>
#include <vector>

#include "trelmon/testing/fake_clock.h"
#include "trelmon/testing/memory_hook_sources.h"
#include "trelmon/testing/test_desktop.h"

namespace trelmon {
namespace {

using std::chrono::milliseconds;
using testing::FakeClock;
using testing::kDisplay2;
using testing::kShellProcess;
using testing::MemoryLayoutEventSource;
using testing::MemoryWindow;
using testing::RunOutcome;
using testing::TestDesktop;

// Name under which the fake clock counts, runs and awaits the debounce threads.
constexpr std::string_view kDebounce = "trelmon-layout-debounce";

// The in-memory desktop, events and clock, and a recorder of listener calls.
struct Harness {
  struct Call {
    int listener;
    std::uint32_t event;
    Clock::TimePoint at;
  };

  ~Harness() {
    // Let every waiting debounce thread finish before the recorder goes.
    for (int i = 0; i < 10 && clock_->threads_running(kDebounce) > 0; ++i) clock_->advance(kLayoutQuietPeriod);
  }

  // first_id is the id the next registration gets.
  std::unique_ptr<TaskbarLayoutEventWatcher> make_watcher(std::uint64_t first_id = 1) {
    return std::make_unique<TaskbarLayoutEventWatcher>(desktop_.windows, events_, clock_, first_id);
  }

  LayoutListener recorder(int listener) {
    // The recorder captures this, so the harness must outlive every debounce thread that may call
    // it; the destructor waits for them.
    return [this, listener](std::uint32_t event) {
      std::lock_guard<std::mutex> lock(mutex_);
      calls_.push_back({listener, event, clock_->now()});
    };
  }

  // Returns a copy taken under the lock, because debounce threads append concurrently.
  std::vector<Call> calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

  LayoutListenerGuard listen(TaskbarLayoutEventWatcher& watcher, int listener,
                             std::optional<std::string> monitor = std::nullopt) {
    auto guard = watcher.start_layout_watcher(monitor, recorder(listener));
    EXPECT_TRUE(guard) << (guard ? "" : guard.error().to_string());
    // On failure it returns an empty guard, so the test can go on after the recorded error.
    return guard ? std::move(*guard) : LayoutListenerGuard();
  }

  // A counted event, with a debounce thread asleep afterwards.
  void emit(std::uint32_t event) {
    ASSERT_TRUE(events_->emit(event));
    // Waiting for one sleeper makes sure the debounce thread has started and is asleep before the
    // test moves the clock.
    ASSERT_TRUE(clock_->wait_for_sleepers(1));
  }

  TestDesktop desktop_;
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
  std::shared_ptr<MemoryLayoutEventSource> events_ = std::make_shared<MemoryLayoutEventSource>();
  std::mutex mutex_;
  std::vector<Call> calls_;
};

class TaskbarLayoutEventWatcherTest : public ::testing::Test, protected Harness {};
using Call = Harness::Call;

TEST_F(TaskbarLayoutEventWatcherTest, ListenersShareOneEventsThreadUntilTheLastLeaves) {
  auto watcher = make_watcher();
  LayoutListenerGuard first = listen(*watcher, 1);
  EXPECT_EQ(first.id(), 1u);
  EXPECT_TRUE(watcher->watching());
  EXPECT_EQ(events_->hooked_process(), kShellProcess);
  LayoutListenerGuard second = listen(*watcher, 2);
  EXPECT_EQ(second.id(), 2u);
  // The second listener reuses the events thread that is already running.
  EXPECT_EQ(events_->runs_started(), 1u);
  EXPECT_EQ(watcher->listener_count(), 2u);

  first.release();
  EXPECT_FALSE(first.active());
  EXPECT_TRUE(watcher->watching());
  EXPECT_TRUE(events_->hooked_process());
  second = LayoutListenerGuard();  // dropping the guard unregisters too
  EXPECT_FALSE(watcher->watching());
  // When the last listener leaves, the thread stops and the target process is forgotten.
  EXPECT_EQ(watcher->target_process_id(), 0u);
  EXPECT_TRUE(events_->wait_until_idle());

  LayoutListenerGuard third = listen(*watcher, 3);
  // Ids keep counting after the watcher goes idle; they do not restart.
  EXPECT_EQ(third.id(), 3u);
  // A listener that arrives after the watcher went idle starts a fresh events run.
  EXPECT_EQ(events_->runs_started(), 2u);
}

TEST(TaskbarLayoutEventWatcherFailureTest, AFailedRegistrationKeepsNothing) {
  constexpr std::string_view kEvents = "trelmon-layout-events";
  // consumes_id tells whether the failure comes after an id was taken. Discovery and the process
  // lookup fail before that point; the thread start, the hook and the receive fail after it.
  struct Case {
    const char* what;
    std::function<void(Harness&)> fault;
    std::function<void(Harness&)> repair;
    std::string error;
    bool consumes_id;
  };
  const auto set_class = [](const char* name) {
    return
        [name](Harness& h) { h.desktop_.change(h.desktop_.taskbar, [name](MemoryWindow& w) { w.class_name = name; }); };
  };
  const auto set_process = [](std::uint32_t process) {
    return [process](Harness& h) {
      h.desktop_.change(h.desktop_.taskbar, [process](MemoryWindow& w) { w.process_id = process; });
    };
  };
  const auto set_outcome = [](RunOutcome outcome) {
    return [outcome](Harness& h) { h.events_->set_outcome(outcome); };
  };
  const Case cases[] = {
      {"no taskbar", set_class("Shell_TrayWnd_Old"), set_class("Shell_TrayWnd"), "Windows taskbar window was not found",
       false},
      {"process unreadable", set_process(0), set_process(kShellProcess), "GetWindowThreadProcessId failed", false},
      {"thread cannot start",
       [&](Harness& h) { h.clock_->fail_thread_start(std::string(kEvents), "Resource temporarily unavailable"); },
       [&](Harness& h) { h.clock_->fail_thread_start(std::string(kEvents), ""); },
       "TaskbarLayoutEventWatcher thread spawn failed", true},
      {"hook refused", set_outcome(RunOutcome::hook_fails), set_outcome(RunOutcome::hooked), "SetWinEventHook failed",
       true},
      {"thread ends without a word", set_outcome(RunOutcome::ends_silently), set_outcome(RunOutcome::hooked),
       "TaskbarLayoutEventWatcher thread receive failed", true},
  };
  for (const Case& c : cases) {
    Harness h;
    auto watcher = h.make_watcher();
    c.fault(h);
    auto token = std::make_shared<int>(0);
    auto failed = watcher->start_layout_watcher(std::nullopt, [token](std::uint32_t) {});
    ASSERT_FALSE(failed) << c.what;
    EXPECT_EQ(failed.error().to_string(), c.error) << c.what;
    // On failure the watcher drops its copy of the listener, so only the local token still owns
    // the int.
    EXPECT_EQ(token.use_count(), 1) << c.what << ": the listener is released";
    EXPECT_EQ(watcher->listener_count(), 0u) << c.what;
    EXPECT_FALSE(watcher->watching()) << c.what;

    // Repaired, the next registration works and never gets a used id.
    c.repair(h);
    LayoutListenerGuard guard = h.listen(*watcher, 1);
    EXPECT_EQ(guard.id(), c.consumes_id ? 2u : 1u) << c.what;
    EXPECT_TRUE(watcher->watching()) << c.what;
  }
}

TEST_F(TaskbarLayoutEventWatcherTest, AnotherProcessIsRefusedWhileOneIsWatched) {
  MemoryWindow second;
  second.class_name = "Shell_SecondaryTrayWnd";
  second.monitor = kDisplay2;
  second.rect = Rect{1920, 1040, 3840, 1080};
  second.process_id = 5000;  // another shell process
  desktop_.windows->add(second);

  auto watcher = make_watcher();
  LayoutListenerGuard primary = listen(*watcher, 1);
  // The secondary taskbar belongs to process 5000, not to the hooked shell process, so this
  // registration is refused while listener 1 is watching.
  auto refused = watcher->start_layout_watcher(kDisplay2, recorder(2));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "TaskbarLayoutEventWatcher target process mismatch failed");
  EXPECT_EQ(watcher->listener_count(), 1u);
  LayoutListenerGuard third = listen(*watcher, 3);
  // The refused registration still used id 2, so this one gets 3.
  EXPECT_EQ(third.id(), 3u);

  // Once idle, a registration may watch the other process.
  primary.release();
  third.release();
  LayoutListenerGuard other = listen(*watcher, 4, kDisplay2);
  EXPECT_EQ(other.id(), 4u);
  // With both guards released the events thread has stopped, so the next registration may hook
  // process 5000.
  EXPECT_EQ(events_->hooked_process(), 5000u);
}

TEST_F(TaskbarLayoutEventWatcherTest, ListenerIdsWrapPastZero) {
  constexpr std::uint64_t kLast = std::numeric_limits<std::uint64_t>::max();
  auto watcher = make_watcher(kLast - 1);
  LayoutListenerGuard a = listen(*watcher, 1);
  LayoutListenerGuard b = listen(*watcher, 2);
  LayoutListenerGuard c = listen(*watcher, 3);
  EXPECT_EQ(a.id(), kLast - 1);
  EXPECT_EQ(b.id(), kLast);
  // After the largest id the counter wraps to 1 and never hands out 0.
  EXPECT_EQ(c.id(), 1u);
  EXPECT_EQ(watcher->listener_count(), 3u);
}

TEST_F(TaskbarLayoutEventWatcherTest, OneEventReachesEveryListenerAfterTheQuietPeriod) {
  auto watcher = make_watcher();
  LayoutListenerGuard one = listen(*watcher, 1);
  LayoutListenerGuard two = listen(*watcher, 2);
  const Clock::TimePoint start = clock_->now();
  emit(layout_event::kObjectShow);
  // At 219 ms the quiet period has not ended yet; the next millisecond releases the calls.
  clock_->advance(milliseconds(219));
  EXPECT_TRUE(calls().empty());
  clock_->advance(milliseconds(1));
  const std::vector<Call> got = calls();
  ASSERT_EQ(got.size(), 2u);
  for (const Call& call : got) {
    EXPECT_EQ(call.event, layout_event::kObjectShow);
    EXPECT_EQ(call.at - start, milliseconds(220));
  }
  EXPECT_NE(got[0].listener, got[1].listener);
  clock_->advance(milliseconds(1000));
  EXPECT_EQ(calls().size(), 2u);
  // One debounce thread serves both listeners, and no new one starts without a new event.
  EXPECT_EQ(clock_->threads_started(kDebounce), 1u);
}

TEST_F(TaskbarLayoutEventWatcherTest, ABurstReachesTheListenersOnceAfterItsLastEvent) {
  auto watcher = make_watcher();
  LayoutListenerGuard guard = listen(*watcher, 1);
  // The event at time ms is kinds[(ms / 100) % 4]; at 1000 ms the index is 10 % 4 = 2, which is
  // kObjectDestroy.
  const std::uint32_t kinds[] = {layout_event::kObjectLocationChange, layout_event::kObjectCreate,
                                 layout_event::kObjectDestroy, layout_event::kObjectHide};
  const Clock::TimePoint start = clock_->now();
  // An event every 100 ms for one second, the time moving 10 ms at a step.
  for (int ms = 0; ms <= 1000; ms += 10) {
    if (ms % 100 == 0) {
      ASSERT_TRUE(events_->emit(kinds[(ms / 100) % 4]));
    }
    if (ms == 0) {
      // Only the first event starts a thread; the later events reach the thread that is already
      // asleep.
      ASSERT_TRUE(clock_->wait_for_sleepers(1));
    }
    clock_->advance(milliseconds(10));
    // Each new event restarts the wait, so nothing is delivered during the burst.
    EXPECT_TRUE(calls().empty()) << ms;
  }
  // Moves time in 10 ms steps, at most 500 ms in all, until the one delivery arrives.
  for (int step = 0; step < 50 && calls().empty(); ++step) clock_->advance(milliseconds(10));
  const std::vector<Call> got = calls();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].event, layout_event::kObjectDestroy);  // the event at 1000 ms
  const auto after_last = got[0].at - (start + milliseconds(1000));
  // The bounds leave open at which step after the last event's quiet period the thread notices it.
  EXPECT_GE(after_last, milliseconds(220));
  EXPECT_LE(after_last, milliseconds(440));
  clock_->advance(milliseconds(1000));
  EXPECT_EQ(calls().size(), 1u);
  EXPECT_EQ(clock_->threads_started(kDebounce), 1u);
}

TEST_F(TaskbarLayoutEventWatcherTest, UncountedEventsAndEventsWithoutListenersReachNobody) {
  auto watcher = make_watcher();
  LayoutListenerGuard guard = listen(*watcher, 1);
  // Focus, selection, value and name changes lie in the hooked range.
  for (std::uint32_t event : {0x8004u, 0x8005u, 0x8006u, 0x800Au, 0x800Cu, 0x7FFFu}) {
    ASSERT_TRUE(events_->emit(event));
  }
  clock_->advance(milliseconds(1000));
  // None of these events is counted, so no debounce thread starts.
  EXPECT_EQ(clock_->threads_started(kDebounce), 0u);

  // An event while the last listener is leaving: the waiting thread sees
  // the generation move on and calls nobody.
  emit(layout_event::kObjectHide);
  guard.release();
  clock_->advance(milliseconds(220));
  clock_->advance(milliseconds(220));
  // The thread ends without calling the listener that was released meanwhile.
  EXPECT_TRUE(clock_->wait_for_threads_done(kDebounce));
  EXPECT_TRUE(calls().empty());
}

TEST_F(TaskbarLayoutEventWatcherTest, ADebounceThreadThatCannotStartDoesNotBlockLaterBursts) {
  auto watcher = make_watcher();
  LayoutListenerGuard guard = listen(*watcher, 1);
  // The first event's debounce thread cannot start, so that event is lost.
  clock_->fail_thread_start(std::string(kDebounce), "Resource temporarily unavailable");
  ASSERT_TRUE(events_->emit(layout_event::kObjectShow));
  clock_->advance(milliseconds(1000));
  EXPECT_TRUE(calls().empty());

  clock_->fail_thread_start(std::string(kDebounce), "");
  // Once threads can start again, a later event is delivered: the failed start left nothing behind
  // that blocks it.
  emit(layout_event::kObjectHide);
  clock_->advance(milliseconds(220));
  ASSERT_EQ(calls().size(), 1u);
  EXPECT_EQ(calls()[0].event, layout_event::kObjectHide);
}

TEST_F(TaskbarLayoutEventWatcherTest, AListenerMayUnregisterItself) {
  auto watcher = make_watcher();
  std::optional<LayoutListenerGuard> self;
  // The listener drops its own guard while it is being called; the watcher has to neither deadlock
  // nor keep running.
  auto registered = watcher->start_layout_watcher(std::nullopt, [this, &self](std::uint32_t event) {
    recorder(1)(event);
    self.reset();
  });
  ASSERT_TRUE(registered);
  self.emplace(std::move(*registered));
  emit(layout_event::kObjectCreate);
  clock_->advance(milliseconds(220));
  EXPECT_EQ(calls().size(), 1u);
  // That guard was the last listener, so watching stops and the event source goes idle.
  EXPECT_FALSE(watcher->watching());
  EXPECT_TRUE(events_->wait_until_idle());
}

}  // namespace
}  // namespace trelmon
