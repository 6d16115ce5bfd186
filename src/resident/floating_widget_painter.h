// Draws the floating widget's box (glance/floating_widget.h) with cairo and
// Pango, in logical pixels: the rounded box in the light or dark palette
// at the settings' opacity, one group per profile with its provider icon,
// its name and its bar lines (label, track filled in the bar's colour,
// percentage or time to the reset; every label column as wide as the
// widest label of the view and every trailing text as wide as the widest
// trailing text, so all bars start and end at one place), groups of the
// last known usage dimmed, the empty text, and the update border with its
// light running round the edge. Outside the rounded box every pixel stays
// clear.
//
// The box keeps inside the room it is given (its monitor's work area):
// groups that do not fit one column stand in more columns, and when the
// columns do not fit side by side either, the least used profiles fold
// into one line that counts them ("+3 more").
//
// Pure drawing (no GTK window, no display): any thread, one painter per
// thread (Pango's layouts are not shared).
#pragma once

#include <cairo.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "glance/floating_widget.h"

typedef struct _PangoContext PangoContext;

namespace meterlo::shell {

// The provider icons, from the same artwork the pages show, drawn at build
// time at twice the drawn size for sharp scaled-up screens
// (provider_icon_pixels.h). A provider whose file is missing has none (the
// row keeps its place). Owns its surfaces.
class ProviderIcons {
 public:
  ProviderIcons() = default;
  static ProviderIcons load();
  ~ProviderIcons();
  ProviderIcons(ProviderIcons&& other) noexcept : icons_(std::move(other.icons_)) { other.icons_.clear(); }
  ProviderIcons& operator=(ProviderIcons&& other) noexcept;
  ProviderIcons(const ProviderIcons&) = delete;
  ProviderIcons& operator=(const ProviderIcons&) = delete;

  // Null when the provider has none.
  cairo_surface_t* icon(tessun::ProviderKind kind) const;

 private:
  std::map<tessun::ProviderKind, cairo_surface_t*> icons_;
};

// Where things lie in the box, in logical pixels from its top-left corner.
struct WidgetRect {
  double x = 0, y = 0, width = 0, height = 0;
};
struct WidgetLineGeometry {
  WidgetRect label;
  std::string label_text;  // the label as it fits its column
  bool label_cut = false;  // too wide even so: drawn ending in an ellipsis
  WidgetRect track;
  double fill_width = 0;  // 0: no fill
  WidgetRect trailing;
};
struct WidgetRowGeometry {
  std::size_t profile = 0;  // its index among the view's profiles
  WidgetRect row;
  WidgetRect icon;
  WidgetRect name;  // the profile's name; a longer one ends in an ellipsis in its middle
  std::vector<WidgetLineGeometry> lines;
};
struct WidgetGeometry {
  int width = 0;
  int height = 0;
  int columns = 1;
  // One per profile shown, column after column, each column top down in
  // the view's order.
  std::vector<WidgetRowGeometry> rows;
  std::size_t folded = 0;  // profiles left out for want of room
  WidgetRect more;         // the line that counts them, when there are any
  std::string more_text;
  WidgetRect empty_text;  // with no profile
};

// The most the box may take, in logical pixels.
struct WidgetRoom {
  int width = 1 << 20;
  int height = 1 << 20;
  bool operator==(const WidgetRoom&) const = default;
};

// What the window adds to the view while drawing.
struct WidgetPaintState {
  // Seconds since the update border's light began a run round the edge;
  // nullopt between runs (the border then stands still).
  std::optional<double> light_elapsed_s;
};

// How long a run of the light takes, in seconds: the last segment home.
double update_light_run_seconds();

class FloatingWidgetPainter {
 public:
  FloatingWidgetPainter();
  ~FloatingWidgetPainter();
  FloatingWidgetPainter(const FloatingWidgetPainter&) = delete;
  FloatingWidgetPainter& operator=(const FloatingWidgetPainter&) = delete;

  // The box's size and layout for `view` inside `room` (see above). At
  // least one profile always shows, however small the room.
  WidgetGeometry layout(const glance::FloatingWidgetView& view, const WidgetRoom& room = {});
  // Draws `view` laid out as `geometry` into `cr` at its origin; the
  // surface under it should start clear.
  void paint(cairo_t* cr, const glance::FloatingWidgetView& view, const WidgetGeometry& geometry,
             const ProviderIcons& icons, const WidgetPaintState& state = {});

 private:
  int text_width(const std::string& text, int size_px, int weight);
  int text_height(const std::string& text, int size_px, int weight);
  std::string fitted_label(const std::string& label, double column);
  void set_language(const std::string& language);

  PangoContext* context_ = nullptr;
  std::string language_;
};

}  // namespace meterlo::shell
