/*
 * Checks frame_correction, which gives how far a window's client area sits inside its outer
 * rectangle and how much larger that rectangle is, or the default result when any input is
 * missing.
 */
#include "trelmon/frame_correction.h"

#include <gtest/gtest.h>

namespace trelmon {
namespace {

TEST(FrameCorrectionTest, ClientOffsetAndExtraSize) {
  const Rect window{100, 100, 330, 162};
  const Rect client{0, 0, 214, 23};
  const Point origin{108, 131};
  struct Case {
    std::optional<Rect> window;
    std::optional<Rect> client;
    std::optional<Point> origin;
    FrameCorrection expected;
  };
  // First case: dx 108 - 100 = 8, dy 131 - 100 = 31, extra width (330 - 100) - 214 = 16, extra
  // height (162 - 100) - 23 = 39.
  const Case cases[] = {
      {window, client, origin, {8, 31, 16, 39}},
      {Rect{-50, 20, 50, 70}, Rect{0, 0, 100, 50}, Point{-50, 20}, {0, 0, 0, 0}},  // borderless
      {std::nullopt, client, origin, {}},
      {window, std::nullopt, origin, {}},
      {window, client, std::nullopt, {}},
  };
  for (const Case& c : cases) {
    const FrameCorrection got = frame_correction(c.window, c.client, c.origin);
    EXPECT_EQ(got, c.expected) << got.dx << " " << got.dy << " " << got.extra_width << " " << got.extra_height;
  }
}

}  // namespace
}  // namespace trelmon
