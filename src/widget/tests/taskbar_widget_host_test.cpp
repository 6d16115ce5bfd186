/*
 * Checks TaskbarWidgetHost, which embeds the shell's widget window as a child of a taskbar, keeps
 * it laid out and turns clicks on it into shell events. HostHarness connects the host to an
 * in-memory desktop with two taskbars, the headless shell, a hand-advanced clock, scripted layout
 * events and clicks, and native calls that can fail or pause. Tests call attach and detach and
 * emit layout events or clicks. They then advance the clock so the debounce and fade threads
 * sleeping on it wake. Afterwards they compare the returned placement, host status, recorded shell
 * events and the desktop's call log.
 */
#include "widget/taskbar_widget_host.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <vector>

#include "app/headless_shell.h"
#include "trelmon/testing/fake_clock.h"
#include "trelmon/testing/memory_hook_sources.h"
#include "trelmon/testing/test_desktop.h"

namespace meterlo::widget {
namespace {

using std::chrono::milliseconds;
using trelmon::HookVerdict;
using trelmon::MouseButton;
using trelmon::Point;
using trelmon::Rect;
using trelmon::testing::FakeClock;
using trelmon::testing::handle_text;
using trelmon::testing::kDisplay1;
using trelmon::testing::kDisplay2;
using trelmon::testing::MemoryClickSource;
using trelmon::testing::MemoryLayoutEventSource;
using trelmon::testing::MemoryWindow;
using trelmon::testing::RunOutcome;
using trelmon::testing::TestDesktop;
using Event = std::pair<std::string, std::string>;

// Thread names the fake clock uses to count sleepers: the host's delayed hide and the layout
// watcher's debounce.
constexpr std::string_view kFade = "meterlo-taskbar-widget-fade-hide";
constexpr std::string_view kDebounce = "trelmon-layout-debounce";
// Events are (name, payload) pairs as the shell's event sink receives them.
const Event kShown{"taskbar-widget-visibility", R"({"visible":true})"};
const Event kHidden{"taskbar-widget-visibility", R"({"visible":false})"};
const Event kOpenMain{"widget-open-main-window", "null"};
const Event kContext{"widget-context-toggle", "null"};

// Native handles from the test desktop; either call can be made to fail, or
// to pause inside until the test resumes it.
class TestNativeWindows final : public ShellNativeWindows {
 public:
  // Each successful window_handle returns this handle, the desktop's hosted window.
  explicit TestNativeWindows(trelmon::WindowHandle widget) : widget_(widget) {}

  // The pause comes before the error check, so a test can change the host's state while this call
  // waits.
  meterlo::Result<trelmon::WindowHandle, std::string> window_handle(app::ShellServices&, std::string_view) override {
    pause_point("window_handle");
    std::lock_guard<std::mutex> lock(mutex_);
    if (!handle_error_.empty()) return meterlo::fail(handle_error_);
    return widget_;
  }
  // On failure the recorded value stays as it was, so tests see only requests that succeeded.
  meterlo::Result<void, std::string> set_skip_taskbar(app::ShellServices&, std::string_view, bool skip) override {
    pause_point("set_skip_taskbar");
    std::lock_guard<std::mutex> lock(mutex_);
    if (!skip_error_.empty()) return meterlo::fail(skip_error_);
    skip_taskbar_ = skip;
    return {};
  }

  void fail_handle(std::string error) {
    std::lock_guard<std::mutex> lock(mutex_);
    handle_error_ = std::move(error);
  }
  void fail_skip(std::string error) {
    std::lock_guard<std::mutex> lock(mutex_);
    skip_error_ = std::move(error);
  }
  // Stays nullopt until set_skip_taskbar succeeds once.
  std::optional<bool> skip_taskbar() {
    std::lock_guard<std::mutex> lock(mutex_);
    return skip_taskbar_;
  }
  // The next call of `operation` waits inside until resume().
  void pause_next(std::string operation) {
    std::lock_guard<std::mutex> lock(mutex_);
    pause_at_ = std::move(operation);
  }
  // Returns false if no call reaches the pause within kWaitBound.
  bool wait_until_paused() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, trelmon::testing::kWaitBound, [&] { return paused_; });
  }
  void resume() {
    std::lock_guard<std::mutex> lock(mutex_);
    resumed_ = true;
    changed_.notify_all();
  }

