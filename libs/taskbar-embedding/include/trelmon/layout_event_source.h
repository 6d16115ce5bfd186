// The object events of the taskbar's process, from which the layout
// watcher learns that the taskbar may have changed. On Windows a WinEvent
// hook on a thread of its own; the tests use MemoryLayoutEventSource.
#pragma once

#include <cstdint>
#include <functional>

#include "meterlo/result.h"
#include "trelmon/taskbar_embedder_error.h"

namespace trelmon {

// The object events of the hooked range that count as layout changes
// (EVENT_OBJECT_CREATE, _DESTROY, _SHOW, _HIDE and _LOCATIONCHANGE).
namespace layout_event {
inline constexpr std::uint32_t kFirst = 0x8000;
inline constexpr std::uint32_t kObjectCreate = 0x8000;
inline constexpr std::uint32_t kObjectDestroy = 0x8001;
inline constexpr std::uint32_t kObjectShow = 0x8002;
inline constexpr std::uint32_t kObjectHide = 0x8003;
inline constexpr std::uint32_t kObjectLocationChange = 0x800B;
inline constexpr std::uint32_t kLast = 0x800B;
}  // namespace layout_event

// One of the five counted events.
bool is_layout_event(std::uint32_t event);

class LayoutEventSource {
 public:
  // The run's non-zero id (on Windows the events thread's id), or why the
  // hook could not be installed (Win32Failed "SetWinEventHook").
  using Ready = std::function<void(meterlo::Result<std::uint32_t, TaskbarEmbedderError>)>;
  using EventSink = std::function<void(std::uint32_t event)>;

  virtual ~LayoutEventSource() = default;

  // Runs on the events thread the watcher starts, until stop: hooks the
  // object events (kFirst to kLast) of every thread of `process_id`, except
  // those of this process, and calls `ready` once, before any event. When
  // hooked, hands every event of the range to `on_event` (event kinds are
  // not filtered here), then unhooks when stopped and returns. When the
  // hook fails, returns after reporting it. Returning without calling
  // `ready` counts as a thread that ended without reporting.
  virtual void run(std::uint32_t process_id, const Ready& ready, const EventSink& on_event) = 0;
  // Ends the run whose id `ready` gave. Any thread; unknown ids are ignored.
  virtual void stop(std::uint32_t run_id) = 0;
};

}  // namespace trelmon
