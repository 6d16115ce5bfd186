// The shell services as the resident program gives them to the commands:
// monitors from its own display connection, the opener, start at login and
// the colour mode here; events go to the resident's own listeners and to
// the windows process's pages, among them "system-color-mode-changed"
// ("light" or "dark") and "monitors-changed" (null: the pages ask for the
// list again), sent when the desktop changes so the pages need not poll; operations on a window go to the windows
// process (windows_process.h), which is started for one that shows a window.
//
// Threads: create and destroy on the GTK thread. The ShellServices
// operations may be called from any thread but the GTK thread's window
// operations, which wait for the windows process and so are refused there.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_context.h"
#include "app/shell_services.h"
#include "desktop/linux_desktop.h"
#include "resident/color_mode_watcher.h"
#include "resident/keyring_unlock_watcher.h"

namespace meterlo::shell {

class WindowsProcess;

class ResidentShell final : public app::ShellServices {
 public:
  // `windows` must outlive this.
  ResidentShell(const app::AppContext& context, WindowsProcess& windows);
  ~ResidentShell() override;
  ResidentShell(const ResidentShell&) = delete;
  ResidentShell& operator=(const ResidentShell&) = delete;

  // Called with each event sent to the pages, for the program's own
  // listeners (the tray's usage, the notifications). GTK thread.
  using EventListener = std::function<void(std::string_view event, const std::string& payload_json)>;
  void on_event(EventListener listener) { event_listener_ = std::move(listener); }

  // At start-up: an autostart entry an earlier version wrote for this
  // program gets the TryExec line it lacks (XdgAutoStart::add_missing_try_exec),
  // so the entry is skipped once the program is removed. Logs a change or a
  // failure. Any thread.
  void update_earlier_auto_start_entry();

  // The floating widget is the resident's own window (floating_widget.h):
  // once it is, the pages' operations on the window "widget" are answered
  // here, with the size it was last laid out at (physical pixels), and
  // never start the windows process or show the widget's page there. Any
  // thread.
  void own_widget_window(std::uint32_t width, std::uint32_t height);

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
  // One operation on a window of the windows process, waited for: its JSON
  // answer or error text. `start`: start a process when none runs (an
  // operation that shows the window), else a window of no process is
  // missing.
  meterlo::Result<std::string, std::string> window_call(std::string_view label, std::string_view operation,
                                                        std::string args_json, bool start);
  meterlo::Result<void, std::string> window_step(std::string_view label, std::string_view operation,
                                                 std::string args_json = "{}", bool start = false);

  // Follows the GTK theme (the colour mode without a portal) and the
  // display's monitors, telling the pages of each change. GTK thread.
  void watch_desktop();
  void color_mode_may_have_changed();
  void monitors_changed();

  // An operation on the resident's own widget window, answered as the
  // windows process would; nullopt for any other window.
  std::optional<std::string> own_widget_answer(std::string_view label, std::string_view operation) const;

  WindowsProcess& windows_;
  EventListener event_listener_;
  std::atomic<bool> own_widget_{false};
  std::atomic<std::uint64_t> own_widget_size_{0};  // width << 32 | height
  // The colour mode last told to the pages (0: none yet, 1: light, 2: dark). GTK thread.
  int told_color_mode_ = 0;
  // The idle source that sends one "monitors-changed" for a burst of GDK's signals, or 0.
  unsigned monitors_idle_ = 0;
  desktop::XdgAutoStart auto_start_;
  ColorModeWatcher color_mode_;
  KeyringUnlockWatcher keyring_unlock_;
};

}  // namespace meterlo::shell
