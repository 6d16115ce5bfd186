#include "resident/floating_widget_painter.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "resident/provider_icon_pixels.h"
#include "tessun/provider_kind.h"

namespace meterlo::shell {
namespace {

using glance::FloatingWidgetView;

// The page's box, in logical pixels.
constexpr double kBorder = 1;
constexpr double kRadius = 8;
constexpr double kRowPadY = 6;
constexpr double kRowPadX = 8;
constexpr double kIconColumn = 20;
constexpr double kIconSize = 18;
constexpr double kBarsPadX = 6;
constexpr double kLineGap = 2;
// The label column is as wide as the view's widest label, between these:
// a longer label (a name a provider sent that the tables do not know)
// takes a shorter form of itself or ends in an ellipsis.
constexpr double kLabelColumn = 32;
constexpr double kLabelColumnMost = 96;
constexpr double kColumnGap = 12;
// The profile's name above its bars; a longer one than this ends in an
// ellipsis (the tooltip names every profile in full).
constexpr int kNamePx = 11;
constexpr double kNameMost = 180;
constexpr double kNameGap = 2;
// The line that counts the folded profiles.
constexpr int kMorePx = 11;
constexpr double kMoreHeight = 24;
constexpr double kTrackHeight = 8;
constexpr int kTextPx = 12;
constexpr int kEmptyTextPx = 10;
constexpr double kEmptyPadX = 16;
constexpr double kDimmed = 0.55;

// Roboto is the pages' font; the others stand in where it is not installed.
// No CJK family is named: one named before the Latin ones draws Latin text
// too, and loads its large face (≈ 2 MB of heap, and as much of its file)
// for it. Characters the Latin fonts lack fall back through fontconfig, by
// the context's language (see set_language).
constexpr const char* kFontFamily = "Roboto, Noto Sans, DejaVu Sans, Sans";

struct Rgba {
  double r, g, b, a;
};
constexpr Rgba rgb8(int r, int g, int b, double a = 1.0) {
  return Rgba{r / 255.0, g / 255.0, b / 255.0, a};
}

struct Palette {
  Rgba background;  // alpha: the settings' opacity
  Rgba border;
  Rgba text;
  Rgba track;
  Rgba track_shadow;
  Rgba empty_text;
};

// Light: the page's fixed colours. Dark: the same roles on a dark stone.
Palette palette_of(const FloatingWidgetView& view) {
  if (view.dark) {
    return Palette{rgb8(28, 25, 23, view.opacity), rgb8(255, 255, 255, 0.14), rgb8(0xf5, 0xf5, 0xf4),
                   rgb8(255, 255, 255, 0.15),      rgb8(0, 0, 0, 0.25),       rgb8(255, 255, 255, 0.7)};
  }
  return Palette{rgb8(255, 248, 239, view.opacity), rgb8(37, 29, 22, 0.12), rgb8(0x25, 0x1d, 0x16),
                 rgb8(209, 213, 219, 0.3),          rgb8(0, 0, 0, 0.08),    rgb8(156, 163, 175)};
}

void set_source(cairo_t* cr, const Rgba& c) {
  cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a);
}

void rounded_rect(cairo_t* cr, double x, double y, double w, double h, double r) {
  r = std::max(0.0, std::min({r, w / 2, h / 2}));
  cairo_new_sub_path(cr);
  // Starts at the top edge after the top-left corner and runs clockwise,
  // as an SVG rectangle's outline does (the update light's path).
  cairo_move_to(cr, x + r, y);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

double rounded_rect_length(double w, double h, double r) {
  r = std::max(0.0, std::min({r, w / 2, h / 2}));
  return 2 * (w + h) - 8 * r + 2 * M_PI * r;
}

PangoLayout* text_layout(PangoContext* context, const std::string& text, int size_px, int weight) {
  PangoLayout* layout = pango_layout_new(context);
  PangoFontDescription* font = pango_font_description_from_string(kFontFamily);
  pango_font_description_set_absolute_size(font, size_px * PANGO_SCALE);
  pango_font_description_set_weight(font, static_cast<PangoWeight>(weight));
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);
  pango_layout_set_text(layout, text.c_str(), static_cast<int>(text.size()));
  return layout;
}

// The update border (see the page's UpdateBorder): a faint base outline
// and 34 dash segments, the first widest and opaque, the others thinner and
// fainter, that run round the edge one after another.
constexpr int kSegments = 34;
constexpr double kDelayStep = 0.012;
constexpr double kLoopSeconds = 2.2;

struct Segment {
  double delay;  // seconds, negative
  double opacity;
  double width;
};

Segment segment(int t) {
  const double n = 1.0 - static_cast<double>(t) / (kSegments - 1);
  return Segment{-(kSegments - t) * kDelayStep, 0.06 + std::pow(n, 1.55) * 0.94, 0.5 + std::pow(n, 0.85) * 2.75};
}

// The outline of a stroke `s` wide whose outer edge lies on the box's outer
// edge and follows its corners.
void border_outline(cairo_t* cr, const WidgetGeometry& g, double s) {
  rounded_rect(cr, s / 2, s / 2, g.width - s, g.height - s, kRadius - s / 2);
}

void paint_update_border(cairo_t* cr, const WidgetGeometry& g, const WidgetPaintState& state) {
  cairo_save(cr);
  constexpr double kBaseWidth = 0.75;
  // #2563eb at 0x38 while the light runs, at 0xa6 standing still.
  const double base_alpha = state.light_elapsed_s ? 0x38 / 255.0 : 0xa6 / 255.0;
  cairo_set_source_rgba(cr, 0x25 / 255.0, 0x63 / 255.0, 0xeb / 255.0, base_alpha);
  cairo_set_line_width(cr, kBaseWidth);
  border_outline(cr, g, kBaseWidth);
  cairo_stroke(cr);
  if (state.light_elapsed_s) {
    const double lead = kSegments * kDelayStep;
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    for (int t = kSegments - 1; t >= 0; --t) {
      const Segment seg = segment(t);
      const double progress = (*state.light_elapsed_s - (lead + seg.delay)) / kLoopSeconds;
      if (progress < 0 || progress >= 1) continue;
      // A dash of 0.6 % of the outline, moved forward along it.
      const double length = rounded_rect_length(g.width - seg.width, g.height - seg.width, kRadius - seg.width / 2);
      const double dashes[] = {0.006 * length, 0.994 * length};
      cairo_set_dash(cr, dashes, 2, -progress * length);
      cairo_set_line_width(cr, seg.width);
      cairo_set_source_rgba(cr, 0x25 / 255.0, 0x63 / 255.0, 0xeb / 255.0, seg.opacity);
      border_outline(cr, g, seg.width);
      cairo_stroke(cr);
    }
  }
  cairo_restore(cr);
}

// Logos drawn in one dark colour, which the dark palette turns white.
bool monochrome(tessun::ProviderKind kind) {
  return kind == tessun::ProviderKind::openai || kind == tessun::ProviderKind::z_ai;
}

void paint_icon(cairo_t* cr, cairo_surface_t* icon, const WidgetRect& at, bool white) {
  if (icon == nullptr) return;
  const int size = cairo_image_surface_get_width(icon);
  cairo_save(cr);
  cairo_translate(cr, at.x, at.y);
  cairo_scale(cr, at.width / size, at.height / size);
  if (white) {
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_mask_surface(cr, icon, 0, 0);
  } else {
    cairo_set_source_surface(cr, icon, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_paint(cr);
  }
  cairo_restore(cr);
}

}  // namespace

double update_light_run_seconds() {
  return kSegments * kDelayStep + kLoopSeconds;
}

ProviderIcons ProviderIcons::load() {
  ProviderIcons out;
  for (const auto& icon : provider_icon_pixels()) {
    const auto kind = tessun::provider_kind_from_json_name(icon.provider);
    if (!kind || out.icons_.count(*kind) > 0) continue;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, icon.width, icon.height);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
      cairo_surface_destroy(surface);
      continue;
    }
    cairo_surface_flush(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const auto row_bytes = static_cast<std::size_t>(icon.width) * sizeof(std::uint32_t);
    for (int y = 0; y < icon.height; ++y) {
      std::memcpy(data + static_cast<std::ptrdiff_t>(y) * stride,
                  icon.pixels + static_cast<std::ptrdiff_t>(y) * icon.width, row_bytes);
    }
    cairo_surface_mark_dirty(surface);
    out.icons_[*kind] = surface;
  }
  return out;
}

