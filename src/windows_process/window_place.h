// Where the main window stands: the place it is put back to when shown
// again after a hide, and how it stays inside its monitor's work area as it
// grows. Plain rectangles in logical pixels (GDK's), no GTK here, so the
// rules are tested without a display.
//
// Threads: any.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace meterlo::json {
class ObjectWriter;
}  // namespace meterlo::json

namespace meterlo::shell {

struct PlaceRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const PlaceRect&) const = default;
};

// A monitor as the window places see it.
struct PlaceMonitor {
  std::string name;  // the output's name ("HDMI-1"); empty when unknown
  PlaceRect geometry;
  PlaceRect work_area;  // without panels and docks
  bool primary = false;
};

// Where a window stood when it was hidden: its monitor (by name and
// geometry) and its top-left corner relative to that monitor's corner.
struct WindowPlace {
  std::string monitor_name;
  PlaceRect monitor_geometry;
  int offset_x = 0;
  int offset_y = 0;
  bool operator==(const WindowPlace&) const = default;
};

// A window's place with the size it had there (logical pixels): what the
// windows process tells the resident on hiding a window, and what a new
// windows process gets back, as JSON text
// {"monitor", "monitorX", "monitorY", "monitorWidth", "monitorHeight",
//  "offsetX", "offsetY", "width", "height"}.
struct KeptPlace {
  WindowPlace place;
  int width = 0;
  int height = 0;
  bool operator==(const KeptPlace&) const = default;
};
std::string kept_place_json(const KeptPlace& kept);
// nullopt for text that is not such an object (a member missing, of another
// type or out of range, a size below 1).
std::optional<KeptPlace> read_kept_place(std::string_view json_text);

// The members of such JSON that say where a place is ("monitor" to
// "offsetY"), for the JSON of other windows' places too.
void write_place_members(json::ObjectWriter& object, const WindowPlace& place);
// nullopt when one of them is missing, of another type or out of range.
std::optional<WindowPlace> read_place_members(const nlohmann::json& object);

// The place of a window whose top-left corner is at (x, y), on `monitor`.
WindowPlace place_on(const PlaceMonitor& monitor, int x, int y);

// The monitor of `place` among `monitors`: one of the same name (of those,
// one of the same geometry first), else, for a place without a name, one of
// the same geometry; nullptr when it is gone.
const PlaceMonitor* find_place_monitor(const WindowPlace& place, const std::vector<PlaceMonitor>& monitors);

// The vertical place of a window in a work area: its top and its height.
struct VerticalFit {
  int y = 0;
  int height = 0;
};

// Keeps a window (`y`, `height`) inside the work area's height: a window
// whose bottom would lie below the work area moves up first, as far as the
// work area's top; one taller than the work area then gets its height.
VerticalFit fit_vertically(int y, int height, const PlaceRect& work_area);

// The top-left corner a window of `width` x `height` shows at again: where
// it stood on its monitor when that monitor is still there, moved as far as
// needed to lie inside its work area, else centred in the primary monitor's
// work area (the first monitor's without a primary); nullopt without any
// monitor. `height` is the one it will have (see fit_vertically).
struct PlacePoint {
  int x = 0;
  int y = 0;
  bool operator==(const PlacePoint&) const = default;
};
std::optional<PlacePoint> restored_position(const WindowPlace& place, int width, int height,
                                            const std::vector<PlaceMonitor>& monitors);

// The work area a window shown at `place` lands in: its monitor's when it
// is still there, else the primary monitor's (the first one's); nullopt
// without any monitor.
std::optional<PlaceRect> restored_work_area(const WindowPlace& place, const std::vector<PlaceMonitor>& monitors);

}  // namespace meterlo::shell