 private:
  // Only the first matching call pauses, because pause_at_ is cleared at once. The wait releases
  // the mutex so resume() and other calls can run. Resetting both flags lets a later pause start
  // fresh. The wait is bounded, so a missing resume() ends the pause after kWaitBound.
  void pause_point(std::string_view operation) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (pause_at_ != operation) return;
    pause_at_.clear();
    paused_ = true;
    changed_.notify_all();
    changed_.wait_for(lock, trelmon::testing::kWaitBound, [&] { return resumed_; });
    paused_ = resumed_ = false;
  }

  const trelmon::WindowHandle widget_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string handle_error_;
  std::string skip_error_;
  std::optional<bool> skip_taskbar_;
  std::string pause_at_;
  bool paused_ = false;
  bool resumed_ = false;
};

// The host on an in-memory desktop with two taskbars, the headless shell
// and a hand-driven clock; emitted events are recorded.
struct HostHarness {
  // Display 1 at the origin is primary (index 0), and display 2 sits to its right at x 1920. A
  // shell-owned secondary taskbar is added on display 2 so that monitor has a taskbar of its own.
  HostHarness() {
    app::ShellMonitor first;
    first.name = kDisplay1;
    first.width = 1920;
    first.height = 1080;
    app::ShellMonitor second = first;
    second.name = kDisplay2;
    second.x = 1920;
    shell_.set_monitors({first, second}, 0);
    MemoryWindow bar;
    bar.class_name = "Shell_SecondaryTrayWnd";
    bar.monitor = kDisplay2;
    bar.rect = Rect{1920, 1040, 3840, 1080};
    bar.process_id = trelmon::testing::kShellProcess;
    second_taskbar_ = desktop_.windows->add(bar);
  }

  // The host is reset first so nothing restarts timers. The clock is then advanced in 220 ms
  // steps, at most 10 times, until no fade or debounce thread sleeps.
  ~HostHarness() {
    host_.reset();
    // Let the sleeping fade and debounce threads end before the shell goes.
    for (int i = 0; i < 10 && clock_->threads_running(kFade) + clock_->threads_running(kDebounce) > 0; ++i) {
      clock_->advance(milliseconds(220));
    }
  }

  // With no monitor_id the host resolves the primary monitor.
  meterlo::Result<TaskbarPlacement, std::string> attach(double width, std::optional<std::string> monitor_id = {}) {
    return host_->attach(shell_, width, monitor_id);
  }

  std::vector<Event> events() {
    std::lock_guard<std::mutex> lock(events_mutex_);
    return events_;
  }
  void clear_events() {
    std::lock_guard<std::mutex> lock(events_mutex_);
    events_.clear();
  }

  // Copies of the current window state. value() fails if the window has been removed.
  MemoryWindow hosted() const { return desktop_.windows->window(desktop_.hosted).value(); }
  app::HeadlessWindow widget() const { return shell_.window("widget").value(); }
  // Replaces the taskbar's button area with one button from x 60 to right; the room left for the
  // widget depends on that edge.
  void set_buttons_right(std::int32_t right) {
    desktop_.change(desktop_.taskbar, [right](MemoryWindow& w) {
      w.automation = std::vector<trelmon::AutomationElement>{trelmon::testing::button({60, 1032, right, 1080})};
    });
  }
  // Searches the whole call log, so tests clear it before the step they check.
  bool hidden_by_host() const {
    const auto calls = desktop_.windows->calls();
    return std::find(calls.begin(), calls.end(), "show_window " + handle_text(desktop_.hosted) + " false") !=
           calls.end();
  }

