// Shell services without windows, for developer tools and tests: events go
// to a sink (stderr by default), monitors are one 1920x1080 stand-in screen
// unless a test build names a file of them in METERLO_MONITORS_FILE or a
// test sets them (only then does it know the monitors), and the two
// windows "main" and "widget" are a deterministic in-memory model that
// window operations change and tests read.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/shell_services.h"
#include "desktop/linux_desktop.h"

namespace meterlo::app {

// One modelled window. Position and size are logical pixels.
struct HeadlessWindow {
  bool visible = false;
  bool minimized = false;
  bool focused = false;
  bool always_on_top = false;
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

class HeadlessShell final : public ShellServices {
 public:
  using EventSink = std::function<void(std::string_view event, std::string_view payload_json)>;

  // `sink` receives every emitted event; by default it prints
  // "event NAME PAYLOAD" on stderr. Both windows start as the program
  // creates them: "main" 610x410 hidden, "widget" 230x62 at (100, 100),
  // hidden and always on top. The autostart entry starts `program` (empty:
  // this process's own file).
  explicit HeadlessShell(EventSink sink = {}, std::filesystem::path program = {});

  meterlo::Result<std::vector<ShellMonitor>, std::string> monitors() override;
  meterlo::Result<std::optional<ShellMonitor>, std::string> primary_monitor() override;
  bool knows_monitors() override;
  meterlo::Result<void, std::string> emit(std::string_view event, std::string_view payload_json) override;
  meterlo::Result<void, std::string> open(std::string_view path_or_url) override;
  meterlo::Result<bool, std::string> is_auto_start_enabled() override;
  meterlo::Result<void, std::string> set_auto_start(bool enabled) override;
  meterlo::Result<SystemColorMode, std::string> system_color_mode() override;
  std::filesystem::path home_dir() override;

  // The outer size is the logical size times the scale factor of the first
  // monitor (1 without monitors), rounded to whole pixels.
  bool has_window(std::string_view label) override;
  meterlo::Result<void, std::string> show_window(std::string_view label) override;
  meterlo::Result<void, std::string> hide_window(std::string_view label) override;
  meterlo::Result<bool, std::string> is_window_minimized(std::string_view label) override;
  meterlo::Result<void, std::string> unminimize_window(std::string_view label) override;
  meterlo::Result<void, std::string> focus_window(std::string_view label) override;
  meterlo::Result<void, std::string> set_window_position(std::string_view label, double x, double y) override;
  meterlo::Result<void, std::string> set_window_size(std::string_view label, double width, double height) override;
  meterlo::Result<void, std::string> set_window_always_on_top(std::string_view label, bool value) override;
  meterlo::Result<PhysicalSize, std::string> window_outer_size(std::string_view label) override;

  // Test hooks; any thread.
  // The monitors answered from now on, instead of the default screen or the
  // monitors file; `primary` indexes `all` (nullopt: the system names none).
  void set_monitors(std::vector<ShellMonitor> all, std::optional<std::size_t> primary);
  // A copy of a window's state, nullopt when there is no such window.
  std::optional<HeadlessWindow> window(std::string_view label) const;
  // Creates or replaces a window.
  void put_window(std::string label, HeadlessWindow window);
  void remove_window(std::string_view label);
  // From now on the operation named like its method ("show_window",
  // "monitors", "emit", ...) fails with `error` and changes nothing;
  // has_window cannot fail. An empty error text makes it succeed again.
  // With `times`, only the next `times` calls fail.
  void fail_operation(std::string operation, std::string error, std::optional<int> times = std::nullopt);
  // home_dir() answers `home` from now on instead of the user's home
  // folder; nullopt goes back to the user's home.
  void set_home_dir(std::optional<std::filesystem::path> home);

 private:
  struct MonitorList {
    std::vector<ShellMonitor> all;
    std::optional<std::size_t> primary;
  };
  meterlo::Result<MonitorList, std::string> load_monitors() const;
  struct InjectedFailure {
    std::string error;
    std::optional<int> remaining;  // nullopt: every call fails
  };
  std::optional<std::string> injected_failure(std::string_view operation);
  // The same with model_mutex_ held; counts the call against `remaining`.
  std::optional<std::string> take_failure_locked(std::string_view operation);
  // Runs `use` on the window under the lock, unless the operation is
  // made to fail or there is no such window.
  meterlo::Result<void, std::string> with_window(std::string_view operation, std::string_view label,
                                                 const std::function<void(HeadlessWindow&)>& use);

  EventSink sink_;
  std::mutex sink_mutex_;
  desktop::XdgAutoStart auto_start_;

  mutable std::mutex model_mutex_;  // guards the members below
  std::map<std::string, HeadlessWindow, std::less<>> windows_;
  std::map<std::string, InjectedFailure, std::less<>> failures_;
  std::optional<MonitorList> monitors_override_;
  std::optional<std::filesystem::path> home_override_;
};

}  // namespace meterlo::app
