// Linux has no Windows taskbar: it answers as a Windows session without
// one would. No top-level window has a taskbar class, no handle names a
// window, and neither hook can be installed.
#include "trelmon/platform.h"

namespace trelmon {
namespace {

// Answers every query as empty or failing. Because of that, find_taskbar_window sees no candidate,
// and attach with a non-zero hosted window ends in taskbar_not_found.
class NoTaskbarWindowSystem final : public TaskbarWindowSystem {
 public:
  std::vector<WindowHandle> top_level_windows() override { return {}; }
  std::string class_name(WindowHandle) override { return {}; }
  // No handle is live, so ensure_taskbar_parent never keeps a remembered taskbar.
  bool is_window(WindowHandle) override { return false; }
  std::optional<std::string> monitor_device_name(WindowHandle) override { return std::nullopt; }
  WindowHandle parent(WindowHandle) override { return kNoWindow; }
  // Reparenting always reports failure, so detach after a successful attach could not happen here.
  bool set_parent(WindowHandle, WindowHandle) override { return false; }
  std::intptr_t style(WindowHandle) override { return 0; }
  std::intptr_t extended_style(WindowHandle) override { return 0; }
  void set_style(WindowHandle, std::intptr_t) override {}
  void set_extended_style(WindowHandle, std::intptr_t) override {}
  void refresh_frame(WindowHandle) override {}
  void set_window_pos(WindowHandle, std::int32_t, std::int32_t, std::int32_t, std::int32_t) override {}
  void show_window(WindowHandle, bool) override {}
  void set_window_region(WindowHandle, const std::optional<Rect>&) override {}
  // With no bounds, frame_correction gets nullopt and falls back to its default.
  std::optional<Rect> window_rect(WindowHandle) override { return std::nullopt; }
  std::optional<Rect> client_rect(WindowHandle) override { return std::nullopt; }
  std::optional<Point> client_to_screen(WindowHandle, Point) override { return std::nullopt; }
  WindowHandle find_child(WindowHandle, std::string_view) override { return kNoWindow; }
  std::uint32_t dpi(WindowHandle) override { return 0; }
  std::uint32_t process_id(WindowHandle) override { return 0; }
  std::optional<std::vector<AutomationElement>> automation_descendants(WindowHandle) override { return std::nullopt; }
};

class NoLayoutEvents final : public LayoutEventSource {
 public:
  // Calls ready once with a SetWinEventHook failure and returns at once. No run id is handed out
  // and no event is ever delivered.
  void run(std::uint32_t, const Ready& ready, const EventSink&) override {
    ready(meterlo::fail(TaskbarEmbedderError::win32_failed(operation::kSetWinEventHook)));
  }
  void stop(std::uint32_t) override {}
};

class NoClicks final : public ClickSource {
 public:
  void run(const Ready& ready, const ButtonSink&) override {
    // Fails the same way with a plain string error, so no button message ever reaches a listener.
    ready(meterlo::fail(std::string("SetWindowsHookExW failed")));
  }
  void stop(std::uint32_t) override {}
  // A default box; classify_release raises each side to at least 1 px.
  DoubleClickBox double_click_box() override { return {}; }
};

}  // namespace

// One Platform is built on the first call and shared by every caller. The function-local static
// makes that construction thread-safe.
const Platform& default_platform() {
  static const Platform platform{std::make_shared<NoTaskbarWindowSystem>(), std::make_shared<NoLayoutEvents>(),
                                 std::make_shared<NoClicks>()};
  return platform;
}

}  // namespace trelmon
