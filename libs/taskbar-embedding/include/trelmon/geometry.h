// Screen geometry in physical pixels, as the window system reports it.
#pragma once

#include <cstdint>

namespace trelmon {

struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

// Right and bottom are exclusive.
struct Rect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;

  std::int32_t width() const { return right - left; }
  std::int32_t height() const { return bottom - top; }
  bool contains(Point p) const { return left <= p.x && p.x < right && top <= p.y && p.y < bottom; }

  friend bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace trelmon
