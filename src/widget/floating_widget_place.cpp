/*
 * Computes where the floating widget's top-left corner goes, in logical pixels, and which edges
 * and margins it takes as a layer surface. Shell monitor records are scaled into FloatingMonitor
 * values, and floating_widget_monitor picks one by id, else the primary, else the first.
 * anchor_position puts the widget at an anchor of that monitor's whole area, and clamp_into pulls
 * it inside the work area. FloatingWidgetPlacement adds a held drop: dropped() records it against
 * the settings of the last place() call, place() keeps or forgets it, and kept()/restore() carry
 * it across starts through the JSON writer and the strict reader at the end.
 */
#include "widget/floating_widget_place.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "meterlo/json_writer.h"
#include "meterlo/strict_json.h"
#include "settings/settings_store.h"

namespace meterlo::widget {
namespace {

using shell::PlacePoint;
using shell::PlaceRect;

// One table serves both directions, so widget_anchor and json_name map through the same pairs;
// each enumerator appears once.
constexpr std::array<std::pair<std::string_view, WidgetAnchor>, 8> kAnchors{{
    {"top-left", WidgetAnchor::top_left},
    {"top-center", WidgetAnchor::top_center},
    {"top-right", WidgetAnchor::top_right},
    {"left-center", WidgetAnchor::left_center},
    {"right-center", WidgetAnchor::right_center},
    {"bottom-left", WidgetAnchor::bottom_left},
    {"bottom-center", WidgetAnchor::bottom_center},
    {"bottom-right", WidgetAnchor::bottom_right},
}};

// A scale that is NaN, infinite, zero or negative counts as 1.0, so logical() never divides by
// zero or flips signs.
double usable_scale(double scale) {
  return std::isfinite(scale) && scale > 0 ? scale : 1.0;
}

// Rounds half away from zero: 2880 at scale 1.5 gives 1920, and 1 at scale 2 gives 1.
int logical(double physical, double scale) {
  return static_cast<int>(std::lround(physical / scale));
}

// How a window move takes a fractional coordinate.
int whole(double coordinate) {
  // 0.5 becomes 1 and -0.5 becomes -1.
  return static_cast<int>(std::lround(coordinate));
}

// Works in 64 bits so edge sums and the product cannot overflow int: {0,0,100,100} and
// {50,50,100,100} share 50 by 50, so 2500; rectangles that only touch or lie apart give 0.
std::int64_t overlap(const PlaceRect& a, const PlaceRect& b) {
  const std::int64_t width = std::min<std::int64_t>(std::int64_t{a.x} + a.width, std::int64_t{b.x} + b.width) -
                             std::max<std::int64_t>(a.x, b.x);
  const std::int64_t height = std::min<std::int64_t>(std::int64_t{a.y} + a.height, std::int64_t{b.y} + b.height) -
                              std::max<std::int64_t>(a.y, b.y);
  return width > 0 && height > 0 ? width * height : 0;
}

// `start` moved as far as needed for `length` to lie in [low, low + room),
// the low end first when it does not fit.
int clamp_into(int start, int length, int low, int room) {
  // Example: start 1710, length 200, low 0, room 1920 stays 1710; length 2000 gives min(1710, -80)
  // = -80, then max with 0 gives 0, so an oversized widget sticks out past the high end only.
  return std::max(low, std::min(start, low + room - length));
}

// The work area, or the whole area when the desktop tells no work area.
const PlaceRect& usable_area(const shell::PlaceMonitor& monitor) {
  // A work area with zero width or height counts as absent.
  return monitor.work_area.width > 0 && monitor.work_area.height > 0 ? monitor.work_area : monitor.geometry;
}

}  // namespace

// A linear scan over the eight names, compared exactly.
std::optional<WidgetAnchor> widget_anchor(std::string_view position) {
  for (const auto& [name, anchor] : kAnchors) {
    if (name == position) return anchor;
  }
  return std::nullopt;
}

std::string_view json_name(WidgetAnchor anchor) {
  for (const auto& [name, a] : kAnchors) {
    if (a == anchor) return name;
  }
  // Reached only for a value outside the eight enumerators.
  return "bottom-right";
}

FloatingMonitor floating_monitor(const app::ShellMonitor& monitor, const PlaceRect& work_area, bool primary) {
  // Only the geometry is scaled; work_area arrives already in logical pixels.
  const double scale = usable_scale(monitor.scale_factor);
  FloatingMonitor out;
  out.id = settings::monitor_id(monitor);
  out.place.name = monitor.name.value_or("");
  out.place.geometry = PlaceRect{logical(monitor.x, scale), logical(monitor.y, scale), logical(monitor.width, scale),
                                 logical(monitor.height, scale)};
  out.place.work_area = work_area;
  out.place.primary = primary;
  return out;
}

const FloatingMonitor* floating_widget_monitor(const std::optional<std::string>& monitor_id,
                                               const std::vector<FloatingMonitor>& monitors) {
  if (monitors.empty()) return nullptr;
  if (monitor_id) {
    const auto same =
        std::find_if(monitors.begin(), monitors.end(), [&](const FloatingMonitor& m) { return m.id == *monitor_id; });
    // The first id match wins if ids repeat.
    if (same != monitors.end()) return &*same;
  }
  const auto primary =
      std::find_if(monitors.begin(), monitors.end(), [](const FloatingMonitor& m) { return m.place.primary; });
  // With no monitor flagged primary, the first listed one stands in; the list is not empty here.
  return primary != monitors.end() ? &*primary : &monitors.front();
}

PlacePoint anchor_position(WidgetAnchor anchor, const PlaceRect& monitor, WidgetSize size) {
  // The sums stay in double so a centred half survives until the single rounding in at().
  const double x = monitor.x, y = monitor.y, width = monitor.width, height = monitor.height;
  const double left = x + kAnchorMargin;
  // Example: monitor {0,0,1920,1080}, widget 200 by 100: left 10, centre_x 860, right 1710, top
  // 10, centre_y 490, bottom 930; a width of 1921 gives centre_x 860.5, rounded to 861.
  const double centre_x = x + (width - size.width) / 2;
  const double right = x + width - size.width - kAnchorMargin;
  const double top = y + kAnchorMargin;
  const double centre_y = y + (height - size.height) / 2;
  const double bottom = y + height - size.height - kAnchorBottomMargin;
  const auto at = [](double left_edge, double top_edge) { return PlacePoint{whole(left_edge), whole(top_edge)}; };
  switch (anchor) {
    case WidgetAnchor::top_left:
      return at(left, top);
    case WidgetAnchor::top_center:
      return at(centre_x, top);
    case WidgetAnchor::top_right:
      return at(right, top);
    case WidgetAnchor::left_center:
      return at(left, centre_y);
    case WidgetAnchor::right_center:
      return at(right, centre_y);
    case WidgetAnchor::bottom_left:
      return at(left, bottom);
    case WidgetAnchor::bottom_center:
      return at(centre_x, bottom);
    case WidgetAnchor::bottom_right:
      return at(right, bottom);
  }
  // Reached only for a value outside the enumerators, which is placed like bottom-right.
  return at(right, bottom);
}

WidgetSize floating_widget_room(const FloatingMonitor& monitor) {
  const PlaceRect& area = usable_area(monitor.place);
  // Example: a work area of 1920 by 1040 gives 1900 by 1020; an area narrower than 20 gives 0, not
  // a negative width.
  return WidgetSize{std::max(0, area.width - 2 * kAnchorMargin), std::max(0, area.height - 2 * kAnchorMargin)};
}

std::optional<PlacePoint> place_floating_widget(std::string_view position, const std::optional<std::string>& monitor_id,
                                                WidgetSize size, const std::vector<FloatingMonitor>& monitors) {
  const FloatingMonitor* monitor = floating_widget_monitor(monitor_id, monitors);
  if (monitor == nullptr) return std::nullopt;
  // The anchor uses the whole geometry, while the clamp below uses the work area.
  const PlacePoint anchored =
      anchor_position(widget_anchor(position).value_or(WidgetAnchor::bottom_right), monitor->place.geometry, size);
  const PlaceRect& area = usable_area(monitor->place);
  // Example: geometry 1920 by 1080, work area from y 32 with height 1048, widget height 1000 at a
  // bottom anchor: y = 30, and clamp_into(30, 1000, 32, 1048) = max(32, min(30, 80)) = 32.
  return PlacePoint{clamp_into(anchored.x, size.width, area.x, area.width),
                    clamp_into(anchored.y, size.height, area.y, area.height)};
}

std::optional<PlacePoint> FloatingWidgetPlacement::place(std::string_view position,
                                                         const std::optional<std::string>& monitor_id, WidgetSize size,
                                                         const std::vector<FloatingMonitor>& monitors) {
  // The settings this call is made under; dropped() ties a drop to the latest such snapshot.
  Inputs now{std::string(position), monitor_id};
  // The settings' own choice of a place: the drop gives way for good.
  if (dropped_ && dropped_under_ != now) dropped_.reset();
  // Recorded before the drop check, so a dropped() after any place() call, even one that cleared
  // the drop, sees the current settings.
  last_ = std::move(now);
  if (dropped_) {
    std::vector<shell::PlaceMonitor> places;
    places.reserve(monitors.size());
    for (const auto& m : monitors) places.push_back(m.place);
    if (const shell::PlaceMonitor* on = shell::find_place_monitor(*dropped_, places)) {
      // The monitor may have moved in the arrangement or shrunk, the widget
      // may have grown: it keeps its place on that monitor, inside it.
      const PlaceRect& area = on->geometry;
      // The clamp uses the monitor's whole geometry, not its work area, so a held drop may overlap
      // a panel.
      return PlacePoint{clamp_into(area.x + dropped_->offset_x, size.width, area.x, area.width),
                        clamp_into(area.y + dropped_->offset_y, size.height, area.y, area.height)};
    }
    // The drop's monitor is gone: forget the drop and fall through to the anchor.
    dropped_.reset();
  }
  return place_floating_widget(position, monitor_id, size, monitors);
}

std::optional<LayerPlace> FloatingWidgetPlacement::layer_place(std::string_view position,
                                                               const std::optional<std::string>& monitor_id,
                                                               WidgetSize size,
                                                               const std::vector<FloatingMonitor>& monitors) {
  // place() runs first: it updates last_ and clears a drop whose settings changed or whose monitor
  // is gone, so below, a held drop always finds its monitor and the point is already clamped.
  const auto point = place(position, monitor_id, size, monitors);
  if (!point) return std::nullopt;
  LayerPlace out;
  if (dropped_) {
    std::vector<shell::PlaceMonitor> places;
    places.reserve(monitors.size());
    for (const auto& m : monitors) places.push_back(m.place);
    const shell::PlaceMonitor* on = shell::find_place_monitor(*dropped_, places);
    // places parallels monitors element by element, so the offset into places is also the index
    // into monitors.
    out.monitor = static_cast<std::size_t>(on - places.data());
    out.top = out.left = true;
    // Margins are the clamped point relative to the monitor's corner: x 2030 on a monitor at x
    // 1920 gives 110.
    out.margin_left = point->x - on->geometry.x;
    out.margin_top = point->y - on->geometry.y;
    return out;
  }
  const FloatingMonitor* monitor = floating_widget_monitor(monitor_id, monitors);
  // monitor is not null here, because place() returned a point and that needs a monitor.
  out.monitor = static_cast<std::size_t>(monitor - monitors.data());
  const WidgetAnchor anchor = widget_anchor(position).value_or(WidgetAnchor::bottom_right);
  // The first switch chooses the vertical edge and the second the horizontal one; a centre anchor
  // sets neither on its axis.
  switch (anchor) {
    case WidgetAnchor::top_left:
    case WidgetAnchor::top_center:
    case WidgetAnchor::top_right:
      out.top = true;
      break;
    case WidgetAnchor::left_center:
    case WidgetAnchor::right_center:
      break;
    case WidgetAnchor::bottom_left:
    case WidgetAnchor::bottom_center:
    case WidgetAnchor::bottom_right:
      out.bottom = true;
      break;
  }
  switch (anchor) {
    case WidgetAnchor::top_left:
    case WidgetAnchor::left_center:
    case WidgetAnchor::bottom_left:
      out.left = true;
      break;
    case WidgetAnchor::top_center:
    case WidgetAnchor::bottom_center:
      break;
    case WidgetAnchor::top_right:
    case WidgetAnchor::right_center:
    case WidgetAnchor::bottom_right:
      out.right = true;
      break;
  }
  if (out.top) out.margin_top = kAnchorMargin;
  // These are the same margins anchor_position uses, so both paths keep an anchored widget at the
  // same distance from its edges.
  if (out.bottom) out.margin_bottom = kAnchorBottomMargin;
  if (out.left) out.margin_left = kAnchorMargin;
  if (out.right) out.margin_right = kAnchorMargin;
  return out;
}

void FloatingWidgetPlacement::dropped(PlacePoint where, WidgetSize size, const std::vector<FloatingMonitor>& monitors) {
  const PlaceRect widget{where.x, where.y, size.width, size.height};
  const FloatingMonitor* best = nullptr;
  std::int64_t best_overlap = 0;
  for (const auto& m : monitors) {
    const std::int64_t shared = overlap(widget, m.place.geometry);
    // Strict greater-than: a monitor sharing no area is never chosen, and on a tie the earlier
    // listed monitor keeps it.
    if (shared > best_overlap) {
      best = &m;
      best_overlap = shared;
    }
  }
  // Before any place() call there are no settings to tie a drop to, so nothing is held and any
  // earlier drop is cleared as well.
  if (best == nullptr || !last_) {
    dropped_.reset();
    return;
  }
  // shell::place_on records the drop against the chosen monitor.
  dropped_ = shell::place_on(best->place, where.x, where.y);
  dropped_under_ = *last_;
}

std::optional<KeptWidgetPlace> FloatingWidgetPlacement::kept() const {
  if (!dropped_) return std::nullopt;
  // Returns the settings the drop was made under, not those of the last place() call.
  return KeptWidgetPlace{dropped_under_.position, dropped_under_.monitor_id, *dropped_};
}

void FloatingWidgetPlacement::restore(const KeptWidgetPlace& kept) {
  // last_ is left alone; the next place() compares its settings with these and keeps the drop only
  // if they match.
  dropped_ = kept.place;
  dropped_under_ = Inputs{kept.position, kept.monitor_id};
}

std::string kept_widget_place_json(const KeptWidgetPlace& kept) {
  std::string out;
  {
    meterlo::json::ObjectWriter object(out);
    object.text("position", kept.position);
    object.optional_text("monitorId", kept.monitor_id);
    // The place's members sit at the same level as position and monitorId.
    shell::write_place_members(object, kept.place);
  }
  return out;
}

std::optional<KeptWidgetPlace> read_kept_widget_place(std::string_view json_text) {
  auto parsed = json::parse_strict(json_text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const auto& object = *parsed;
  const auto position = object.find("position");
  const auto monitor_id = object.find("monitorId");
  // monitorId must be present; null means no id, and any other type rejects the text.
  if (position == object.end() || !position->is_string() || monitor_id == object.end() ||
      !(monitor_id->is_null() || monitor_id->is_string())) {
    return std::nullopt;
  }
  auto place = shell::read_place_members(object);
  // A stored monitor size of zero or below rejects the whole record.
  if (!place || place->monitor_geometry.width < 1 || place->monitor_geometry.height < 1) return std::nullopt;
  KeptWidgetPlace kept;
  kept.position = position->get<std::string>();
  if (monitor_id->is_string()) kept.monitor_id = monitor_id->get<std::string>();
  kept.place = std::move(*place);
  return kept;
}

}  // namespace meterlo::widget