ProviderIcons::~ProviderIcons() {
  for (auto& [kind, surface] : icons_) cairo_surface_destroy(surface);
}

ProviderIcons& ProviderIcons::operator=(ProviderIcons&& other) noexcept {
  if (this == &other) return *this;
  for (auto& [kind, surface] : icons_) cairo_surface_destroy(surface);
  icons_ = std::move(other.icons_);
  other.icons_.clear();
  return *this;
}

cairo_surface_t* ProviderIcons::icon(tessun::ProviderKind kind) const {
  const auto found = icons_.find(kind);
  return found == icons_.end() ? nullptr : found->second;
}

FloatingWidgetPainter::FloatingWidgetPainter() {
  PangoFontMap* map = pango_cairo_font_map_get_default();
  context_ = pango_font_map_create_context(map);
  // Sizes are given in pixels; grey antialiasing reads on a see-through box.
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  pango_cairo_context_set_font_options(context_, options);
  cairo_font_options_destroy(options);
}

FloatingWidgetPainter::~FloatingWidgetPainter() {
  if (context_ != nullptr) g_object_unref(context_);
}

int FloatingWidgetPainter::text_width(const std::string& text, int size_px, int weight) {
  PangoLayout* layout = text_layout(context_, text, size_px, weight);
  PangoRectangle logical{};
  pango_layout_get_extents(layout, nullptr, &logical);
  g_object_unref(layout);
  return static_cast<int>(std::ceil(static_cast<double>(logical.width) / PANGO_SCALE));
}

