/*
 * Lets several listeners share one hook on taskbar layout events and get one debounced callback
 * per burst of events. The first registration finds the taskbar and starts an events thread that
 * runs the LayoutEventSource for the taskbar's process, then waits for that run's id; later
 * registrations for the same process only join the listener map. Each counted event bumps a
 * generation counter and, when no debounce thread is waiting, starts one that calls every listener
 * after the generation stays unchanged for a whole quiet period. LayoutListenerGuard removes its
 * listener on release, and the last removal stops the events run.
 */
#include "trelmon/taskbar_layout_event_watcher.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "trelmon/taskbar_discovery.h"

namespace trelmon {

// Only object create, destroy, show, hide and location-change events count; any other event from
// the hook is dropped.
bool is_layout_event(std::uint32_t event) {
  return event == layout_event::kObjectCreate || event == layout_event::kObjectDestroy ||
         event == layout_event::kObjectShow || event == layout_event::kObjectHide ||
         event == layout_event::kObjectLocationChange;
}

namespace detail {

// Debounce threads keep this state alive through shared_from_this, while the events thread holds
// only a weak_ptr and stops delivering once the watcher and every guard are gone.
struct WatcherState : std::enable_shared_from_this<WatcherState> {
  // A first_id of 0 starts the ids at 1, because 0 is never handed out.
  WatcherState(std::shared_ptr<TaskbarWindowSystem> w, std::shared_ptr<LayoutEventSource> e, std::shared_ptr<Clock> c,
               std::uint64_t first_id)
      : windows(std::move(w)),
        events(std::move(e)),
        clock(std::move(c)),
        next_listener_id(first_id == 0 ? 1 : first_id) {}

  const std::shared_ptr<TaskbarWindowSystem> windows;
  const std::shared_ptr<LayoutEventSource> events;
  const std::shared_ptr<Clock> clock;

  std::mutex mutex;  // guards the members up to the atomics
  std::map<std::uint64_t, std::shared_ptr<const LayoutListener>> listeners;
  // Never 0; take_listener_id skips it when the counter wraps.
  std::uint64_t next_listener_id;
  std::uint32_t events_thread_id = 0;  // 0: no events thread runs
  std::uint32_t target_process_id = 0;

