// The desktop shell: the program's two windows (shell_window.h), each a
// GTK window holding a WebKit view of the embedded web UI (web_context.h),
// the bridge between the pages and the command dispatcher (page_bridge.h)
// with the shell's own commands (shell_commands.h), and the shell services
// the commands use (monitors through GDK, window operations, events to the
// pages), implemented here.
//
// Threads: create, start and destroy on the GTK thread. The ShellServices
// operations may be called from any thread: they are carried out on the GTK
// thread and waited for.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "app/app_context.h"
#include "app/shell_services.h"
#include "desktop/linux_desktop.h"

typedef struct _GtkWidget GtkWidget;

namespace meterlo::commands {
class Dispatcher;
}

namespace meterlo::shell {

struct ShellOptions {
  // Persistent WebKit data (local storage and the like) lives here.
  std::filesystem::path web_data_dir;
  std::filesystem::path web_cache_dir;
};

class GtkShell final : public app::ShellServices {
 public:
  GtkShell(const app::AppContext& context, ShellOptions options);
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  // Creates both windows of the context, hidden, and loads their pages.
  // Calls from the pages go to `dispatcher`. GTK thread.
  void create_windows(commands::Dispatcher& dispatcher);
  // Called when the page asks the program to restart; an error text fails
  // the page's call (the program goes on). GTK thread.
  using RestartHandler = std::function<meterlo::Result<void, std::string>()>;
  void on_restart_requested(RestartHandler handler) { restart_handler_ = std::move(handler); }
  // Called once an update has replaced `program` (the program's file): it
  // starts that file in this process's place and returns only when that
  // failed; the error text fails the page's call. GTK thread.
  using UpdateHandler = std::function<meterlo::Result<void, std::string>(const std::filesystem::path& program)>;
  void on_update_installed(UpdateHandler handler) { update_handler_ = std::move(handler); }
  // Called with each event sent to the pages, after the pages got it, for
  // the program's own listeners. GTK thread (set and called).
  using EventListener = std::function<void(std::string_view event, const std::string& payload_json)>;
  void on_event(EventListener listener) { event_listener_ = std::move(listener); }

  // Tells the pages whether a tray host shows the tray icon: the bridge's
  // `trayHost` of pages that start from now on, and the event
  // "tray-host-changed" ({"present": BOOL}) to those running. GTK thread.
  void set_tray_host(bool present);

  bool is_window_visible(std::string_view label);
  // Whether the window has the keyboard focus now: asked of the X server,
  // not of GTK's record of the focus events it has read. Any thread.
  bool is_window_focused(std::string_view label);
  // Brings the window to the front and focuses it, in answer to a user's
  // request: with the time of the event being handled, else the time in
  // `startup_id` (a launch's start-up notification id, whose feedback this
  // ends), else the X server's time now. Any thread.
  meterlo::Result<void, std::string> present_window(std::string_view label, const std::string& startup_id);
  // At start-up: an autostart entry an earlier version wrote for this
  // program gets the TryExec line it lacks (XdgAutoStart::add_missing_try_exec),
  // so the entry is skipped once the program is removed. Logs a change or a
  // failure. Any thread.
  void update_earlier_auto_start_entry();

  // ShellServices
  meterlo::Result<std::vector<app::ShellMonitor>, std::string> monitors() override;
  meterlo::Result<std::optional<app::ShellMonitor>, std::string> primary_monitor() override;
  // GDK's monitors are the desktop's own.
  bool knows_monitors() override { return true; }
  meterlo::Result<void, std::string> emit(std::string_view event, std::string_view payload_json) override;
  meterlo::Result<void, std::string> open(std::string_view path_or_url) override;
  meterlo::Result<bool, std::string> is_auto_start_enabled() override;
  meterlo::Result<void, std::string> set_auto_start(bool enabled) override;
  meterlo::Result<app::SystemColorMode, std::string> system_color_mode() override;
  std::filesystem::path home_dir() override;
  bool has_window(std::string_view label) override;
  meterlo::Result<void, std::string> show_window(std::string_view label) override;
  meterlo::Result<void, std::string> hide_window(std::string_view label) override;
  meterlo::Result<bool, std::string> is_window_minimized(std::string_view label) override;
  meterlo::Result<void, std::string> unminimize_window(std::string_view label) override;
  meterlo::Result<void, std::string> focus_window(std::string_view label) override;
  meterlo::Result<void, std::string> set_window_position(std::string_view label, double x, double y) override;
  meterlo::Result<void, std::string> set_window_size(std::string_view label, double width, double height) override;
  meterlo::Result<void, std::string> set_window_always_on_top(std::string_view label, bool value) override;
  meterlo::Result<app::PhysicalSize, std::string> window_outer_size(std::string_view label) override;

 private:
  struct Impl;

  std::unique_ptr<Impl> impl_;
  RestartHandler restart_handler_;
  EventListener event_listener_;
  UpdateHandler update_handler_;
  desktop::XdgAutoStart auto_start_;
};

}  // namespace meterlo::shell