int FloatingWidgetPainter::text_height(const std::string& text, int size_px, int weight) {
  PangoLayout* layout = text_layout(context_, text, size_px, weight);
  PangoRectangle logical{};
  pango_layout_get_pixel_extents(layout, nullptr, &logical);
  g_object_unref(layout);
  return logical.height;
}

std::string FloatingWidgetPainter::fitted_label(const std::string& label, double column) {
  if (text_width(label, kTextPx, PANGO_WEIGHT_MEDIUM) <= column) return label;
  for (const auto& shorter : glance::shortened_labels(label)) {
    if (text_width(shorter, kTextPx, PANGO_WEIGHT_MEDIUM) <= column) return shorter;
  }
  // Cut at the end with an ellipsis (the layout's own, when drawn).
  return label;
}

void FloatingWidgetPainter::set_language(const std::string& language) {
  if (language == language_) return;
  language_ = language;
  pango_context_set_language(
      context_, language.empty() ? pango_language_get_default() : pango_language_from_string(language.c_str()));
}

WidgetGeometry FloatingWidgetPainter::layout(const FloatingWidgetView& view, const WidgetRoom& room) {
  set_language(view.language);
  WidgetGeometry g;
  const double line_height = text_height("5h 100%", kTextPx, PANGO_WEIGHT_BOLD);
  if (view.profiles.empty()) {
    const double text = text_width(view.empty_text, kEmptyTextPx, PANGO_WEIGHT_NORMAL);
    g.width = std::max(view.min_width, static_cast<int>(std::ceil(2 * kBorder + 2 * kEmptyPadX + text)));
    g.height = static_cast<int>(2 * kBorder + glance::kWidgetTwoBarRowHeight);
    g.empty_text = WidgetRect{kBorder + kEmptyPadX, kBorder, g.width - 2 * kBorder - 2 * kEmptyPadX,
                              static_cast<double>(glance::kWidgetTwoBarRowHeight)};
    return g;
  }
  // Every trailing text is as wide as the widest of the view's texts, every
  // label column as the widest label (within its bounds), every name as
  // the widest name (within its bound).
  int trailing = 0;
  double label_column = kLabelColumn;
  double name_width = 0;
  for (const auto& profile : view.profiles) {
    name_width =
        std::max(name_width, std::min<double>(kNameMost, text_width(profile.name, kNamePx, PANGO_WEIGHT_SEMIBOLD)));
    for (const auto& row : profile.rows) {
      const auto& text = view.show_remaining_time ? row.remaining_text : row.percent_text;
      trailing = std::max(trailing, text_width(text, kTextPx, PANGO_WEIGHT_BOLD));
      label_column = std::max(label_column,
                              std::min<double>(kLabelColumnMost, text_width(row.label, kTextPx, PANGO_WEIGHT_MEDIUM)));
    }
  }
  const double name_height = text_height(view.profiles.front().name, kNamePx, PANGO_WEIGHT_SEMIBOLD);
  // One column of groups. A wider label column widens the box rather than
  // shortening the bars, whose length the settings' bar width sets.
  const double lead = 2 * kRowPadX + kIconColumn + 2 * kBarsPadX;
  const double fixed = lead + label_column + 2 * kColumnGap;
  const double column_width = std::ceil(
      std::max({view.min_width - 2 * kBorder + (label_column - kLabelColumn), fixed + trailing, lead + name_width}));
  const double track_width = std::max(0.0, column_width - fixed - trailing);

  std::vector<int> heights;
  for (const auto& profile : view.profiles) {
    const double lines = static_cast<double>(profile.rows.size());
    const double bars = lines * line_height + std::max(0.0, lines - 1) * kLineGap;
    const double least = profile.rows.size() > 1 ? glance::kWidgetTwoBarRowHeight : glance::kWidgetMinHeight;
    heights.push_back(static_cast<int>(std::max(least, std::ceil(name_height + kNameGap + bars + 2 * kRowPadY))));
  }

  // Which profiles show, in how many columns of which heights: all of them
  // in the fewest columns the room's height allows, as even as they go;
  // with more columns than its width allows, the least used fold away.
  const int room_width = std::max(0, room.width - static_cast<int>(2 * kBorder));
  const int most_columns = std::max(1, static_cast<int>((room_width + 1) / (column_width + 1)));
  // The columns of the groups of `shown` when no column is higher than
  // `limit` (a 1 px line between groups), greedily filled; 0 when a group alone is.
  auto columns_for = [&](const std::vector<std::size_t>& shown, int limit) {
    int columns = 1;
    int used = -1;
    for (const std::size_t i : shown) {
      if (heights[i] > limit) return 0;
      if (used + 1 + heights[i] > limit) {
        ++columns;
        used = heights[i];
      } else {
        used += 1 + heights[i];
      }
    }
    return columns;
  };
  // The least column height that takes `shown` in `columns` columns.
  auto least_height = [&](const std::vector<std::size_t>& shown, int columns) {
    int low = 0, high = -1;
    for (const std::size_t i : shown) {
      low = std::max(low, heights[i]);
      high += 1 + heights[i];
    }
    while (low < high) {
      const int middle = low + (high - low) / 2;
      if (columns_for(shown, middle) <= columns) {
        high = middle;
      } else {
        low = middle + 1;
      }
    }
    return low;
  };
  // Profiles from the least used to the most (the later of equals first).
  std::vector<std::size_t> by_use(view.profiles.size());
  for (std::size_t i = 0; i < by_use.size(); ++i) by_use[i] = i;
  std::stable_sort(by_use.begin(), by_use.end(), [&](std::size_t a, std::size_t b) {
    const double used_a = view.profiles[a].most_used.value_or(-1);
    const double used_b = view.profiles[b].most_used.value_or(-1);
    if (used_a != used_b) return used_a < used_b;
    return a > b;
  });
  std::vector<std::size_t> shown;
  int columns = 1;
  int column_limit = 0;
  for (std::size_t folded = 0; folded < view.profiles.size(); ++folded) {
    std::vector<bool> kept(view.profiles.size(), true);
    for (std::size_t k = 0; k < folded; ++k) kept[by_use[k]] = false;
    shown.clear();
    for (std::size_t i = 0; i < kept.size(); ++i) {
      if (kept[i]) shown.push_back(i);
    }
    const int room_height =
        room.height - static_cast<int>(2 * kBorder) - (folded > 0 ? 1 + static_cast<int>(kMoreHeight) : 0);
    g.folded = folded;
    columns = 0;
    for (int c = 1; c <= std::min<int>(most_columns, static_cast<int>(shown.size())); ++c) {
      const int height = least_height(shown, c);
      if (height <= room_height) {
        columns = c;
        column_limit = height;
        break;
      }
    }
    if (columns > 0) break;
  }
  if (columns == 0) {
    // Not even the most used profile fits: it shows all the same, with the count.
    columns = 1;
    column_limit = least_height(shown, 1);
  }

  g.columns = columns;
  g.width = static_cast<int>(2 * kBorder + columns * column_width + (columns - 1));
  double bottom = kBorder;
  double x = kBorder;
  double y = kBorder;
  int used = -1;
  for (const std::size_t index : shown) {
    const auto& profile = view.profiles[index];
    const double height = heights[index];
    if (used >= 0 && used + 1 + height > column_limit) {
      x += column_width + 1;  // the next column, after its line
      y = kBorder;
      used = -1;
    }
    if (used >= 0) y += 1;  // the separator line
    used += 1 + static_cast<int>(height);
    WidgetRowGeometry row;
    row.profile = index;
    row.row = WidgetRect{x, y, column_width, height};
    const double icon_x = x + kRowPadX + (kIconColumn - kIconSize) / 2;
    row.icon = WidgetRect{icon_x, y + std::round((height - kIconSize) / 2), kIconSize, kIconSize};
    const double lines = static_cast<double>(profile.rows.size());
    const double bars = lines * line_height + std::max(0.0, lines - 1) * kLineGap;
    const double label_x = x + kRowPadX + kIconColumn + kBarsPadX;
    const double group_y = y + std::round((height - (name_height + kNameGap + bars)) / 2);
    row.name = WidgetRect{label_x, group_y, column_width - lead, name_height};
    double line_y = group_y + name_height + kNameGap;
    for (const auto& widget_row : profile.rows) {
      WidgetLineGeometry line;
      line.label = WidgetRect{label_x, line_y, label_column, line_height};
      line.label_text = fitted_label(widget_row.label, label_column);
      line.label_cut = text_width(line.label_text, kTextPx, PANGO_WEIGHT_MEDIUM) > label_column;
      line.track = WidgetRect{label_x + label_column + kColumnGap,
                              line_y + std::round((line_height - kTrackHeight) / 2), track_width, kTrackHeight};
      line.fill_width = widget_row.shown ? track_width * *widget_row.shown / 100.0 : 0;
      line.trailing =
          WidgetRect{line.track.x + track_width + kColumnGap, line_y, static_cast<double>(trailing), line_height};
      row.lines.push_back(std::move(line));
      line_y += line_height + kLineGap;
    }
    g.rows.push_back(std::move(row));
    y += height;
    bottom = std::max(bottom, y);
  }
  if (g.folded > 0) {
    g.more = WidgetRect{kBorder, bottom + 1, g.width - 2 * kBorder, kMoreHeight};
    if (g.folded <= view.more_texts.size()) g.more_text = view.more_texts[g.folded - 1];
    bottom = g.more.y + g.more.height;
  }
  g.height = std::max(glance::kWidgetMinHeight, static_cast<int>(std::ceil(bottom + kBorder)));
  return g;
}

