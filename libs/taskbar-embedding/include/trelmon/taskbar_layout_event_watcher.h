// Tells interested parties that the taskbar's layout may have changed, so
// that an embedded window can be laid out again. It watches the object
// events of the taskbar's process on an events thread of its own
// ("trelmon-layout-events", one while any listener is registered) and, once
// a burst of them has been quiet for 220 ms, calls every listener on a
// debounce thread ("trelmon-layout-debounce", one per burst) with the id of
// the burst's last event. A single event reaches the listeners 220 ms
// later; a burst, once, 220 to 440 ms after its last event.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "meterlo/result.h"
#include "trelmon/clock.h"
#include "trelmon/layout_event_source.h"
#include "trelmon/taskbar_embedder_error.h"
#include "trelmon/taskbar_window_system.h"

namespace trelmon {

inline constexpr std::chrono::milliseconds kLayoutQuietPeriod{220};

// Called on a debounce thread, outside every lock of the watcher, so it may
// take its own locks and register or unregister listeners. Listeners are
// called in no fixed order.
using LayoutListener = std::function<void(std::uint32_t event)>;

namespace detail {
struct WatcherState;
}

// Keeps one listener registered; dropping (or release) unregisters it. The
// last listener's removal ends the events thread.
class LayoutListenerGuard {
 public:
  LayoutListenerGuard() = default;
  ~LayoutListenerGuard() { release(); }
  LayoutListenerGuard(LayoutListenerGuard&& other) noexcept;
  LayoutListenerGuard& operator=(LayoutListenerGuard&& other) noexcept;
  LayoutListenerGuard(const LayoutListenerGuard&) = delete;
  LayoutListenerGuard& operator=(const LayoutListenerGuard&) = delete;

  std::uint64_t id() const { return id_; }
  bool active() const { return active_; }
  // Unregisters the listener now; nothing when inactive.
  void release();

 private:
  friend class TaskbarLayoutEventWatcher;
  LayoutListenerGuard(std::shared_ptr<detail::WatcherState> state, std::uint64_t id)
      : state_(std::move(state)), id_(id), active_(true) {}

  std::shared_ptr<detail::WatcherState> state_;
  std::uint64_t id_ = 0;
  bool active_ = false;
};

// The watcher state behind one lock. The program keeps one per process (the
// taskbar widget host's); tests make their own. Any thread.
class TaskbarLayoutEventWatcher {
 public:
  // Listener ids start at `first_listener_id` (tests start near the end of
  // the range to see the wrap); 0 is never handed out.
  TaskbarLayoutEventWatcher(std::shared_ptr<TaskbarWindowSystem> windows, std::shared_ptr<LayoutEventSource> events,
                            std::shared_ptr<Clock> clock, std::uint64_t first_listener_id = 1);
  TaskbarLayoutEventWatcher(const TaskbarLayoutEventWatcher&) = delete;
  TaskbarLayoutEventWatcher& operator=(const TaskbarLayoutEventWatcher&) = delete;

  // Registers `listener` for the taskbar of the monitor whose display device
  // name is `monitor_name` (nullopt: the primary taskbar preferred), starting
  // the events thread when none runs and waiting until it has hooked the
  // taskbar's process. Errors: TaskbarNotFound; Win32Failed with
  // "GetWindowThreadProcessId", "SetWinEventHook", "TaskbarLayoutEventWatcher
  // target process mismatch" (the events thread watches another process),
  // "... thread spawn" or "... thread receive". A failed registration keeps
  // nothing but consumes its listener id: ids are never handed out twice.
  meterlo::Result<LayoutListenerGuard, TaskbarEmbedderError> start_layout_watcher(
      const std::optional<std::string>& monitor_name, LayoutListener listener);

  std::size_t listener_count() const;
  // An events thread runs; the process it watches (0 when none).
  bool watching() const;
  std::uint32_t target_process_id() const;

 private:
  std::shared_ptr<detail::WatcherState> state_;
};

}  // namespace trelmon