  // Shared with the debounce threads, which read them without the lock.
  std::atomic<std::uint64_t> generation{0};
  // True while a debounce thread is waiting; only the event that flips it from false to true
  // starts a thread.
  std::atomic<bool> debounce_running{false};
  // Id of the latest counted event, which is the value the listeners receive.
  std::atomic<std::uint32_t> last_event_id{0};
};

namespace {

constexpr std::string_view kEventsThreadName = "trelmon-layout-events";
constexpr std::string_view kDebounceThreadName = "trelmon-layout-debounce";

// The events thread's first message: its run id or the hook's error.
struct FirstMessage {
  std::mutex mutex;
  std::condition_variable arrived;
  std::optional<meterlo::Result<std::uint32_t, TaskbarEmbedderError>> message;
  bool closed = false;  // the thread ended
};

// snapshot is the generation just after the event that started this thread, and every quiet period
// that saw a newer generation restarts the wait, so events that keep arriving within a period fold
// into one callback. A stopped clock (sleep_for false) ends the thread with no callback.
void layout_debounce_thread(const std::shared_ptr<WatcherState>& state, std::uint64_t snapshot) {
  // Wait until one whole quiet period passes without a counted event.
  for (;;) {
    if (!state->clock->sleep_for(kLayoutQuietPeriod)) return;
    const std::uint64_t generation = state->generation.load();
    if (generation == snapshot) break;
    snapshot = generation;
  }
  // Cleared before the callbacks, so an event arriving while they run starts a fresh debounce
  // thread instead of being lost.
  state->debounce_running.store(false);
  const std::uint32_t event = state->last_event_id.load();
  // Listeners are copied under the lock and called outside it, so a callback may register or
  // release guards without deadlock; the shared_ptr copies keep each callback alive through its
  // call.
  std::vector<std::shared_ptr<const LayoutListener>> listeners;
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    for (const auto& [id, listener] : state->listeners) listeners.push_back(listener);
  }
  for (const auto& listener : listeners) (*listener)(event);
}

// Counts one event of the hooked range (events thread).
void layout_win_event_proc(WatcherState& state, std::uint32_t event) {
  if (!is_layout_event(event)) return;
  std::lock_guard<std::mutex> lock(state.mutex);
  // With no listeners there is nobody to notify, so the event is neither counted nor allowed to
  // start a thread.
  if (state.listeners.empty()) return;
  state.last_event_id.store(event);
  // previous + 1 is the generation this event produced, which becomes the new thread's snapshot.
  const std::uint64_t previous = state.generation.fetch_add(1);
  if (state.debounce_running.exchange(true)) return;  // the waiting thread sees the new generation
  auto started = state.clock->start_thread(
      std::string(kDebounceThreadName),
      [self = state.shared_from_this(), snapshot = previous + 1] { layout_debounce_thread(self, snapshot); });
  // Without a thread nobody would clear the flag, and no later burst would
  // reach the listeners.
  if (!started) state.debounce_running.store(false);
}

// Runs on the events thread. ready hands the run's first result to the waiting registrant and
// ignores later ones, and events reach the watcher only while it is still alive. When run returns,
// closed wakes a registrant that is still waiting for a message that never came.
void layout_events_thread(const std::shared_ptr<LayoutEventSource>& events, std::uint32_t process_id,
                          const std::weak_ptr<WatcherState>& watcher, const std::shared_ptr<FirstMessage>& first) {
  events->run(
      process_id,
      [&first](meterlo::Result<std::uint32_t, TaskbarEmbedderError> message) {
        std::lock_guard<std::mutex> lock(first->mutex);
        if (!first->message) first->message = std::move(message);
        first->arrived.notify_all();
      },
      [&watcher](std::uint32_t event) {
        if (const auto state = watcher.lock()) layout_win_event_proc(*state, event);
      });
  std::lock_guard<std::mutex> lock(first->mutex);
  first->closed = true;
  first->arrived.notify_all();
}

// Hands out increasing ids; after the maximum the counter wraps to 1, so 0 never appears.
std::uint64_t take_listener_id(WatcherState& state) {
  const std::uint64_t id = state.next_listener_id;
  ++state.next_listener_id;
  if (state.next_listener_id == 0) state.next_listener_id = 1;
  return id;
}

// Runs with the watcher lock held.
meterlo::Result<std::uint64_t, TaskbarEmbedderError> register_layout_listener(
    WatcherState& state, const std::optional<std::string>& monitor_name,
    std::shared_ptr<const LayoutListener> listener) {
  const std::optional<WindowHandle> taskbar = find_taskbar_window(*state.windows, monitor_name);
  if (!taskbar) return meterlo::fail(TaskbarEmbedderError::taskbar_not_found());
  const std::uint32_t process_id = state.windows->process_id(*taskbar);
  if (process_id == 0) return meterlo::fail(TaskbarEmbedderError::win32_failed(operation::kGetWindowThreadProcessId));
  // The id is taken before the process check and the thread start, so a failed registration still
  // uses up one id.
  const std::uint64_t id = take_listener_id(state);

  // An events thread already runs, and a new listener can join only when its taskbar belongs to
  // the hooked process.
  if (state.events_thread_id != 0) {
    if (state.target_process_id != process_id) {
      return meterlo::fail(TaskbarEmbedderError::win32_failed(operation::kWatcherProcessMismatch));
    }
    state.listeners.emplace(id, std::move(listener));
    return id;
  }

  auto first = std::make_shared<FirstMessage>();
  auto started = state.clock->start_thread(
      std::string(kEventsThreadName), [events = state.events, process_id, watcher = state.weak_from_this(), first] {
        layout_events_thread(events, process_id, watcher, first);
      });
  if (!started) return meterlo::fail(TaskbarEmbedderError::win32_failed(operation::kWatcherThreadSpawn));

  // The events thread takes no lock before its first message, so this wait
  // under the watcher lock ends.
  std::unique_lock<std::mutex> lock(first->mutex);
  first->arrived.wait(lock, [&] { return first->message.has_value() || first->closed; });
  // The thread ended before run ever called ready.
  if (!first->message) return meterlo::fail(TaskbarEmbedderError::win32_failed(operation::kWatcherThreadReceive));
  // ready reported the hook's error, which is passed on; no state changes, so the next
  // registration starts a new attempt.
  if (!*first->message) return meterlo::fail(std::move(*first->message).error());
  state.events_thread_id = **first->message;
  state.target_process_id = process_id;
  state.listeners.emplace(id, std::move(listener));
  return id;
}

// Erasing an unknown id does nothing. When the last listener leaves, the generation bump and the
// flag reset leave any waiting debounce thread with nobody to call, and the events run is stopped
// by its run id.
void unregister_layout_listener(WatcherState& state, std::uint64_t id) {
  std::lock_guard<std::mutex> lock(state.mutex);
  state.listeners.erase(id);
  if (!state.listeners.empty()) return;
  // A waiting debounce thread sees the generation move and calls nobody.
  state.generation.fetch_add(1);
  state.debounce_running.store(false);
  const std::uint32_t thread_id = std::exchange(state.events_thread_id, 0);
  state.target_process_id = 0;
  if (thread_id != 0) state.events->stop(thread_id);
}

}  // namespace
}  // namespace detail

