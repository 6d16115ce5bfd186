/*
 * Moves a hosted top-level window into the taskbar as a child and keeps it placed there. attach
 * finds the taskbar, records the window's parent and styles, reparents it, strips its frame styles
 * and lays it out. refresh_layout checks again that the remembered taskbar is still the right live
 * one, reapplies the child styles and repositions the window. detach restores what attach
 * recorded. attached_ and taskbar_window_ are the shared state, and refresh_layout fails until
 * attach has got past reparenting.
 */
#include "trelmon/taskbar_embedder.h"

#include <utility>

#include "trelmon/frame_correction.h"
#include "trelmon/taskbar_discovery.h"
#include "trelmon/window_styles.h"

namespace trelmon {

TaskbarEmbedder::TaskbarEmbedder(std::shared_ptr<TaskbarWindowSystem> windows, std::optional<std::string> monitor_name,
                                 double width, WindowHandle hosted_window)
    : windows_(std::move(windows)),
      monitor_name_(std::move(monitor_name)),
      width_(width),
      hosted_window_(hosted_window) {}

// Best-effort restore; an error from detach is discarded.
TaskbarEmbedder::~TaskbarEmbedder() {
  (void)detach();
}

meterlo::Result<void, TaskbarEmbedderError> TaskbarEmbedder::attach() {
  // A second attach does nothing, so the saved_* fields keep the state from before the first one.
  if (attached_) return {};
  if (hosted_window_ == kNoWindow) return meterlo::fail(TaskbarEmbedderError::invalid_hosted_window());
  const std::optional<WindowHandle> taskbar = find_taskbar_window(*windows_, monitor_name_);
  if (!taskbar) return meterlo::fail(TaskbarEmbedderError::taskbar_not_found());

  // Recorded before anything changes, so that detach can put them back.
  saved_parent_ = windows_->parent(hosted_window_);
  saved_style_ = windows_->style(hosted_window_);
  saved_extended_style_ = windows_->extended_style(hosted_window_);
  if (!windows_->set_parent(hosted_window_, *taskbar)) {
    return meterlo::fail(TaskbarEmbedderError::win32_failed(operation::kSetParent));
  }
  taskbar_window_ = *taskbar;
  apply_child_styles();
  // Set before the layout, because refresh_layout refuses to run unless attached. If the layout
  // fails, attach reports the error but stays attached, so detach or the destructor still restores
  // the window.
  attached_ = true;

  auto layout = refresh_layout();
  if (!layout) return meterlo::fail(std::move(layout).error());
  return {};
}

meterlo::Result<void, TaskbarEmbedderError> TaskbarEmbedder::ensure_taskbar_parent() {
  // The remembered taskbar is kept only while it is live, still has a taskbar class and readable
  // bounds, and, when a monitor was asked for, is on that monitor.
  if (taskbar_window_ != kNoWindow && windows_->is_window(taskbar_window_) &&
      is_taskbar_class(windows_->class_name(taskbar_window_)) && windows_->window_rect(taskbar_window_) &&
      (!monitor_name_ || taskbar_on_monitor(*windows_, taskbar_window_, *monitor_name_))) {
    return {};
  }
  // The shell re-created its taskbar (or it moved monitors): find it again.
  const std::optional<WindowHandle> taskbar = find_taskbar_window(*windows_, monitor_name_);
  if (!taskbar) return meterlo::fail(TaskbarEmbedderError::taskbar_not_found());
  // Only the parent changes here; refresh_layout reapplies the styles right after.
  if (!windows_->set_parent(hosted_window_, *taskbar)) {
    return meterlo::fail(TaskbarEmbedderError::win32_failed(operation::kSetParent));
  }
  taskbar_window_ = *taskbar;
  return {};
}

void TaskbarEmbedder::apply_child_styles() {
  // Built from the current styles, and both masks are idempotent. Once applied, later calls find
  // nothing different and write nothing.
  set_window_styles(*windows_, hosted_window_, child_style(windows_->style(hosted_window_)),
                    child_extended_style(windows_->extended_style(hosted_window_)));
}

meterlo::Result<TaskbarLayout, TaskbarEmbedderError> TaskbarEmbedder::refresh_layout() {
  if (!attached_) return meterlo::fail(TaskbarEmbedderError::win32_failed(operation::kRefreshBeforeAttach));
  if (auto parent = ensure_taskbar_parent(); !parent) return meterlo::fail(std::move(parent).error());
  apply_child_styles();

  auto layout = compute_taskbar_layout(*windows_, width_, taskbar_window_, hosted_window_);
  if (!layout && layout.error().kind() == TaskbarEmbedderError::Kind::BoundsUnavailable) {
    // The taskbar vanished between the check and the layout: once more
    // with a freshly found one.
    taskbar_window_ = kNoWindow;
    if (auto parent = ensure_taskbar_parent(); !parent) return meterlo::fail(std::move(parent).error());
    // Only one retry; a second failure is returned as it is.
    layout = compute_taskbar_layout(*windows_, width_, taskbar_window_, hosted_window_);
  }
  if (!layout) return layout;
  // A window that does not fit stays where it was; the caller hides it.
  if (layout->fits) place(*layout);
  return layout;
}

void TaskbarEmbedder::place(const TaskbarLayout& layout) {
  // Example with the test widget (dx 8, dy 31, extra 16 x 39): a layout at (10,2) sized 100x40
  // gives set_window_pos 2, -29, 116, 79 and the region {8,31,108,71}.
  const FrameCorrection frame =
      frame_correction(windows_->window_rect(hosted_window_), windows_->client_rect(hosted_window_),
                       windows_->client_to_screen(hosted_window_, Point{0, 0}));
  windows_->show_window(hosted_window_, true);
  windows_->set_window_pos(hosted_window_, layout.x - frame.dx, layout.y - frame.dy, layout.width + frame.extra_width,
                           layout.height + frame.extra_height);
  // Only the client area shows; the frame stays clipped away.
  windows_->set_window_region(hosted_window_,
                              Rect{frame.dx, frame.dy, frame.dx + layout.width, frame.dy + layout.height});
}

meterlo::Result<void, TaskbarEmbedderError> TaskbarEmbedder::detach() {
  if (!attached_) return {};
  // Undoes place and attach in turn: the region is cleared, the window is hidden, the saved styles
  // return, and then the saved parent.
  windows_->set_window_region(hosted_window_, std::nullopt);
  windows_->show_window(hosted_window_, false);
  set_window_styles(*windows_, hosted_window_, saved_style_, saved_extended_style_);
  // On failure attached_ stays true, so a later detach repeats the whole restore.
  if (!windows_->set_parent(hosted_window_, saved_parent_)) {
    return meterlo::fail(TaskbarEmbedderError::win32_failed(operation::kSetParent));
  }
  attached_ = false;
  taskbar_window_ = kNoWindow;
  return {};
}

}  // namespace trelmon
