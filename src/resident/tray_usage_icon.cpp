/*
 * Lays out and paints the pinned profiles' usage bars on a cairo ARGB32 surface, then converts the
 * pixels to straight RGBA. layout_for derives margins, gaps, bar height and the number of profiles
 * that fit from the icon size, and tray_profiles_shown exposes that count. draw_tray_usage walks
 * the profiles that fit and draws each one's two bars through draw_bar and rounded_bar.
 */
#include "resident/tray_usage_icon.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace meterlo::shell {
namespace {

struct Layout {
  int margin = 0;
  int bar_height = 0;
  int inner_gap = 0;  // between a profile's two bars
  int outer_gap = 0;  // between profiles
  int shown = 0;
  int top = 0;
};

// Example at size 22 with 3 pinned: margin 1, inner_gap 1, outer_gap 2, room 20. Three profiles
// need 25 px, so n drops to 2. bar_height is (20 − 2 − 2) / 4 = 4, which uses all 20 px, so top =
// 1.
Layout layout_for(int size, int pinned) {
  Layout l;
  l.margin = std::max(1, size / 16);
  l.inner_gap = std::max(1, size / 24);
  l.outer_gap = std::max(2, size / 12);
  const int room = size - 2 * l.margin;
  // Below 20 px a bar of two pixels still shows its fill; above, three.
  const int least = size < 20 ? 2 : 3;
  auto height_of = [&](int n) { return n * (2 * least + l.inner_gap) + (n - 1) * l.outer_gap; };
  // The loop never goes below two, so two or fewer pinned profiles are all kept at any size. Their
  // bar_height then floors at 1.
  int n = pinned;
  while (n > 2 && height_of(n) > room) --n;
  l.shown = n;
  if (n == 0) return l;
  l.bar_height = std::max(1, (room - n * l.inner_gap - (n - 1) * l.outer_gap) / (2 * n));
  const int used = n * (2 * l.bar_height + l.inner_gap) + (n - 1) * l.outer_gap;
  l.top = l.margin + std::max(0, (room - used) / 2);
  return l;
}

void rounded_bar(cairo_t* cr, double x, double y, double width, double height) {
  // The corner radius is at most 2 px and at most half the height. A fill narrower than two radii,
  // such as the 1-pixel minimum, is drawn as a plain rectangle.
  const double r = std::min(height / 2.0, 2.0);
  if (width < 2 * r) {
    cairo_rectangle(cr, x, y, width, height);
    return;
  }
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + width - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + width - r, y + height - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + height - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

void draw_bar(cairo_t* cr, const glance::UsageBar& bar, int x, int y, int width, int height) {
  if (bar.shown && *bar.shown <= 0 && bar.color == glance::kBarDarkRed) {
    // Nothing left (the reversed display): an empty bar would read as "no
    // usage yet", so the track itself turns red.
    cairo_set_source_rgba(cr, bar.color.red / 255.0, bar.color.green / 255.0, bar.color.blue / 255.0, 0.6);
  } else {
    // A mid grey, half see-through: light on a dark panel, dark on a light one.
    cairo_set_source_rgba(cr, 0.55, 0.55, 0.55, 0.6);
  }
  rounded_bar(cr, x, y, width, height);
  cairo_fill(cr);
  if (!bar.shown || *bar.shown <= 0) return;
  // Any use shows at least a pixel.
  const int filled = std::clamp(static_cast<int>(std::lround(width * *bar.shown / 100.0)), 1, width);
  cairo_set_source_rgb(cr, bar.color.red / 255.0, bar.color.green / 255.0, bar.color.blue / 255.0);
  rounded_bar(cr, x, y, filled, height);
  cairo_fill(cr);
}

}  // namespace

int tray_profiles_shown(int size, int pinned) {
  return layout_for(size, pinned).shown;
}

IconImage draw_tray_usage(const std::vector<glance::TrayProfileBars>& profiles, int size) {
  // Starts all zero, so pixels skipped below for zero alpha stay fully transparent.
  IconImage image{size, std::vector<unsigned char>(static_cast<std::size_t>(size) * size * 4, 0)};
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(surface);
  const Layout l = layout_for(size, static_cast<int>(profiles.size()));
  const int width = size - 2 * l.margin;
  int y = l.top;
  for (int i = 0; i < l.shown; ++i) {
    draw_bar(cr, profiles[static_cast<std::size_t>(i)].five_hour, l.margin, y, width, l.bar_height);
    y += l.bar_height + l.inner_gap;
    draw_bar(cr, profiles[static_cast<std::size_t>(i)].seven_day, l.margin, y, width, l.bar_height);
    y += l.bar_height + l.outer_gap;
  }
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  // Cairo's pixels are premultiplied native-endian words; the image is straight RGBA.
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int row = 0; row < size; ++row) {
    for (int col = 0; col < size; ++col) {
      std::uint32_t word = 0;
      std::memcpy(&word, data + row * stride + col * 4, sizeof word);
      // In a native ARGB32 word alpha is the top byte, then red, green and blue. Shifts of 16, 8
      // and 0 for channels 0–2 give the R, G, B order of the output.
      const unsigned alpha = word >> 24;
      unsigned char* out = image.rgba.data() + (static_cast<std::size_t>(row) * size + col) * 4;
      if (alpha == 0) continue;
      for (int channel = 0; channel < 3; ++channel) {
        const unsigned premultiplied = (word >> (16 - 8 * channel)) & 0xFF;
        // Un-premultiplies with rounding. Example: premultiplied 64 at alpha 128 gives (16320 +
        // 64) / 128 = 128.
        out[channel] = static_cast<unsigned char>(std::min(255u, (premultiplied * 255 + alpha / 2) / alpha));
      }
      out[3] = static_cast<unsigned char>(alpha);
    }
  }
  cairo_surface_destroy(surface);
  return image;
}

}  // namespace meterlo::shell
