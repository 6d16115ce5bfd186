// Monitors as the page sees them, and the monitor the widget belongs on.
// Every call asks the shell again: nothing is cached, so a monitor plugged
// in or removed shows at the next call. Errors are texts for the page.
// Any thread but the GTK one (the shell answers monitor queries there).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/shell_services.h"
#include "meterlo/result.h"

namespace meterlo::widget {

// One monitor in physical pixels. `id` is the identifier that the setting
// widgetMonitorId stores; `number` is the 1-based position in the list of
// all monitors (the primary monitor's own record always carries 1).
struct MonitorInfo {
  std::string id;
  std::uint64_t number = 0;
  std::optional<std::string> name;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  double scale_factor = 1.0;
};

// The record of `monitor` with `number`; the id from settings::monitor_id.
MonitorInfo to_monitor_info(const app::ShellMonitor& monitor, std::uint64_t number);

// The primary monitor with number 1; "No primary monitor found" when the
// system names none; the shell's text when it fails.
meterlo::Result<MonitorInfo, std::string> primary_monitor_info(app::ShellServices& shell);

// Every monitor in the system's order, numbered from 1. May be empty.
meterlo::Result<std::vector<MonitorInfo>, std::string> available_monitor_infos(app::ShellServices& shell);

// The first listed monitor whose id equals `monitor_id` byte for byte;
// without an id, or when none matches, the primary monitor. "No monitor
// found" when no monitor is listed at all.
meterlo::Result<MonitorInfo, std::string> find_widget_monitor(app::ShellServices& shell,
                                                              const std::optional<std::string>& monitor_id);

// JSON with the keys id, number, name, x, y, width, height, scaleFactor in
// this order; a scale factor that is not finite is written as null.
void write_monitor_info(std::string& out, const MonitorInfo& info);
std::string monitor_info_json(const MonitorInfo& info);
std::string monitor_infos_json(const std::vector<MonitorInfo>& infos);

}  // namespace meterlo::widget
