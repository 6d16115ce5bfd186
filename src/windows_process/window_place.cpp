/*
 * Turns monitor lists and saved places into window positions, and converts places to and from
 * JSON. Saving records the monitor's name and geometry plus the window's offset from that
 * monitor's corner (place_on). Restoring finds that monitor again (find_place_monitor), falls back
 * to the primary or first monitor, and clamps the corner into the work area through clamp_into.
 * read_place_members reads back the member names that write_place_members writes. Integers are
 * kept within half of int's range, so a monitor origin plus an offset cannot overflow.
 */
#include "windows_process/window_place.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

#include "meterlo/json_writer.h"
#include "meterlo/strict_json.h"

namespace meterlo::shell {
namespace {

// `start` moved as far as needed for `length` to lie in [low, low + room),
// the low end first when it does not fit.
int clamp_into(int start, int length, int low, int room) {
  // The inner min keeps the end inside the area, and the outer max keeps the start inside it, so
  // max wins when the length exceeds room. For low 0 and room 1000, start 900 with length 300
  // gives min(900, 700) = 700. Length 1200 gives min(900, -200) = -200, then max(0, -200) = 0.
  return std::max(low, std::min(start, low + room - length));
}

const PlaceMonitor* primary_of(const std::vector<PlaceMonitor>& monitors) {
  if (monitors.empty()) return nullptr;
  // Picks the first monitor marked primary, or else the first monitor in the list; nullptr comes
  // back only for an empty list.
  const auto primary = std::find_if(monitors.begin(), monitors.end(), [](const PlaceMonitor& m) { return m.primary; });
  return primary != monitors.end() ? &*primary : &monitors.front();
}

}  // namespace

WindowPlace place_on(const PlaceMonitor& monitor, int x, int y) {
  // Offsets are taken from the monitor's full geometry, not its work area: on a monitor at x 1920,
  // a window at x 2020 gets offset_x 100.
  return WindowPlace{monitor.name, monitor.geometry, x - monitor.geometry.x, y - monitor.geometry.y};
}

const PlaceMonitor* find_place_monitor(const WindowPlace& place, const std::vector<PlaceMonitor>& monitors) {
  const PlaceMonitor* named = nullptr;
  for (const auto& monitor : monitors) {
    const bool same_geometry = monitor.geometry == place.monitor_geometry;
    // A nameless place matches only a nameless monitor of equal geometry, so it never attaches to
    // a named output.
    if (place.monitor_name.empty()) {
      if (same_geometry && monitor.name.empty()) return &monitor;
      continue;
    }
    if (monitor.name != place.monitor_name) continue;
    if (same_geometry) return &monitor;
    // The first name match is kept as a fallback, while the loop goes on looking for a same-name
    // monitor whose geometry also matches.
    if (named == nullptr) named = &monitor;
  }
  return named;
}

VerticalFit fit_vertically(int y, int height, const PlaceRect& work_area) {
  // Example: a work area with y 0 and height 1000, and a window with y 800 and height 400, gives
  // fitted 400 and y min(800, 600) = 600. A height of 1200 is cut to 1000 with y 0.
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
    // The corner is rebuilt from the monitor's current geometry, so a monitor that moved in the
    // arrangement carries the window with it.
    return PlacePoint{clamp_into(same->geometry.x + place.offset_x, width, area.x, area.width),
                      clamp_into(same->geometry.y + place.offset_y, height, area.y, area.height)};
  }
  const PlaceMonitor* primary = primary_of(monitors);
  if (primary == nullptr) return std::nullopt;
  const PlaceRect& area = primary->work_area;
  // When the window is wider than the area, the centring term is negative, and clamp_into then
  // puts the window at the area's left or top edge.
  return PlacePoint{clamp_into(area.x + (area.width - width) / 2, width, area.x, area.width),
                    clamp_into(area.y + (area.height - height) / 2, height, area.y, area.height)};
}

namespace {

// `object`'s integer `key` when it is one within half of int's range (so
// that sums of two stay in range); nullopt otherwise.
std::optional<int> place_integer(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_number_integer()) return std::nullopt;
  const auto value = found->get<std::int64_t>();
  // Both bounds are half of int's, so adding two such values (origin and offset) stays within int.
  if (value < std::numeric_limits<int>::min() / 2 || value > std::numeric_limits<int>::max() / 2) return std::nullopt;
  return static_cast<int>(value);
}

}  // namespace

void write_place_members(json::ObjectWriter& object, const WindowPlace& place) {
  object.text("monitor", place.monitor_name);
  object.key("monitorX") += std::to_string(place.monitor_geometry.x);
  object.key("monitorY") += std::to_string(place.monitor_geometry.y);
  object.key("monitorWidth") += std::to_string(place.monitor_geometry.width);
  object.key("monitorHeight") += std::to_string(place.monitor_geometry.height);
  object.key("offsetX") += std::to_string(place.offset_x);
  object.key("offsetY") += std::to_string(place.offset_y);
}

std::optional<WindowPlace> read_place_members(const nlohmann::json& object) {
  const auto name = object.find("monitor");
  if (name == object.end() || !name->is_string()) return std::nullopt;
  const auto x = place_integer(object, "monitorX");
  const auto y = place_integer(object, "monitorY");
  const auto width = place_integer(object, "monitorWidth");
  const auto height = place_integer(object, "monitorHeight");
  const auto offset_x = place_integer(object, "offsetX");
  const auto offset_y = place_integer(object, "offsetY");
  // All six members are required; one bad member rejects the whole place.
  if (!x || !y || !width || !height || !offset_x || !offset_y) return std::nullopt;
  return WindowPlace{name->get<std::string>(), PlaceRect{*x, *y, *width, *height}, *offset_x, *offset_y};
}

std::string kept_place_json(const KeptPlace& kept) {
  std::string out;
  {
    // The writer sits in its own scope, so it is destroyed before out is returned and anything it
    // writes on destruction is included.
    meterlo::json::ObjectWriter object(out);
    write_place_members(object, kept.place);
    object.key("width") += std::to_string(kept.width);
    object.key("height") += std::to_string(kept.height);
  }
  return out;
}

std::optional<KeptPlace> read_kept_place(std::string_view json_text) {
  auto parsed = json::parse_strict(json_text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto place = read_place_members(*parsed);
  const auto width = place_integer(*parsed, "width");
  const auto height = place_integer(*parsed, "height");
  // A width or height below 1 rejects the record, even when the place itself reads fine.
  if (!place || !width || !height || *width < 1 || *height < 1) return std::nullopt;
  return KeptPlace{std::move(*place), *width, *height};
}

}  // namespace meterlo::shell
