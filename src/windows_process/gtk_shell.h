// The windows process's shell: the program's two windows (shell_window.h),
// each a GTK window holding a WebKit view of the embedded web UI
// (web_context.h), the bridge that hands the pages' calls to the resident
// (page_bridge.h), and the window operations the resident asks for: those
// of the commands' shell services and the pages' window commands
// (shell_commands.h), which the resident has checked.
//
// Threads: GTK thread only, except that answers may come from any thread
// (BridgeReply, connection::Reply).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_context.h"
#include "connection/messages.h"
#include "connection/reply.h"
#include "meterlo/result.h"
#include "windows_process/page_bridge.h"

namespace meterlo::shell {

struct ShellOptions {
  // Persistent WebKit data (local storage and the like) lives here.
  std::filesystem::path web_data_dir;
  std::filesystem::path web_cache_dir;
};

class GtkShell final {
 public:
  GtkShell(const app::AppContext& context, ShellOptions options);
  ~GtkShell();
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  // Creates both windows of the context, hidden, and loads their pages.
  // Calls from the pages go to `calls`.
  void create_windows(PageBridge::CallSink calls);
  // Tells the pages whether a tray host shows the tray icon: the bridge's
  // `trayHost` of pages that start from now on, and the event
  // "tray-host-changed" ({"present": BOOL}) to those running.
  void set_tray_host(bool present);
  // Sends a named event with a JSON payload to every page.
  void emit(std::string_view event, std::string_view payload_json);

  // Called after a window was shown, hidden or closed.
  void on_windows_changed(std::function<void(const std::string& label, bool shown)> listener);
  std::vector<std::string> shown_windows();
  // Where a window that keeps its place stood when it was last hidden, with
  // its size then (window_place.h's JSON); nullopt before its first hide.
  std::optional<std::string> kept_place(std::string_view label);
  // Gives a hidden window the place it is shown at next (from an earlier
  // windows process); unreadable text is ignored.
  void keep_place(std::string_view label, std::string_view place_json);

  // An operation the resident asks for on one of the windows: a page's
  // window command (plugin:window|..., plugin:dialog|open, with the calling
  // page's window as `call.label`) or one of the shell services' window
  // operations ("show_window", "set_window_size", ... with the window as
  // `call.label`). Answered through `reply`, now or later.
  void window_call(const connection::WindowCall& call, connection::Reply reply);
  // What the resident asks of the main window: show, present, toggle (the
  // tray's click) or hide. The floating widget is the resident's own window.
  void window_request(const connection::WindowRequest& request);

  bool is_window_visible(std::string_view label);
  // Whether the window has the keyboard focus now: asked of the X server,
  // not of GTK's record of the focus events it has read.
  bool is_window_focused(std::string_view label);
  // Brings the window to the front and focuses it, in answer to a user's
  // request: with the time of the event being handled, else the time in
  // `startup_id` (a launch's start-up notification id, whose feedback this
  // ends), else the X server's time now.
  meterlo::Result<void, std::string> present_window(std::string_view label, const std::string& startup_id);

  bool has_window(std::string_view label);
  // Shows the window; the main window maps once its page is ready (at once
  // when it is), see main_window_show.h. So does present_window.
  meterlo::Result<void, std::string> show_window(std::string_view label);
  meterlo::Result<void, std::string> hide_window(std::string_view label);
  meterlo::Result<bool, std::string> is_window_minimized(std::string_view label);
  meterlo::Result<void, std::string> unminimize_window(std::string_view label);
  meterlo::Result<void, std::string> set_window_position(std::string_view label, double x, double y);
  meterlo::Result<void, std::string> set_window_size(std::string_view label, double width, double height);
  meterlo::Result<void, std::string> set_window_always_on_top(std::string_view label, bool value);
  // Physical pixels.
  meterlo::Result<std::pair<std::uint32_t, std::uint32_t>, std::string> window_outer_size(std::string_view label);

 private:
  struct Impl;

  std::unique_ptr<Impl> impl_;
};

}  // namespace meterlo::shell