LayoutListenerGuard::LayoutListenerGuard(LayoutListenerGuard&& other) noexcept
    : state_(std::move(other.state_)), id_(other.id_), active_(std::exchange(other.active_, false)) {}

// Releases this guard's own listener before taking over other's, and a moved-from other no longer
// owns its listener.
LayoutListenerGuard& LayoutListenerGuard::operator=(LayoutListenerGuard&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
    id_ = other.id_;
    active_ = std::exchange(other.active_, false);
  }
  return *this;
}

// A moved-from or already released guard does nothing, so release can run more than once.
void LayoutListenerGuard::release() {
  if (!active_) return;
  detail::unregister_layout_listener(*state_, id_);
  active_ = false;
  state_.reset();
}

TaskbarLayoutEventWatcher::TaskbarLayoutEventWatcher(std::shared_ptr<TaskbarWindowSystem> windows,
                                                     std::shared_ptr<LayoutEventSource> events,
                                                     std::shared_ptr<Clock> clock, std::uint64_t first_listener_id)
    : state_(std::make_shared<detail::WatcherState>(std::move(windows), std::move(events), std::move(clock),
                                                    first_listener_id)) {}

meterlo::Result<LayoutListenerGuard, TaskbarEmbedderError> TaskbarLayoutEventWatcher::start_layout_watcher(
    const std::optional<std::string>& monitor_name, LayoutListener listener) {
  // The lock is held for the whole registration, so two concurrent starts cannot both launch an
  // events thread.
  std::lock_guard<std::mutex> lock(state_->mutex);
  auto id = detail::register_layout_listener(*state_, monitor_name,
                                             std::make_shared<const LayoutListener>(std::move(listener)));
  if (!id) return meterlo::fail(std::move(id).error());
  return LayoutListenerGuard(state_, *id);
}

std::size_t TaskbarLayoutEventWatcher::listener_count() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->listeners.size();
}

bool TaskbarLayoutEventWatcher::watching() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->events_thread_id != 0;
}

std::uint32_t TaskbarLayoutEventWatcher::target_process_id() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->target_process_id;
}

}  // namespace trelmon
