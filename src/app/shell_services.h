// What commands need of the desktop shell, behind one interface: monitors,
// events to the windows, the opener, start at login and the colour mode.
// The GTK shell implements it for the real program; HeadlessShell for tools
// and tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "meterlo/result.h"

namespace meterlo::app {

// One monitor as the shell reports it: physical pixels.
struct ShellMonitor {
  std::optional<std::string> name;  // connector name ("HDMI-1"), when known
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double scale_factor = 1.0;
};

enum class SystemColorMode { light, dark };

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

class ShellServices {
 public:
  virtual ~ShellServices() = default;

  // All monitors in the system's enumeration order. Any thread.
  virtual meterlo::Result<std::vector<ShellMonitor>, std::string> monitors() = 0;
  // The primary monitor, or nullopt when the system names none. Any thread.
  virtual meterlo::Result<std::optional<ShellMonitor>, std::string> primary_monitor() = 0;
  // Whether the two above report the desktop's own monitors. A shell without
  // a desktop answers them with a stand-in screen, which must not decide the
  // monitor the settings keep for the widget. Any thread.
  virtual bool knows_monitors() = 0;
  // Sends a named event with a JSON payload to every window. Any thread.
  virtual meterlo::Result<void, std::string> emit(std::string_view event, std::string_view payload_json) = 0;
  // Opens a file path or an http(s) URL with the system's default program.
  // Waits for the launch: never call on the GTK thread.
  virtual meterlo::Result<void, std::string> open(std::string_view path_or_url) = 0;
  // Start at login.
  virtual meterlo::Result<bool, std::string> is_auto_start_enabled() = 0;
  virtual meterlo::Result<void, std::string> set_auto_start(bool enabled) = 0;
  // The desktop's light or dark preference.
  virtual meterlo::Result<SystemColorMode, std::string> system_color_mode() = 0;
  // The user's home folder.
  virtual std::filesystem::path home_dir() = 0;

  // Operations on the program's windows, by label ("main", "widget").
  // Positions and sizes given are logical pixels; outer_size answers
  // physical pixels. Any thread: the GTK shell carries each one out on the
  // GTK thread and waits for it. A label without a window answers false
  // from has_window and an error from the others.
  virtual bool has_window(std::string_view label) = 0;
  virtual meterlo::Result<void, std::string> show_window(std::string_view label) = 0;
  virtual meterlo::Result<void, std::string> hide_window(std::string_view label) = 0;
  virtual meterlo::Result<bool, std::string> is_window_minimized(std::string_view label) = 0;
  virtual meterlo::Result<void, std::string> unminimize_window(std::string_view label) = 0;
  virtual meterlo::Result<void, std::string> focus_window(std::string_view label) = 0;
  virtual meterlo::Result<void, std::string> set_window_position(std::string_view label, double x, double y) = 0;
  virtual meterlo::Result<void, std::string> set_window_size(std::string_view label, double width, double height) = 0;
  virtual meterlo::Result<void, std::string> set_window_always_on_top(std::string_view label, bool value) = 0;
  virtual meterlo::Result<PhysicalSize, std::string> window_outer_size(std::string_view label) = 0;
};

}  // namespace meterlo::app
