/*
 * Fills the shell command table with the window commands, each named "plugin:window|NAME", and
 * with the file dialog as "plugin:dialog|open". Each window command runs with call.target already
 * set and works on that ShellWindow's GTK window, its config or its size hints. It answers its
 * reply with JSON text ("null", "true" or "false", or a number) or with an error. The size
 * commands read width and height through window_size_argument and stop at the first argument that
 * fails.
 */
#include "windows_process/shell_commands.h"

#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <utility>

#include "meterlo/json_text.h"
#include "windows_process/file_dialog.h"
#include "windows_process/window_size.h"

namespace meterlo::shell {
namespace {

using Call = ShellCall<ShellWindow>;
using Table = ShellCommandTable<ShellWindow>;

const char* bool_text(bool value) {
  return value ? "true" : "false";
}

// The width and height arguments in logical pixels, rounded: each nullopt
// when absent or not a number; an error when either is a number outside
// 1..32767.
meterlo::Result<std::pair<std::optional<int>, std::optional<int>>, std::string> size_arguments(const Call& call) {
  // Width is checked before height, so when both fail, the width's error is the one returned.
  auto width = window_size_argument(call.args, "width");
  if (!width) return meterlo::fail(std::move(width).error());
  auto height = window_size_argument(call.args, "height");
  if (!height) return meterlo::fail(std::move(height).error());
  return std::make_pair(*width, *height);
}

// Before the window is realized it has no GdkWindow, so every state reads false.
bool window_state(const ShellWindow& window, GdkWindowState flag) {
  GdkWindow* gdk = gtk_widget_get_window(window.window);
  return gdk != nullptr && (gdk_window_get_state(gdk) & flag) != 0;
}

// Both sizes together set the limit, and a missing one clears it: set_min_size with only a width
// removes the minimum size rather than setting half of it. The hints are reapplied either way,
// then the call answers null.
void set_size_limit(Call& call, bool min) {
  ShellWindow& target = *call.target;
  const auto sizes = size_arguments(call);
  if (!sizes) return call.reply.error(sizes.error());
  const auto [width, height] = *sizes;
  const int flag = min ? GDK_HINT_MIN_SIZE : GDK_HINT_MAX_SIZE;
  if (width && height) {
    target.hint_flags |= flag;
    (min ? target.geometry.min_width : target.geometry.max_width) = *width;
    (min ? target.geometry.min_height : target.geometry.max_height) = *height;
  } else {
    target.hint_flags &= ~flag;
  }
  apply_size_hints(target);
  call.reply.ok("null");
}

void add_window_commands(Table& table) {
  // Window commands find their target before they run: call.target is set.
  const auto add = [&table](const char* name, Table::Handler handler) {
    // Every window command gets the prefix here; for example, "is_visible" becomes
    // "plugin:window|is_visible".
    table.add(std::string("plugin:window|") + name, std::move(handler));
  };
  const auto gtk_window = [](const Call& call) { return GTK_WINDOW(call.target->window); };

  add("scale_factor",
      [](Call& call) { call.reply.ok(meterlo::json::number_text(gtk_widget_get_scale_factor(call.target->window))); });
  add("is_visible", [](Call& call) { call.reply.ok(bool_text(gtk_widget_get_visible(call.target->window))); });
  add("is_focused", [gtk_window](Call& call) { call.reply.ok(bool_text(gtk_window_is_active(gtk_window(call)))); });
  // These answer from the window's config, not from the window manager's state.
  add("is_maximizable", [](Call& call) { call.reply.ok(bool_text(call.target->config->maximizable)); });
  add("is_minimizable", [](Call& call) { call.reply.ok(bool_text(call.target->config->minimizable)); });
  add("is_maximized",
      [](Call& call) { call.reply.ok(bool_text(window_state(*call.target, GDK_WINDOW_STATE_MAXIMIZED))); });
  add("is_minimized",
      [](Call& call) { call.reply.ok(bool_text(window_state(*call.target, GDK_WINDOW_STATE_ICONIFIED))); });
  // Nothing happens to a window that is not maximizable.
  add("maximize", [gtk_window](Call& call) {
    if (call.target->config->maximizable) gtk_window_maximize(gtk_window(call));
    call.reply.ok("null");
  });
  add("unmaximize", [gtk_window](Call& call) {
    if (call.target->config->maximizable) gtk_window_unmaximize(gtk_window(call));
    call.reply.ok("null");
  });
  add("set_size", [](Call& call) {
    const auto sizes = size_arguments(call);
    if (!sizes) return call.reply.error(sizes.error());
    const auto [width, height] = *sizes;
    // Unlike the size limits, a missing width or height is an error here, not a clear.
    if (!width || !height) return call.reply.error("set_size needs width and height");
    resize_window(*call.target, *width, *height);
    call.reply.ok("null");
  });
  add("set_min_size", [](Call& call) { set_size_limit(call, true); });
  add("set_max_size", [](Call& call) { set_size_limit(call, false); });
  add("minimize", [gtk_window](Call& call) {
    gtk_window_iconify(gtk_window(call));
    call.reply.ok("null");
  });
  add("close", [](Call& call) {
    // A close request only hides the main window.
    hide_shell_window(*call.target);
    call.reply.ok("null");
  });
  add("start_dragging", [gtk_window](Call& call) {
    GtkWidget* widget = call.target->window;
    // With a null screen argument, GDK gives the pointer's position in root coordinates, which
    // begin_move_drag takes along with button 1 and the current event's time.
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(widget)));
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(gtk_window(call), 1, x, y, gtk_get_current_event_time());
    call.reply.ok("null");
  });
}

}  // namespace

void add_shell_commands(Table& table) {
  add_window_commands(table);
  // The dialog command is added without the window prefix, and its handler comes from file_dialog.
  table.add("plugin:dialog|open", open_file_dialog);
}

}  // namespace meterlo::shell
