#include "windows_process/window_place.h"

#include <algorithm>
#include <limits>

#include "meterlo/json_writer.h"
#include "meterlo/strict_json.h"

namespace meterlo::shell {
namespace {

// `start` moved as far as needed for `length` to lie in [low, low + room),
// the low end first when it does not fit.
int clamp_into(int start, int length, int low, int room) {
  return std::max(low, std::min(start, low + room - length));
}

const PlaceMonitor* primary_of(const std::vector<PlaceMonitor>& monitors) {
  if (monitors.empty()) return nullptr;
  const auto primary = std::find_if(monitors.begin(), monitors.end(), [](const PlaceMonitor& m) { return m.primary; });
  return primary != monitors.end() ? &*primary : &monitors.front();
}

}  // namespace

WindowPlace place_on(const PlaceMonitor& monitor, int x, int y) {
  return WindowPlace{monitor.name, monitor.geometry, x - monitor.geometry.x, y - monitor.geometry.y};
}

const PlaceMonitor* find_place_monitor(const WindowPlace& place, const std::vector<PlaceMonitor>& monitors) {
  const PlaceMonitor* named = nullptr;
  for (const auto& monitor : monitors) {
    const bool same_geometry = monitor.geometry == place.monitor_geometry;
    if (place.monitor_name.empty()) {
      if (same_geometry && monitor.name.empty()) return &monitor;
      continue;
    }
    if (monitor.name != place.monitor_name) continue;
    if (same_geometry) return &monitor;
    if (named == nullptr) named = &monitor;
  }
  return named;
}

VerticalFit fit_vertically(int y, int height, const PlaceRect& work_area) {
  const int fitted = std::min(height, work_area.height);
  return VerticalFit{clamp_into(y, fitted, work_area.y, work_area.height), fitted};
}

std::optional<PlaceRect> restored_work_area(const WindowPlace& place, const std::vector<PlaceMonitor>& monitors) {
  if (const PlaceMonitor* same = find_place_monitor(place, monitors)) return same->work_area;
  if (const PlaceMonitor* primary = primary_of(monitors)) return primary->work_area;
  return std::nullopt;
}

std::optional<PlacePoint> restored_position(const WindowPlace& place, int width, int height,
                                            const std::vector<PlaceMonitor>& monitors) {
  if (const PlaceMonitor* same = find_place_monitor(place, monitors)) {
    // The monitor may have moved in the arrangement: the window keeps its place on it.
    const PlaceRect& area = same->work_area;
    return PlacePoint{clamp_into(same->geometry.x + place.offset_x, width, area.x, area.width),
                      clamp_into(same->geometry.y + place.offset_y, height, area.y, area.height)};
  }
  const PlaceMonitor* primary = primary_of(monitors);
  if (primary == nullptr) return std::nullopt;
  const PlaceRect& area = primary->work_area;
  return PlacePoint{clamp_into(area.x + (area.width - width) / 2, width, area.x, area.width),
                    clamp_into(area.y + (area.height - height) / 2, height, area.y, area.height)};
}

std::string kept_place_json(const KeptPlace& kept) {
  std::string out;
  {
    meterlo::json::ObjectWriter object(out);
    object.text("monitor", kept.place.monitor_name);
    object.key("monitorX") += std::to_string(kept.place.monitor_geometry.x);
    object.key("monitorY") += std::to_string(kept.place.monitor_geometry.y);
    object.key("monitorWidth") += std::to_string(kept.place.monitor_geometry.width);
    object.key("monitorHeight") += std::to_string(kept.place.monitor_geometry.height);
    object.key("offsetX") += std::to_string(kept.place.offset_x);
    object.key("offsetY") += std::to_string(kept.place.offset_y);
    object.key("width") += std::to_string(kept.width);
    object.key("height") += std::to_string(kept.height);
  }
  return out;
}

std::optional<KeptPlace> read_kept_place(std::string_view json_text) {
  auto parsed = json::parse_strict(json_text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const auto& object = *parsed;
  bool ok = true;
  const auto integer = [&](const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_number_integer()) {
      ok = false;
      return 0;
    }
    const auto value = found->get<std::int64_t>();
    if (value < std::numeric_limits<int>::min() / 2 || value > std::numeric_limits<int>::max() / 2) {
      ok = false;
      return 0;
    }
    return static_cast<int>(value);
  };
  const auto name = object.find("monitor");
  if (name == object.end() || !name->is_string()) return std::nullopt;
  KeptPlace kept;
  kept.place.monitor_name = name->get<std::string>();
  kept.place.monitor_geometry = PlaceRect{integer("monitorX"), integer("monitorY"), integer("monitorWidth"),
                                          integer("monitorHeight")};
  kept.place.offset_x = integer("offsetX");
  kept.place.offset_y = integer("offsetY");
  kept.width = integer("width");
  kept.height = integer("height");
  if (!ok || kept.width < 1 || kept.height < 1) return std::nullopt;
  return kept;
}

}  // namespace meterlo::shell
