/*
 * Turns shell monitor records into the page's MonitorInfo records and JSON, and picks the widget's
 * monitor. available_monitor_infos numbers the list from 1. find_widget_monitor searches that list
 * by id and otherwise asks the shell for the primary monitor in a second query. The writers emit
 * each record as one JSON object, or as an array of them.
 */
#include "widget/monitor.h"

#include "meterlo/json_writer.h"
#include "settings/settings_store.h"

namespace meterlo::widget {

MonitorInfo to_monitor_info(const app::ShellMonitor& monitor, std::uint64_t number) {
  MonitorInfo info;
  info.id = settings::monitor_id(monitor);
  info.number = number;
  info.name = monitor.name;
  info.x = monitor.x;
  info.y = monitor.y;
  // The page takes sizes as signed numbers, like positions.
  info.width = static_cast<std::int32_t>(monitor.width);
  info.height = static_cast<std::int32_t>(monitor.height);
  info.scale_factor = monitor.scale_factor;
  return info;
}

// The shell's own failure text passes through unchanged; an answer with no monitor becomes the
// fixed text.
meterlo::Result<MonitorInfo, std::string> primary_monitor_info(app::ShellServices& shell) {
  auto primary = shell.primary_monitor();
  if (!primary) return meterlo::fail(std::move(primary).error());
  if (!primary->has_value()) return meterlo::fail(std::string("No primary monitor found"));
  // Number 1 wherever the primary sits in the full list.
  return to_monitor_info(**primary, 1);
}

meterlo::Result<std::vector<MonitorInfo>, std::string> available_monitor_infos(app::ShellServices& shell) {
  auto monitors = shell.monitors();
  if (!monitors) return meterlo::fail(std::move(monitors).error());
  std::vector<MonitorInfo> infos;
  infos.reserve(monitors->size());
  // The number is taken before the push: the first record gets 0 + 1 = 1, the third gets 3.
  for (const auto& monitor : *monitors) infos.push_back(to_monitor_info(monitor, infos.size() + 1));
  return infos;
}

meterlo::Result<MonitorInfo, std::string> find_widget_monitor(app::ShellServices& shell,
                                                              const std::optional<std::string>& monitor_id) {
  auto infos = available_monitor_infos(shell);
  if (!infos) return meterlo::fail(std::move(infos).error());
  // An empty list fails even without an id, before any primary lookup.
  if (infos->empty()) return meterlo::fail(std::string("No monitor found"));
  if (!monitor_id) return primary_monitor_info(shell);
  for (auto& info : *infos) {
    // A match keeps its number from the list, for example 2 for the second monitor, unlike the
    // primary fallback's 1.
    if (info.id == *monitor_id) return std::move(info);
  }
  // A saved monitor that is gone (or was renamed, moved or rescaled).
  return primary_monitor_info(shell);
}

void write_monitor_info(std::string& out, const MonitorInfo& info) {
  meterlo::json::ObjectWriter object(out);
  object.text("id", info.id);
  object.count("number", info.number);
  object.optional_text("name", info.name);
  // Positions and sizes are written as plain integer text.
  object.key("x") += std::to_string(info.x);
  object.key("y") += std::to_string(info.y);
  object.key("width") += std::to_string(info.width);
  object.key("height") += std::to_string(info.height);
  object.number("scaleFactor", info.scale_factor);  // null when not finite
}

std::string monitor_info_json(const MonitorInfo& info) {
  std::string out;
  write_monitor_info(out, info);
  return out;
}

std::string monitor_infos_json(const std::vector<MonitorInfo>& infos) {
  std::string out;
  // Each entry goes through write_monitor_info, so array entries carry the same keys as a single
  // record.
  meterlo::json::write_array(out, infos, write_monitor_info);
  return out;
}

}  // namespace meterlo::widget