  // Guarded because events can arrive from threads other than the test's, such as the layout
  // debounce.
  std::mutex events_mutex_;
  std::vector<Event> events_;
  // Declared after the mutex and event list so the sink's targets exist first.
  app::HeadlessShell shell_{[this](std::string_view event, std::string_view payload) {
    std::lock_guard<std::mutex> lock(events_mutex_);
    events_.emplace_back(event, payload);
  }};
  TestDesktop desktop_;
  trelmon::WindowHandle second_taskbar_ = trelmon::kNoWindow;
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
  std::shared_ptr<MemoryLayoutEventSource> layout_events_ = std::make_shared<MemoryLayoutEventSource>();
  std::shared_ptr<MemoryClickSource> clicks_ = std::make_shared<MemoryClickSource>();
  // The platform pieces are declared before host_, so they are built before the host that receives
  // them.
  std::shared_ptr<trelmon::TaskbarLayoutEventWatcher> watcher_ =
      std::make_shared<trelmon::TaskbarLayoutEventWatcher>(desktop_.windows, layout_events_, clock_);
  std::shared_ptr<TestNativeWindows> native_ = std::make_shared<TestNativeWindows>(desktop_.hosted);
  std::unique_ptr<TaskbarWidgetHost> host_ =
      std::make_unique<TaskbarWidgetHost>(TaskbarWidgetPlatform{desktop_.windows, watcher_, clicks_, clock_, native_});
};

// Each test gets a fresh harness.
class TaskbarWidgetHostTest : public ::testing::Test, protected HostHarness {};

// Inside the widget's window rectangle once it is laid out at width 200.
constexpr Point kInside{1550, 1050};
// Click area after attach(200). Left and top are inside, while right and bottom are the first
// points outside.
constexpr Rect kPlaced{1492, 1005, 1708, 1084};

TEST_F(TaskbarWidgetHostTest, AttachEmbedsTheWidgetAndShowsIt) {
  auto placement = attach(200);
  ASSERT_TRUE(placement) << placement.error();
  // x and y are relative to the taskbar.
  EXPECT_EQ(*placement, (TaskbarPlacement{1500, 4, 200, 40, 1.0, true}));
  EXPECT_EQ(taskbar_placement_json(*placement),
            R"({"x":1500,"y":4,"width":200,"height":40,"scaleFactor":1.0,"isValid":true})");
  EXPECT_TRUE(widget().visible);
  EXPECT_FALSE(widget().always_on_top);
  EXPECT_EQ(native_->skip_taskbar(), true);
  EXPECT_EQ(hosted().parent, desktop_.taskbar);
  EXPECT_TRUE(hosted().visible);
  EXPECT_EQ(events(), std::vector<Event>{kShown});

  const TaskbarWidgetHost::Status status = host_->status();
  EXPECT_TRUE(status.hosted);
  EXPECT_EQ(status.params, (TaskbarAttachParams{200, kDisplay1}));
  EXPECT_EQ(status.visible, true);
  EXPECT_EQ(status.generation, 1u);
  EXPECT_TRUE(status.listening);
  EXPECT_TRUE(status.hooked);
  EXPECT_EQ(status.hit_rect, kPlaced);
  EXPECT_EQ(watcher_->listener_count(), 1u);
}

// Re-attaching with the same width and resolved monitor changes nothing. Naming the primary, or an
// unlisted id that falls back to it, resolves to the same monitor. A width of 200.5 counts as new.
TEST_F(TaskbarWidgetHostTest, OnlyNewParametersEmbedAgain) {
  struct Case {
    const char* what;
    double width;
    std::optional<std::string> monitor_id;
    bool embedded_again;
    bool on_second_taskbar;
  };
  const std::string display2 = "name:" + kDisplay2;
  const Case cases[] = {
      {"same width and monitor", 200, std::nullopt, false, false},
      {"the primary monitor named", 200, "name:" + kDisplay1, false, false},
      {"an unlisted monitor is the primary one", 200, "name:gone", false, false},
      {"another width", 200.5, std::nullopt, true, false},
      {"another monitor", 200, display2, true, true},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(attach(200)) << c.what;
    const std::size_t event_runs = layout_events_->runs_started();
    const std::size_t hook_runs = clicks_->runs_started();
    desktop_.windows->clear_calls();
    clear_events();

    auto placement = attach(c.width, c.monitor_id);
    ASSERT_TRUE(placement) << c.what << ": " << placement.error();
    std::size_t reparented = 0;
    // Counts log entries that begin with "set_parent".
    for (const std::string& call : desktop_.windows->calls()) reparented += call.rfind("set_parent", 0) == 0;
    EXPECT_EQ(reparented, c.embedded_again ? 2u : 0u) << c.what;  // given back, then embedded
    // A new embedding starts one more layout event run, while the click hook runs on across
    // embeddings.
    EXPECT_EQ(layout_events_->runs_started(), event_runs + (c.embedded_again ? 1 : 0)) << c.what;
    EXPECT_EQ(clicks_->runs_started(), hook_runs) << c.what << ": the hook keeps running";
    EXPECT_EQ(watcher_->listener_count(), 1u) << c.what;
    // A new embedding decides its visibility afresh.
    EXPECT_EQ(events(), c.embedded_again ? std::vector<Event>{kShown} : std::vector<Event>{}) << c.what;
    EXPECT_EQ(hosted().parent, c.on_second_taskbar ? second_taskbar_ : desktop_.taskbar) << c.what;
    ASSERT_TRUE(host_->detach(shell_)) << c.what;
  }
}

