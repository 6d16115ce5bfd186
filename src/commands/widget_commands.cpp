/*
 * Commands the pages call to drive the widget and main windows through the shell services. Each
 * one parses its arguments, checks that the target window exists, then runs its window steps in
 * order and stops at the first failure, answering that error text, else null or a JSON object.
 * Monitor queries and taskbar attaching are handed to the widget module, and its results are
 * written out as JSON here.
 */
#include "commands/widget_commands.h"

#include <string>
#include <string_view>

#include "meterlo/json_writer.h"
#include "widget/monitor.h"
#include "widget/taskbar_widget_host.h"

namespace meterlo::commands {
namespace {

// These are the labels the shell knows the windows by. A wrong label makes every widget command
// fail as not found, and makes show_main_window quietly do nothing.
constexpr std::string_view kMainWindow = "main";
constexpr std::string_view kWidgetWindow = "widget";

// Turns a failed window operation into the command's error text.
CommandResult failed(const meterlo::Result<void, std::string>& step) {
  // Takes only a failed step, since it reads the step's error.
  return meterlo::fail(step.error());
}

// Run before each widget operation, so a missing widget window fails with this fixed text before
// any shell step runs.
meterlo::Result<void, std::string> find_widget_window(app::ShellServices& shell) {
  if (!shell.has_window(kWidgetWindow)) return meterlo::fail(std::string("Widget window not found"));
  return {};
}

CommandResult hide_widget(CommandContext& context, const Args&) {
  if (auto found = find_widget_window(context.shell); !found) return failed(found);
  if (auto hidden = context.shell.hide_window(kWidgetWindow); !hidden) return failed(hidden);
  return null_answer();
}

CommandResult show_widget(CommandContext& context, const Args& args) {
  // Both coordinates are read before the window lookup, so a bad argument fails even when the
  // window is missing.
  auto x = args.number("x");
  if (!x) return meterlo::fail(x.error());
  auto y = args.number("y");
  if (!y) return meterlo::fail(y.error());
  app::ShellServices& shell = context.shell;
  if (auto found = find_widget_window(shell); !found) return failed(found);
  // The order is position, then always-on-top, then show, so the window appears already in place
  // and on top. A failing step leaves the earlier ones done.
  if (auto moved = shell.set_window_position(kWidgetWindow, *x, *y); !moved) return failed(moved);
  if (auto on_top = shell.set_window_always_on_top(kWidgetWindow, true); !on_top) return failed(on_top);
  if (auto shown = shell.show_window(kWidgetWindow); !shown) return failed(shown);
  return null_answer();
}

CommandResult get_widget_size(CommandContext& context, const Args&) {
  if (auto found = find_widget_window(context.shell); !found) return failed(found);
  auto size = context.shell.window_outer_size(kWidgetWindow);
  if (!size) return meterlo::fail(size.error());
  std::string out;
  {
    // The inner block ends the writer before out is returned. Width and height go out as JSON
    // numbers under those keys.
    meterlo::json::ObjectWriter object(out);
    object.number("width", static_cast<double>(size->width));
    object.number("height", static_cast<double>(size->height));
  }
  return out;
}

CommandResult set_widget_size(CommandContext& context, const Args& args) {
  auto width = args.number("width");
  if (!width) return meterlo::fail(width.error());
  auto height = args.number("height");
  if (!height) return meterlo::fail(height.error());
  if (auto found = find_widget_window(context.shell); !found) return failed(found);
  if (auto sized = context.shell.set_window_size(kWidgetWindow, *width, *height); !sized) return failed(sized);
  return null_answer();
}

CommandResult set_widget_always_on_top(CommandContext& context, const Args& args) {
  auto value = args.boolean("value");
  if (!value) return meterlo::fail(value.error());
  if (auto found = find_widget_window(context.shell); !found) return failed(found);
  if (auto set = context.shell.set_window_always_on_top(kWidgetWindow, *value); !set) return failed(set);
  return null_answer();
}

CommandResult get_available_monitors(CommandContext& context, const Args&) {
  auto monitors = widget::available_monitor_infos(context.shell);
  if (!monitors) return meterlo::fail(monitors.error());
  return widget::monitor_infos_json(*monitors);
}

CommandResult get_primary_monitor(CommandContext& context, const Args&) {
  auto monitor = widget::primary_monitor_info(context.shell);
  if (!monitor) return meterlo::fail(monitor.error());
  return widget::monitor_info_json(*monitor);
}

CommandResult get_widget_monitor(CommandContext& context, const Args& args) {
  auto monitor_id = args.optional_text("monitorId");
  if (!monitor_id) return meterlo::fail(monitor_id.error());
  // monitorId may be absent, and find_widget_monitor gets the empty optional and picks the monitor
  // itself.
  auto monitor = widget::find_widget_monitor(context.shell, *monitor_id);
  if (!monitor) return meterlo::fail(monitor.error());
  return widget::monitor_info_json(*monitor);
}

CommandResult show_main_window(CommandContext& context, const Args&) {
  app::ShellServices& shell = context.shell;
  // A missing main window is not an error here: the command does nothing and answers null.
  if (!shell.has_window(kMainWindow)) return null_answer();
  // A failed question counts as "not minimized": showing still helps.
  auto minimized = shell.is_window_minimized(kMainWindow);
  // The restore runs only if the query succeeded and reported minimized; an error result skips it.
  if (minimized && *minimized) {
    if (auto restored = shell.unminimize_window(kMainWindow); !restored) return failed(restored);
  }
  // Restore and show come before focus, so the window being focused is visible.
  if (auto shown = shell.show_window(kMainWindow); !shown) return failed(shown);
  if (auto focused = shell.focus_window(kMainWindow); !focused) return failed(focused);
  return null_answer();
}

CommandResult emit_refresh_state(CommandContext& context, const Args& args) {
  auto refreshing = args.boolean("isRefreshing");
  if (!refreshing) return meterlo::fail(refreshing.error());
  std::string payload;
  {
    meterlo::json::ObjectWriter object(payload);
    object.boolean("isRefreshing", *refreshing);
  }
  // The payload is {"isRefreshing":true} or false. Unlike the update-state event, a failed emit
  // here becomes the command's error.
  if (auto emitted = context.shell.emit("refresh-state", payload); !emitted) return failed(emitted);
  return null_answer();
}

CommandResult attach_taskbar_widget(CommandContext& context, const Args& args) {
  auto width = args.number("width");
  if (!width) return meterlo::fail(width.error());
  auto monitor_id = args.optional_text("monitorId");
  if (!monitor_id) return meterlo::fail(monitor_id.error());
  // monitorId is optional, as in get_widget_monitor, and the host's placement becomes the JSON
  // answer.
  auto placement = widget::taskbar_widget_host::attach(context.shell, *width, *monitor_id);
  if (!placement) return meterlo::fail(std::move(placement).error());
  return widget::taskbar_placement_json(*placement);
}

CommandResult detach_taskbar_widget(CommandContext& context, const Args&) {
  if (auto detached = widget::taskbar_widget_host::detach(context.shell); !detached) return failed(detached);
  return null_answer();
}

}  // namespace

void register_widget_commands(Dispatcher& d) {
  // Every widget command runs in task mode, unlike the sync update-state commands.
  d.add("hide_widget", RunMode::task, hide_widget);
  d.add("show_widget", RunMode::task, show_widget);
  d.add("get_widget_size", RunMode::task, get_widget_size);
  d.add("set_widget_size", RunMode::task, set_widget_size);
  d.add("set_widget_always_on_top", RunMode::task, set_widget_always_on_top);
  d.add("get_available_monitors", RunMode::task, get_available_monitors);
  d.add("get_primary_monitor", RunMode::task, get_primary_monitor);
  d.add("get_widget_monitor", RunMode::task, get_widget_monitor);
  d.add("show_main_window", RunMode::task, show_main_window);
  d.add("emit_refresh_state", RunMode::task, emit_refresh_state);
  d.add("attach_taskbar_widget", RunMode::task, attach_taskbar_widget);
  d.add("detach_taskbar_widget", RunMode::task, detach_taskbar_widget);
}

}  // namespace meterlo::commands
