// Where the floating widget stands: at one of eight anchors of its monitor
// (the setting widgetPosition on the monitor of widgetMonitorId), or where
// the user dropped it after a move until something places it again. Plain
// rectangles in logical pixels (GDK's), no GTK here, so the rules are tested
// without a display.
//
// Threads: any; a FloatingWidgetPlacement is used by one thread at a time
// (the GTK thread that owns the widget window).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell_services.h"
#include "windows_process/window_place.h"

namespace meterlo::widget {

// The eight places of the setting widgetPosition: four corners and the
// middles of the four edges.
enum class WidgetAnchor : std::uint8_t {
  top_left,
  top_center,
  top_right,
  left_center,
  right_center,
  bottom_left,
  bottom_center,
  bottom_right,
};

// The anchor of a widgetPosition text ("top-left" ... "bottom-right", exact
// case); nullopt for any other text.
std::optional<WidgetAnchor> widget_anchor(std::string_view position);
// The text widgetPosition stores for `anchor`.
std::string_view json_name(WidgetAnchor anchor);

// Distance from the monitor's left, right and top edges, logical pixels.
inline constexpr int kAnchorMargin = 10;
// Distance from the bottom edge: the anchors use the monitor's whole area,
// not its work area, and this keeps a bottom widget above a bottom panel.
inline constexpr int kAnchorBottomMargin = 50;

// A monitor the widget can stand on: its identifier as widgetMonitorId
// stores it (settings::monitor_id, from the physical geometry) and its place
// in logical pixels.
struct FloatingMonitor {
  std::string id;
  shell::PlaceMonitor place;
};

// The monitor of a shell's record (physical pixels, as ShellServices and the
// test builds' monitors file give it) with its work area (logical pixels)
// and whether it is the primary one: the geometry divided by the scale
// factor, rounded to whole pixels; the name empty when it has none.
FloatingMonitor floating_monitor(const app::ShellMonitor& monitor, const shell::PlaceRect& work_area, bool primary);

// The monitor the widget belongs on: the first listed one whose id equals
// `monitor_id` byte for byte; without an id, or when none matches (the
// monitor is gone, renamed or rearranged), the primary monitor, else the
// first listed one. nullptr without any monitor.
const FloatingMonitor* floating_widget_monitor(const std::optional<std::string>& monitor_id,
                                               const std::vector<FloatingMonitor>& monitors);

// A window size in logical pixels.
struct WidgetSize {
  int width = 0;
  int height = 0;
  bool operator==(const WidgetSize&) const = default;
};

// The top-left corner of a widget of `size` at `anchor` of a monitor whose
// whole area is `monitor` (margins above): centred coordinates are halves
// when the room left is odd, and are rounded as a window move rounds them
// (half away from zero). The widget may stick out of a monitor smaller than
// it; nothing clamps.
shell::PlacePoint anchor_position(WidgetAnchor anchor, const shell::PlaceRect& monitor, WidgetSize size);

// The most room the widget may take on `monitor`: its work area (its whole
// area when the desktop tells none) less the anchors' side margin on each
// side, so that it shows whole, clear of panels and docks.
WidgetSize floating_widget_room(const FloatingMonitor& monitor);

// The top-left corner of the widget for the settings widgetPosition and
// widgetMonitorId: anchor_position on floating_widget_monitor's geometry,
// then moved as far as needed to lie inside that monitor's work area (a
// tall widget at a bottom anchor stays below a top panel). A position text
// that names no anchor (a file edited by hand) counts as the default
// "bottom-right". nullopt without any monitor.
std::optional<shell::PlacePoint> place_floating_widget(std::string_view position,
                                                       const std::optional<std::string>& monitor_id, WidgetSize size,
                                                       const std::vector<FloatingMonitor>& monitors);

// The widget as a layer-shell surface (Wayland compositors that offer the
// protocol place such a surface themselves): the monitor it stands on, the
// edges it is anchored to and its margins from them, in logical pixels. On
// an axis with neither edge anchored the compositor centres it.
struct LayerPlace {
  std::size_t monitor = 0;  // an index into the monitors given
  bool top = false;
  bool bottom = false;
  bool left = false;
  bool right = false;
  int margin_top = 0;
  int margin_bottom = 0;
  int margin_left = 0;
  int margin_right = 0;
  bool operator==(const LayerPlace&) const = default;
};

// Where the user dropped the widget, as it is kept across starts (in the
// data folder's widget-place.json): its monitor and its top-left corner on
// that monitor, as the main window's place is kept, with the settings
// widgetPosition and widgetMonitorId it was dropped under.
struct KeptWidgetPlace {
  std::string position;
  std::optional<std::string> monitor_id;
  shell::WindowPlace place;
  bool operator==(const KeptWidgetPlace&) const = default;
};
// JSON text {"position", "monitorId" (null without one), "monitor",
// "monitorX", "monitorY", "monitorWidth", "monitorHeight", "offsetX",
// "offsetY"}.
std::string kept_widget_place_json(const KeptWidgetPlace& kept);
// nullopt for text that is not such an object (a member missing, of another
// type or out of range, a monitor size below 1).
std::optional<KeptWidgetPlace> read_kept_widget_place(std::string_view json_text);

// The widget's place over time: at its anchor, or where the user dropped it.
// A drop stays (through new sizes of the widget, hiding and showing, and a
// restart through kept()/restore()) until the settings place the widget
// anew: another position or monitor setting. Meanwhile a change of
// monitors or of the widget's size keeps it on the monitor it was dropped on
// (found again by name, else by geometry), moved as far as needed to lie
// inside that monitor; when that monitor is gone the widget goes back to
// its anchor and the drop is forgotten.
class FloatingWidgetPlacement {
 public:
  // Where the widget is to stand now (call it at every show, new size, new
  // setting and change of monitors): the held drop while the position and
  // the monitor id are the ones it was dropped under, else the anchor's
  // place. nullopt without any monitor.
  std::optional<shell::PlacePoint> place(std::string_view position, const std::optional<std::string>& monitor_id,
                                         WidgetSize size, const std::vector<FloatingMonitor>& monitors);

  // place() as a layer surface: at an anchor, anchored to the anchor's
  // edges with the anchor margins; a held drop anchored to its monitor's
  // top and left edges at its offsets (inside the monitor).
  std::optional<LayerPlace> layer_place(std::string_view position, const std::optional<std::string>& monitor_id,
                                        WidgetSize size, const std::vector<FloatingMonitor>& monitors);

  // The user moved the widget: its top-left corner is now at `where` with
  // `size`, under the settings of the last place() call. Held on the
  // monitor that holds most of the widget; a widget that lies on no monitor
  // holds nothing (its next placement is at its anchor).
  void dropped(shell::PlacePoint where, WidgetSize size, const std::vector<FloatingMonitor>& monitors);

  // The drop to keep across starts; nullopt while none is held.
  std::optional<KeptWidgetPlace> kept() const;
  // A drop kept by an earlier start, held as if just dropped.
  void restore(const KeptWidgetPlace& kept);

  // The held drop, for tests and logs.
  const std::optional<shell::WindowPlace>& held_drop() const { return dropped_; }

 private:
  struct Inputs {
    std::string position;
    std::optional<std::string> monitor_id;
    bool operator==(const Inputs&) const = default;
  };
  std::optional<Inputs> last_;
  // The drop and the settings it was made under.
  std::optional<shell::WindowPlace> dropped_;
  Inputs dropped_under_;
};

}  // namespace meterlo::widget