// A first attach pauses inside a native call while a detach or a newer attach runs. When it
// resumes, it returns superseded_placement() and leaves the newer state alone.
TEST_F(TaskbarWidgetHostTest, AnOvertakenAttachLeavesTheEmbeddingAlone) {
  struct Case {
    const char* pause_in;  // before the first check of the request number, or between the checks
    bool overtaken_by_detach;
  };
  const Case cases[] = {
      {"window_handle", true}, {"window_handle", false}, {"set_skip_taskbar", true}, {"set_skip_taskbar", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pause_in) + (c.overtaken_by_detach ? " / detach" : " / attach"));
    native_->pause_next(c.pause_in);
    // The first attach runs on its own thread so the test can act while it is paused.
    auto first = std::async(std::launch::async, [this] { return attach(200); });
    ASSERT_TRUE(native_->wait_until_paused());
    if (c.overtaken_by_detach) {
      ASSERT_TRUE(host_->detach(shell_));
    } else {
      ASSERT_TRUE(attach(300));
    }
    native_->resume();
    auto answer = first.get();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, superseded_placement());
    EXPECT_EQ(taskbar_placement_json(*answer),
              R"({"x":0,"y":0,"width":0,"height":0,"scaleFactor":1.0,"isValid":false})");
    const TaskbarWidgetHost::Status status = host_->status();
    EXPECT_EQ(status.hosted, !c.overtaken_by_detach);
    if (!c.overtaken_by_detach) {
      EXPECT_EQ(status.params->width, 300);
    }
    // Overtaken before its window requests, the attach shows nothing.
    if (c.overtaken_by_detach && std::string_view(c.pause_in) == "window_handle") {
      EXPECT_FALSE(widget().visible);
    }
    ASSERT_TRUE(host_->detach(shell_));
  }
}