void FloatingWidgetPainter::paint(cairo_t* cr, const FloatingWidgetView& view, const WidgetGeometry& g,
                                  const ProviderIcons& icons, const WidgetPaintState& state) {
  const Palette colors = palette_of(view);
  set_language(view.language);
  pango_cairo_update_context(cr, context_);
  cairo_save(cr);
  // The box: background, then its 1 px border inside the outline.
  rounded_rect(cr, 0, 0, g.width, g.height, kRadius);
  set_source(cr, colors.background);
  cairo_fill_preserve(cr);
  cairo_clip(cr);
  set_source(cr, colors.border);
  cairo_set_line_width(cr, 2 * kBorder);  // half of it falls outside the clip
  rounded_rect(cr, 0, 0, g.width, g.height, kRadius);
  cairo_stroke(cr);

  auto draw_text = [&](const std::string& text, const WidgetRect& at, int size_px, int weight, const Rgba& color,
                       PangoAlignment align, PangoEllipsizeMode ellipsize) {
    PangoLayout* layout = text_layout(context_, text, size_px, weight);
    pango_layout_set_width(layout, static_cast<int>(at.width * PANGO_SCALE));
    pango_layout_set_alignment(layout, align);
    pango_layout_set_ellipsize(layout, ellipsize);
    PangoRectangle logical{};
    pango_layout_get_pixel_extents(layout, nullptr, &logical);
    set_source(cr, color);
    cairo_move_to(cr, at.x, at.y + std::round((at.height - logical.height) / 2));
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
  };

  if (view.profiles.empty()) {
    draw_text(view.empty_text, g.empty_text, kEmptyTextPx, PANGO_WEIGHT_NORMAL, colors.empty_text, PANGO_ALIGN_CENTER,
              PANGO_ELLIPSIZE_NONE);
  }
  for (std::size_t i = 0; i < g.rows.size(); ++i) {
    const auto& row = g.rows[i];
    if (row.profile >= view.profiles.size()) continue;
    const auto& profile = view.profiles[row.profile];
    set_source(cr, colors.border);
    if (row.row.y > kBorder) {
      // The line between groups of a column.
      cairo_rectangle(cr, row.row.x, row.row.y - 1, row.row.width, 1);
      cairo_fill(cr);
    } else if (row.row.x > kBorder) {
      // The line between columns.
      cairo_rectangle(cr, row.row.x - 1, kBorder, 1, g.height - 2 * kBorder - (g.folded > 0 ? g.more.height + 1 : 0));
      cairo_fill(cr);
    }
    if (profile.dimmed) cairo_push_group(cr);
    paint_icon(cr, icons.icon(profile.kind), row.icon, view.dark && monochrome(profile.kind));
    draw_text(profile.name, row.name, kNamePx, PANGO_WEIGHT_SEMIBOLD, colors.text, PANGO_ALIGN_LEFT,
              PANGO_ELLIPSIZE_MIDDLE);
    for (std::size_t j = 0; j < profile.rows.size() && j < row.lines.size(); ++j) {
      const auto& data = profile.rows[j];
      const auto& line = row.lines[j];
      draw_text(line.label_text, line.label, kTextPx, PANGO_WEIGHT_MEDIUM, colors.text, PANGO_ALIGN_LEFT,
                PANGO_ELLIPSIZE_END);
      const WidgetRect& t = line.track;
      rounded_rect(cr, t.x, t.y, t.width, t.height, t.height / 2);
      set_source(cr, colors.track);
      cairo_fill_preserve(cr);
      // The faint inner shadow along the track's top.
      cairo_save(cr);
      cairo_clip(cr);
      set_source(cr, colors.track_shadow);
      cairo_rectangle(cr, t.x, t.y, t.width, 1);
      cairo_fill(cr);
      cairo_restore(cr);
      if (line.fill_width > 0) {
        cairo_save(cr);
        rounded_rect(cr, t.x, t.y, t.width, t.height, t.height / 2);
        cairo_clip(cr);
        rounded_rect(cr, t.x, t.y, line.fill_width, t.height, t.height / 2);
        cairo_set_source_rgb(cr, data.color.red / 255.0, data.color.green / 255.0, data.color.blue / 255.0);
        cairo_fill(cr);
        cairo_restore(cr);
      }
      const auto& trailing = view.show_remaining_time ? data.remaining_text : data.percent_text;
      draw_text(trailing, line.trailing, kTextPx, PANGO_WEIGHT_BOLD, colors.text, PANGO_ALIGN_RIGHT,
                PANGO_ELLIPSIZE_NONE);
    }
    if (profile.dimmed) {
      cairo_pop_group_to_source(cr);
      cairo_paint_with_alpha(cr, kDimmed);
    }
  }
  if (g.folded > 0) {
    set_source(cr, colors.border);
    cairo_rectangle(cr, g.more.x, g.more.y - 1, g.more.width, 1);
    cairo_fill(cr);
    draw_text(g.more_text, g.more, kMorePx, PANGO_WEIGHT_MEDIUM, colors.text, PANGO_ALIGN_CENTER, PANGO_ELLIPSIZE_END);
  }
  cairo_restore(cr);
  if (view.update_border) paint_update_border(cr, g, state);
}

}  // namespace meterlo::shell
