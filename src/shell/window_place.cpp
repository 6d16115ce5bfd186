/*
 * Saves and restores window positions across monitors. A saved place records its monitor's name
 * and geometry, and the window's offset from that monitor's origin. Restoring looks that monitor
 * up again and keeps the window at the same offset, clamped into its work area. With no match it
 * centres the window in the work area of the primary monitor, or of the first monitor when none is
 * marked primary.
 */
#include "shell/window_place.h"

#include <algorithm>

namespace meterlo::shell {
namespace {

// `start` moved as far as needed for `length` to lie in [low, low + room),
// the low end first when it does not fit.
int clamp_into(int start, int length, int low, int room) {
  // Example: start 900, length 300, low 0, room 1000 gives min(900, 700) = 700, then max(0, 700) =
  // 700. With length 1200 the min is -200 and the max returns 0.
  return std::max(low, std::min(start, low + room - length));
}

const PlaceMonitor* primary_of(const std::vector<PlaceMonitor>& monitors) {
  if (monitors.empty()) return nullptr;
  // The first monitor marked primary wins; with none marked, the first in the list.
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
    // A place saved without a name matches only an unnamed monitor of the same geometry, with no
    // fallback.
    if (place.monitor_name.empty()) {
      if (same_geometry && monitor.name.empty()) return &monitor;
      continue;
    }
    if (monitor.name != place.monitor_name) continue;
    if (same_geometry) return &monitor;
    // A monitor with the right name but another geometry is kept as the fallback: the first such
    // one, used only if no exact match follows.
    if (named == nullptr) named = &monitor;
  }
  return named;
}

VerticalFit fit_vertically(int y, int height, const PlaceRect& work_area) {
  // A window taller than the work area is cut to its height, so the clamp puts it at the top.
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
  // Centring example: area x 0, width 1920, window width 800 gives 0 + 1120 / 2 = 560.
  return PlacePoint{clamp_into(area.x + (area.width - width) / 2, width, area.x, area.width),
                    clamp_into(area.y + (area.height - height) / 2, height, area.y, area.height)};
}

}  // namespace meterlo::shell