// A widget that stops fitting is reported hidden at once, but its window is hidden only 180 ms
// later. Being shown again within that time cancels the hide. A new hide waits its own 180 ms, for
// example a hide at 100 ms lands at 280 ms.
TEST_F(TaskbarWidgetHostTest, AWidgetThatDoesNotFitIsHiddenAfterTheFadeUnlessShownAgain) {
  struct Change {
    int at_ms;  // after the first change to hidden
    bool fits;
  };
  struct Case {
    const char* what;
    std::vector<Change> later;
    std::optional<int> hidden_at_ms;
  };
  const Case cases[] = {
      {"not shown again", {}, 180},
      {"shown again after 100 ms", {{100, true}}, std::nullopt},
      {"shown again after 179 ms", {{179, true}}, std::nullopt},
      {"shown at 50 ms and hidden again at 100 ms", {{50, true}, {100, false}}, 280},
  };
  for (const Case& c : cases) {
    set_buttons_right(400);
    ASSERT_TRUE(attach(200)) << c.what;
    desktop_.windows->clear_calls();
    clear_events();
    std::vector<int> hides;
    std::vector<Event> expected;
    int now = 0;
    // A same-parameter attach is used here to make the host recompute the placement after the
    // buttons change.
    const auto change = [&](bool fits) {
      set_buttons_right(fits ? 400 : 1499);  // 1499: no room left beside the buttons
      auto placement = attach(200);
      ASSERT_TRUE(placement) << c.what;
      EXPECT_EQ(placement->is_valid, fits) << c.what;
      EXPECT_EQ(host_->status().hit_rect.has_value(), fits) << c.what;
      expected.push_back(fits ? kShown : kHidden);
      if (fits) return;
      hides.push_back(now);
      std::size_t waiting = 0;
      // Counts hides whose 180 ms have not passed, even if the widget was shown since. For
      // example, hides at 0 and 100 checked at 100 give 2 sleepers.
      for (int hide : hides) waiting += hide + 180 > now;
      ASSERT_TRUE(clock_->wait_for_sleepers(waiting)) << c.what;
    };
    // Moves the fake clock by the difference, and now tracks the total in ms.
    const auto advance_to = [&](int ms) {
      clock_->advance(milliseconds(ms - now));
      now = ms;
    };
    change(false);
    for (const Change& later : c.later) {
      advance_to(later.at_ms);
      change(later.fits);
    }
    if (c.hidden_at_ms) {
      // Checks one millisecond before the deadline and then at it.
      advance_to(*c.hidden_at_ms - 1);
      EXPECT_FALSE(hidden_by_host()) << c.what;
      advance_to(*c.hidden_at_ms);
      EXPECT_TRUE(hidden_by_host()) << c.what;
      EXPECT_FALSE(hosted().visible) << c.what;
    } else {
      advance_to(400);
      EXPECT_FALSE(hidden_by_host()) << c.what;
      EXPECT_TRUE(hosted().visible) << c.what;
    }
    EXPECT_EQ(events(), expected) << c.what;
    // Lets the fade threads end before the next case attaches.
    ASSERT_TRUE(clock_->wait_for_threads_done(kFade));
    ASSERT_TRUE(host_->detach(shell_));
  }
}

// Width 1299 leaves no room, yet the hidden decision is still sent and counts as generation 1.
TEST_F(TaskbarWidgetHostTest, TheFirstDecisionIsAlwaysSent) {
  auto placement = attach(1299);
  ASSERT_TRUE(placement);
  EXPECT_FALSE(placement->is_valid);
  EXPECT_EQ(events(), std::vector<Event>{kHidden});
  EXPECT_EQ(host_->status().generation, 1u);
  EXPECT_TRUE(widget().visible);  // the shell's window; the taskbar child stays hidden
  EXPECT_FALSE(hosted().visible);
}

// The tray grows 100 px left, so the widget's area moves from 1492 to 1392. A layout event makes
// the debounce sleep, and advancing 220 ms runs the relayout.
TEST_F(TaskbarWidgetHostTest, LayoutChangesRelayoutAndMoveTheClickArea) {
  ASSERT_TRUE(attach(200));
  ASSERT_EQ(host_->status().hit_rect, kPlaced);
  // The notification area grows by 100 px: the widget moves left with it.
  desktop_.change(desktop_.tray, [](MemoryWindow& w) { w.rect->left = 1600; });
  ASSERT_TRUE(layout_events_->emit(trelmon::layout_event::kObjectLocationChange));
  ASSERT_TRUE(clock_->wait_for_sleepers(1));
  clock_->advance(milliseconds(220));
  const Rect moved{1392, 1005, 1608, 1084};
  EXPECT_EQ(host_->status().hit_rect, moved);
  EXPECT_EQ(host_->status().generation, 1u);  // still visible: no visibility event
  EXPECT_EQ(events(), std::vector<Event>{kShown});
  EXPECT_EQ(clicks_->release(MouseButton::right, {1650, 1050}), HookVerdict::pass);
  // This swallowed right release toggles the context menu, which is why kContext appears below.
  EXPECT_EQ(clicks_->release(MouseButton::right, {1450, 1050}), HookVerdict::swallow);

  // Then the buttons fill the taskbar: hidden, and clicks pass again.
  set_buttons_right(1500);
  ASSERT_TRUE(layout_events_->emit(trelmon::layout_event::kObjectCreate));
  ASSERT_TRUE(clock_->wait_for_sleepers(1));
  clock_->advance(milliseconds(220));
  EXPECT_EQ(host_->status().visible, false);
  EXPECT_EQ(host_->status().hit_rect, std::nullopt);
  EXPECT_EQ(events(), (std::vector<Event>{kShown, kContext, kHidden}));
  EXPECT_EQ(clicks_->release(MouseButton::left, {1450, 1050}), HookVerdict::pass);
}

