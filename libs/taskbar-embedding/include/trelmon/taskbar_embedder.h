// Hosts one top-level window inside the taskbar of one monitor: makes it a
// borderless child of the taskbar window, places it at the right end of the
// task-button area (directly left of the notification area), clips it to
// its client area, tells whether it fits beside the task buttons, and on
// detach gives it back with its former parent and styles.
//
// The embedder owns neither window. It has no lock: its caller serialises
// every call on one embedder (any thread).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "meterlo/result.h"
#include "trelmon/taskbar_embedder_error.h"
#include "trelmon/taskbar_layout.h"
#include "trelmon/taskbar_window_system.h"

namespace trelmon {

class TaskbarEmbedder {
 public:
  // `monitor_name`: the display device name of the monitor whose taskbar is
  // wanted; nullopt: any taskbar, the primary one preferred. `width`: the
  // hosted window's width in logical pixels (units of 96 DPI).
  TaskbarEmbedder(std::shared_ptr<TaskbarWindowSystem> windows, std::optional<std::string> monitor_name, double width,
                  WindowHandle hosted_window);
  // Detaches (its error ignored), so that no window is left inside the
  // taskbar when its embedder goes away.
  ~TaskbarEmbedder();
  TaskbarEmbedder(const TaskbarEmbedder&) = delete;
  TaskbarEmbedder& operator=(const TaskbarEmbedder&) = delete;

  // Re-parents the hosted window into the taskbar, makes it a child window
  // and lays it out. Nothing when already attached. A missing taskbar or a
  // failed re-parenting leaves the window untouched; an error of the first
  // layout leaves it attached (detach undoes it).
  meterlo::Result<void, TaskbarEmbedderError> attach();
  // Makes sure the parent is still a taskbar on the wanted monitor (finding
  // a re-created one), re-applies the child styles, computes the layout and,
  // when it fits, shows the window with its client area exactly on the
  // layout rectangle. When it does not fit the window is left as it was.
  meterlo::Result<TaskbarLayout, TaskbarEmbedderError> refresh_layout();
  // Gives the window back: no clip, hidden, the saved styles and parent.
  // Nothing when not attached. A failed re-parenting keeps the embedder
  // attached, so that a later detach tries again.
  meterlo::Result<void, TaskbarEmbedderError> detach();

  bool attached() const { return attached_; }
  WindowHandle hosted_window() const { return hosted_window_; }
  // The taskbar that is the current parent; kNoWindow when none is known.
  WindowHandle taskbar_window() const { return taskbar_window_; }

 private:
  meterlo::Result<void, TaskbarEmbedderError> ensure_taskbar_parent();
  void apply_child_styles();
  void place(const TaskbarLayout& layout);

  std::shared_ptr<TaskbarWindowSystem> windows_;
  std::optional<std::string> monitor_name_;
  double width_;
  WindowHandle hosted_window_;
  WindowHandle taskbar_window_ = kNoWindow;
  WindowHandle saved_parent_ = kNoWindow;
  std::intptr_t saved_style_ = 0;
  std::intptr_t saved_extended_style_ = 0;
  bool attached_ = false;
};

}  // namespace trelmon
