// LayoutEventSource and ClickSource on Windows hooks.
#pragma once

#include "trelmon/click_source.h"
#include "trelmon/layout_event_source.h"

namespace trelmon::detail {

// SetWinEventHook (EVENT_OBJECT_CREATE to EVENT_OBJECT_LOCATIONCHANGE,
// out of context, this process skipped); the run id is the thread's id.
class WinEventLayoutSource final : public LayoutEventSource {
 public:
  void run(std::uint32_t process_id, const Ready& ready, const EventSink& on_event) override;
  void stop(std::uint32_t run_id) override;
};

// SetWindowsHookExW (WH_MOUSE_LL); the run id is the thread's id.
class LowLevelMouseClickSource final : public ClickSource {
 public:
  void run(const Ready& ready, const ButtonSink& on_button) override;
  void stop(std::uint32_t run_id) override;
  DoubleClickBox double_click_box() override;
};

}  // namespace trelmon::detail