// Two releases pair when they are at most 500 ms apart and within the box in each direction. With
// box {4, 4}, a step of 4 pairs and a step of 5 does not. Box {0, 0} becomes 1, so a step of 2
// fails.
TEST_F(TaskbarWidgetHostTest, TwoLeftReleasesCloseTogetherOpenTheMainWindow) {
  struct Case {
    int gap_ms;
    Point second;
    trelmon::DoubleClickBox box;
    std::size_t opened;
  };
  const trelmon::DoubleClickBox standard{4, 4};
  const Case cases[] = {
      {500, kInside, standard, 1},
      {501, kInside, standard, 0},
      {0, kInside, standard, 1},
      {500, {kInside.x + 4, kInside.y - 4}, standard, 1},
      {500, {kInside.x + 5, kInside.y}, standard, 0},
      {500, {kInside.x, kInside.y + 5}, standard, 0},
      {100, {kInside.x + 1, kInside.y + 1}, {0, -3}, 1},  // a box below 1 counts as 1
      {100, {kInside.x + 2, kInside.y}, {0, 0}, 0},
  };
  ASSERT_TRUE(attach(200));
  for (const Case& c : cases) {
    clear_events();
    clicks_->set_double_click_box(c.box);
    // Keeps each case's first release from pairing with the last case's.
    clock_->advance(milliseconds(1000));  // the last release is long past
    EXPECT_EQ(clicks_->release(MouseButton::left, kInside), HookVerdict::swallow);
    clock_->advance(milliseconds(c.gap_ms));
    EXPECT_EQ(clicks_->release(MouseButton::left, c.second), HookVerdict::swallow);
    EXPECT_EQ(events().size(), c.opened) << c.gap_ms << " ms, (" << c.second.x << ", " << c.second.y << ")";
  }

  // A third release right after a double click starts a new pair.
  clicks_->set_double_click_box(standard);
  clock_->advance(milliseconds(1000));
  clear_events();
  for (int i = 0; i < 4; ++i) {
    clicks_->release(MouseButton::left, kInside);
    clock_->advance(milliseconds(100));
  }
  EXPECT_EQ(events(), (std::vector<Event>{kOpenMain, kOpenMain}));
}

// The first release toggles, and later ones toggle only 250 ms after the last toggle. For example,
// gaps 100, 100, 100 toggle at 0 and 300, which makes 2.
TEST_F(TaskbarWidgetHostTest, RightReleasesToggleTheContextMenuAtMostEvery250Ms) {
  struct Case {
    std::vector<int> gaps_ms;  // between consecutive releases
    std::size_t toggles;
  };
  const Case cases[] = {
      {{200}, 1},           {{250}, 2},
      {{249, 1}, 2},        {{200, 60}, 2},  // the ignored release at 200 ms does not restart the 250 ms
      {{100, 100, 100}, 2},
  };
  ASSERT_TRUE(attach(200));
  for (const Case& c : cases) {
    clear_events();
    clock_->advance(milliseconds(1000));
    EXPECT_EQ(clicks_->release(MouseButton::right, kInside), HookVerdict::swallow);
    for (int gap : c.gaps_ms) {
      clock_->advance(milliseconds(gap));
      EXPECT_EQ(clicks_->release(MouseButton::right, kInside), HookVerdict::swallow);
    }
    EXPECT_EQ(events(), std::vector<Event>(c.toggles, kContext)) << ::testing::PrintToString(c.gaps_ms);
  }
}

