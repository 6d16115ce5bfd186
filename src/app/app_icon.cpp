#include "app/app_icon.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

namespace meterlo::app {
namespace {

constexpr double kPi = 3.14159265358979323846;
// The drawing's own units: the shapes below are laid out on a 128-unit square.
constexpr double kDesign = 128;

}  // namespace

// A gauge on a rounded square. Coverage is sampled 4x4 per pixel for smooth
// edges; at 128 pixels one pixel is one unit.
std::vector<std::uint8_t> draw_app_icon(int size) {
  const int n = size;
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(n) * n * 4, 0);
  const double unit = kDesign / n;
  const auto blend = [&](int px, int py, std::array<double, 3> rgb, double alpha) {
    auto* p = &rgba[(static_cast<std::size_t>(py) * n + px) * 4];
    const double dst_a = p[3] / 255.0;
    const double out_a = alpha + dst_a * (1 - alpha);
    if (out_a <= 0) return;
    for (int c = 0; c < 3; ++c) {
      const double dst = p[c] / 255.0;
      p[c] = static_cast<std::uint8_t>(std::lround((rgb[c] * alpha + dst * dst_a * (1 - alpha)) / out_a * 255));
    }
    p[3] = static_cast<std::uint8_t>(std::lround(out_a * 255));
  };
  const auto coverage = [&](int px, int py, auto&& inside) {
    int hits = 0;
    for (int sy = 0; sy < 4; ++sy) {
      for (int sx = 0; sx < 4; ++sx) {
        hits += inside((px + (sx + 0.5) / 4) * unit, (py + (sy + 0.5) / 4) * unit) ? 1 : 0;
      }
    }
    return hits / 16.0;
  };
  const double c = kDesign / 2;
  const auto rounded_square = [&](double x, double y) {
    const double r = 26, lo = 6 + r, hi = kDesign - 6 - r;
    const double dx = std::max({lo - x, 0.0, x - hi}), dy = std::max({lo - y, 0.0, y - hi});
    return x >= 6 && x <= kDesign - 6 && y >= 6 && y <= kDesign - 6 && dx * dx + dy * dy <= r * r;
  };
  // The gauge's arc runs 270 degrees, open at the bottom; `upto` is the filled share.
  const auto arc = [&](double upto) {
    return [=](double x, double y) {
      const double dx = x - c, dy = y - (c + 6), d = std::hypot(dx, dy);
      if (d < 34 || d > 46) return false;
      double a = std::atan2(dx, -dy) + kPi * 0.75;  // 0 at the lower left end
      if (a < 0) a += 2 * kPi;
      return a <= kPi * 1.5 * upto;
    };
  };
  const auto needle = [&](double x, double y) {
    const double angle = -kPi * 0.75 + kPi * 1.5 * 0.62;
    const double ux = std::sin(angle), uy = -std::cos(angle);
    const double dx = x - c, dy = y - (c + 6);
    const double along = dx * ux + dy * uy, across = std::abs(dx * uy - dy * ux);
    return (along >= 0 && along <= 38 && across <= 4.5 * (1 - along / 48)) || std::hypot(dx, dy) <= 8;
  };
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      blend(x, y, {0.11, 0.16, 0.23}, coverage(x, y, rounded_square));
      blend(x, y, {0.30, 0.36, 0.44}, coverage(x, y, arc(1.0)));
      blend(x, y, {0.27, 0.80, 0.62}, coverage(x, y, arc(0.62)));
      blend(x, y, {0.96, 0.97, 0.98}, coverage(x, y, needle));
    }
  }
  return rgba;
}

}  // namespace meterlo::app
