// The taskbar widget: in the display mode "taskbar" the widget window sits
// inside the Windows taskbar, beside the task buttons, instead of floating.
// The host owns the TaskbarEmbedder of the widget window and its layout
// listener, shows or hides the embedded widget by whether it fits and tells
// the page so ("taskbar-widget-visibility" {visible}), and turns clicks on
// it into "widget-open-main-window" (left double click) and
// "widget-context-toggle" (right click) through a desktop-wide mouse hook,
// which swallows every button press and release inside the widget. Every
// event goes to all windows through ShellServices::emit.
//
// Threads: attach and detach run on command tasks; layout changes arrive
// on the watcher's debounce thread; a "meterlo-taskbar-widget-fade-hide"
// thread hides the window 180 ms after each change to hidden; the mouse
// hook runs on "meterlo-taskbar-widget-mouse-hook". Two locks, host and hook
// state; the host lock may be held while the hook-state or the watcher's
// lock is taken, never the other way round.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/shell_services.h"
#include "meterlo/result.h"
#include "trelmon/click_classifier.h"
#include "trelmon/geometry.h"
#include "trelmon/taskbar_layout.h"
#include "widget/taskbar_widget_platform.h"

namespace meterlo::widget {

inline constexpr std::string_view kTaskbarVisibilityEvent = "taskbar-widget-visibility";
inline constexpr std::string_view kOpenMainWindowEvent = "widget-open-main-window";
inline constexpr std::string_view kContextToggleEvent = "widget-context-toggle";
// Time the page has to fade its content out before the window goes.
inline constexpr std::chrono::milliseconds kFadeHideDelay{180};
// The click rules of the embedded widget (trelmon's click classifier).
inline constexpr std::chrono::milliseconds kDoubleClickTime = trelmon::kDoubleClickTime;
inline constexpr std::chrono::milliseconds kRightClickRepeat = trelmon::kRightClickRepeat;

// What an embedding was made for: the width the page sent (logical pixels)
// and the display device name of the monitor. Equal when the widths are
// equal as numbers and the names both absent or equal byte for byte.
struct TaskbarAttachParams {
  double width = 0;
  std::optional<std::string> monitor_name;
};
bool operator==(const TaskbarAttachParams& a, const TaskbarAttachParams& b);

// The answer of attach_taskbar_widget: the layout, in physical pixels
// relative to the taskbar window; is_valid tells whether the widget fits
// beside the task buttons and is therefore shown.
struct TaskbarPlacement {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  double scale_factor = 1.0;
  bool is_valid = false;

  friend bool operator==(const TaskbarPlacement&, const TaskbarPlacement&) = default;
};
TaskbarPlacement placement_of(const trelmon::TaskbarLayout& layout);
// The answer of an attach overtaken by a later attach or a detach.
inline TaskbarPlacement superseded_placement() {
  return {};
}
// {"x":..,"y":..,"width":..,"height":..,"scaleFactor":..,"isValid":..}
std::string taskbar_placement_json(const TaskbarPlacement& placement);

class TaskbarWidgetHost {
 public:
  explicit TaskbarWidgetHost(TaskbarWidgetPlatform platform);
  // Stops the mouse hook and gives an embedded widget window back.
  ~TaskbarWidgetHost();
  TaskbarWidgetHost(const TaskbarWidgetHost&) = delete;
  TaskbarWidgetHost& operator=(const TaskbarWidgetHost&) = delete;

  // Embeds the window "widget" into the taskbar of the monitor `monitor_id`
  // names (absent or unlisted: the primary one), `width` logical pixels
  // wide, or refreshes the embedding when the width and monitor are
  // unchanged. Checks the window, its handle and the monitor, then that a
  // taskbar exists, before any window request. An attach overtaken by a
  // later attach or a detach answers superseded_placement() and leaves the
  // embedding alone. Errors are texts for the page. `shell` must outlive
  // the embedding (events are sent through it). Any thread but the GTK one.
  meterlo::Result<TaskbarPlacement, std::string> attach(app::ShellServices& shell, double width,
                                                        const std::optional<std::string>& monitor_id);
  // Stops the mouse hook, gives the window back to the desktop and hides it.
  // Overtakes every attach still running. Any thread but the GTK one.
  meterlo::Result<void, std::string> detach(app::ShellServices& shell);

  // What tests look at.
  struct Status {
    bool hosted = false;
    std::optional<TaskbarAttachParams> params;
    std::optional<bool> visible;  // nullopt: undecided
    std::uint64_t generation = 0;
    bool listening = false;  // the layout listener is registered
    bool hooked = false;     // the mouse hook runs
    std::optional<trelmon::Rect> hit_rect;
  };
  Status status() const;

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

// The program's one host, on this system's platform.
namespace taskbar_widget_host {

TaskbarWidgetHost& process_host();
// The bodies of the commands attach_taskbar_widget and
// detach_taskbar_widget.
meterlo::Result<TaskbarPlacement, std::string> attach(app::ShellServices& shell, double width,
                                                      const std::optional<std::string>& monitor_id);
meterlo::Result<void, std::string> detach(app::ShellServices& shell);

}  // namespace taskbar_widget_host
}  // namespace meterlo::widget