// Presses inside are swallowed, but a release outside passes even after a swallowed press. No
// event is emitted, since these presses and releases make no pair or toggle.
TEST_F(TaskbarWidgetHostTest, OnlyTheHalvesOfAClickInsideAreSwallowed) {
  ASSERT_TRUE(attach(200));
  clear_events();
  const Point outside{1000, 1050};
  const Point edges[] = {{kPlaced.left, kPlaced.top}, {kPlaced.right - 1, kPlaced.bottom - 1}};
  const Point past_edges[] = {{kPlaced.right, 1050}, {1550, kPlaced.bottom}, {kPlaced.left - 1, 1050}};
  for (MouseButton button : {MouseButton::left, MouseButton::right}) {
    EXPECT_EQ(clicks_->press(button, kInside), HookVerdict::swallow);
    EXPECT_EQ(clicks_->release(button, outside), HookVerdict::pass);
    EXPECT_EQ(clicks_->press(button, outside), HookVerdict::pass);
    for (Point p : edges) EXPECT_EQ(clicks_->press(button, p), HookVerdict::swallow) << p.x << "," << p.y;
    for (Point p : past_edges) EXPECT_EQ(clicks_->press(button, p), HookVerdict::pass) << p.x << "," << p.y;
  }
  EXPECT_TRUE(events().empty());
}

TEST_F(TaskbarWidgetHostTest, DetachGivesEverythingBack) {
  ASSERT_TRUE(attach(200));
  // This release is checked near the end: it must not pair with the first release after the next
  // attach.
  clicks_->release(MouseButton::left, kInside);
  ASSERT_TRUE(host_->detach(shell_));
  const TaskbarWidgetHost::Status status = host_->status();
  EXPECT_FALSE(status.hosted);
  EXPECT_FALSE(status.hooked);
  EXPECT_EQ(status.hit_rect, std::nullopt);
  EXPECT_TRUE(clicks_->wait_until_idle());
  EXPECT_TRUE(layout_events_->wait_until_idle());
  EXPECT_EQ(watcher_->listener_count(), 0u);
  EXPECT_EQ(hosted().parent, trelmon::kNoWindow);
  // The hosted window is unparented and its style is expected to be 0x16CF0000 again.
  EXPECT_EQ(hosted().style, 0x16CF0000);
  EXPECT_FALSE(widget().visible);
  EXPECT_EQ(clicks_->release(MouseButton::left, kInside), HookVerdict::pass);

  // Again, with nothing embedded: the window is hidden all the same.
  ASSERT_TRUE(shell_.show_window("widget"));
  ASSERT_TRUE(host_->detach(shell_));
  EXPECT_FALSE(widget().visible);

  // The first release after a new attach does not pair with the old one.
  ASSERT_TRUE(attach(200));
  clear_events();
  clicks_->release(MouseButton::left, kInside);
  EXPECT_TRUE(events().empty());
}

// Detach reports the missing window but still stops the hook and forgets the embedding.
TEST_F(TaskbarWidgetHostTest, DetachWithoutTheWidgetWindowStillStopsTheHook) {
  ASSERT_TRUE(attach(200));
  shell_.remove_window("widget");
  auto detached = host_->detach(shell_);
  ASSERT_FALSE(detached);
  EXPECT_EQ(detached.error(), "Widget window not found");
  EXPECT_FALSE(host_->status().hooked);
  EXPECT_FALSE(host_->status().hosted);
  EXPECT_EQ(clicks_->release(MouseButton::right, kInside), HookVerdict::pass);
  EXPECT_TRUE(clicks_->wait_until_idle());
}

// A failed give-back is reported, yet the host still forgets the embedding and removes its
// listener. A later detach with nothing embedded passes on the shell's hide error.
TEST_F(TaskbarWidgetHostTest, DetachAnswersAFailedGiveBack) {
  ASSERT_TRUE(attach(200));
  desktop_.windows->fail_set_parent(true);
  auto detached = host_->detach(shell_);
  ASSERT_FALSE(detached);
  EXPECT_EQ(detached.error(), "SetParent failed");
  EXPECT_FALSE(host_->status().hosted);
  EXPECT_EQ(watcher_->listener_count(), 0u);
  shell_.fail_operation("hide_window", "the window is being destroyed");
  desktop_.windows->fail_set_parent(false);
  EXPECT_EQ(host_->detach(shell_).error(), "the window is being destroyed");
}

// Each fault makes attach fail with its error. The hosted window keeps its parent and style,
// nothing is hooked and no event is sent. When requested is true, the window requests before the
// failing step stay done.
TEST(TaskbarWidgetHostFailureTest, FailuresBeforeTheEmbeddingLeaveTheWindowAlone) {
  struct Case {
    const char* what;
    std::function<void(HostHarness&)> fault;
    std::string error;
    bool requested;  // the window requests before the failing one stay done
  };
  const Case cases[] = {
      {"no widget window", [](HostHarness& h) { h.shell_.remove_window("widget"); }, "Widget window not found", false},
      {"no native handle", [](HostHarness& h) { h.native_->fail_handle("not a native window"); }, "not a native window",
       false},
      {"monitors unreadable", [](HostHarness& h) { h.shell_.fail_operation("monitors", "display server gone"); },
       "display server gone", false},
      {"no monitor", [](HostHarness& h) { h.shell_.set_monitors({}, std::nullopt); }, "No monitor found", false},
      {"no taskbar",
       [](HostHarness& h) {
         h.desktop_.windows->remove(h.desktop_.taskbar);
         h.desktop_.windows->remove(h.second_taskbar_);
       },
       "Windows taskbar window was not found", false},
      {"always-on-top refused", [](HostHarness& h) { h.shell_.fail_operation("set_window_always_on_top", "gone"); },
       "gone", false},
      {"skip-taskbar refused", [](HostHarness& h) { h.native_->fail_skip("gone"); }, "gone", true},
      {"show refused", [](HostHarness& h) { h.shell_.fail_operation("show_window", "gone"); }, "gone", true},
      {"re-parenting refused", [](HostHarness& h) { h.desktop_.windows->fail_set_parent(true); }, "SetParent failed",
       true},
  };
  for (const Case& c : cases) {
    // A fresh harness per case keeps one fault from reaching the next case.
    HostHarness h;
    const app::HeadlessWindow before_widget = h.widget();
    const MemoryWindow before = h.hosted();
    c.fault(h);
    auto placement = h.attach(200);
    ASSERT_FALSE(placement) << c.what;
    EXPECT_EQ(placement.error(), c.error) << c.what;
    if (auto w = h.shell_.window("widget")) {
      EXPECT_EQ(w->always_on_top, c.requested ? false : before_widget.always_on_top) << c.what;
      EXPECT_EQ(w->x, before_widget.x) << c.what;
      EXPECT_EQ(w->width, before_widget.width) << c.what;
    }
    EXPECT_FALSE(h.host_->status().hosted) << c.what;
    EXPECT_FALSE(h.host_->status().hooked) << c.what;
    EXPECT_EQ(h.hosted().parent, before.parent) << c.what;
    EXPECT_EQ(h.hosted().style, before.style) << c.what;
    EXPECT_TRUE(h.events().empty()) << c.what;
  }
}

// On the default platform with the headless shell no taskbar is found for any monitor id, and the
// widget window is left as it was. Detach still hides it.
TEST(TaskbarWidgetHostLinuxTest, ThereIsNoTaskbarAndTheWidgetWindowStaysAsItIs) {
  // Any emitted event fails the test.
  app::HeadlessShell shell([](std::string_view, std::string_view) { FAIL() << "no event expected"; });
  const app::HeadlessWindow before = shell.window("widget").value();
  TaskbarWidgetHost host(default_taskbar_widget_platform());
  const std::optional<std::string> monitors[] = {std::nullopt, "name:headless", "name:unplugged"};
  for (const auto& monitor : monitors) {
    auto placement = host.attach(shell, 230, monitor);
    ASSERT_FALSE(placement);
    EXPECT_EQ(placement.error(), "Windows taskbar window was not found");
  }
  const app::HeadlessWindow after = shell.window("widget").value();
  EXPECT_EQ(after.visible, before.visible);
  EXPECT_EQ(after.always_on_top, before.always_on_top);
  EXPECT_EQ(after.x, before.x);
  EXPECT_EQ(after.width, before.width);
  EXPECT_FALSE(host.status().hosted);

  ASSERT_TRUE(shell.show_window("widget"));
  ASSERT_TRUE(host.detach(shell));
  EXPECT_FALSE(shell.window("widget")->visible);
}

}  // namespace
}  // namespace meterlo::widget
