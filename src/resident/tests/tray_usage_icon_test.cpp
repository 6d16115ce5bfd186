#include "resident/tray_usage_icon.h"

#include <gtest/gtest.h>

#include <array>

namespace meterlo::shell {
namespace {

using glance::BarColor;
using glance::TrayProfileBars;
using glance::UsageBar;
using Rgba = std::array<unsigned char, 4>;

Rgba at(const IconImage& image, int x, int y) {
  const auto* p = image.rgba.data() + (static_cast<std::size_t>(y) * image.size + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

Rgba opaque(BarColor c) {
  return {c.red, c.green, c.blue, 255};
}

// The bars a column meets, top to bottom: each run of opaque pixels once.
std::vector<Rgba> bars_down(const IconImage& image, int x) {
  std::vector<Rgba> runs;
  bool in_run = false;
  for (int y = 0; y < image.size; ++y) {
    const Rgba p = at(image, x, y);
    const bool solid = p[3] == 255;
    if (solid && !in_run) runs.push_back(p);
    in_run = solid;
  }
  return runs;
}

TEST(TrayUsageIconTest, AsManyProfilesAsStayReadableAtLeastTwo) {
  struct Case {
    int size;
    int pinned;
    int shown;
  };
  const Case cases[] = {{16, 1, 1}, {16, 2, 2}, {16, 5, 2}, {22, 3, 2}, {24, 3, 2},
                        {32, 3, 3}, {32, 4, 3}, {48, 3, 3}, {48, 9, 3}, {22, 0, 0}};
  for (const auto& c : cases) EXPECT_EQ(tray_profiles_shown(c.size, c.pinned), c.shown) << c.size << " " << c.pinned;
}

TEST(TrayUsageIconTest, EachProfileDrawsItsTwoBarsFilledToTheShareInTheirColours) {
  const std::vector<TrayProfileBars> profiles = {
      {UsageBar{90, glance::kBarLightRed}, UsageBar{20, glance::kBarGreen}},
      {UsageBar{}, UsageBar{100, glance::kBarDarkRed}},
      {UsageBar{50, glance::kBarGreen}, UsageBar{50, glance::kBarGreen}},
  };
  for (int size : {16, 22, 24, 32, 48}) {
    const IconImage image = draw_tray_usage(profiles, size);
    ASSERT_EQ(image.size, size);
    ASSERT_EQ(image.rgba.size(), static_cast<std::size_t>(size * size * 4));
    const int shown = tray_profiles_shown(size, 3);
    // Near the left end every bar with usage shows its colour; the empty
    // five-hour track of the second profile shows none.
    std::vector<Rgba> expected = {opaque(glance::kBarLightRed), opaque(glance::kBarGreen), opaque(glance::kBarDarkRed)};
    if (shown == 3) expected.insert(expected.end(), 2, opaque(glance::kBarGreen));
    EXPECT_EQ(bars_down(image, size / 8), expected) << size;
    // Past the middle only the full and the 90 % bars reach.
    EXPECT_EQ(bars_down(image, size * 3 / 4),
              (std::vector<Rgba>{opaque(glance::kBarLightRed), opaque(glance::kBarDarkRed)}))
        << size;
    // Between the bars and around them the panel shows through.
    EXPECT_EQ(at(image, 0, 0)[3], 0) << size;
  }
}

TEST(TrayUsageIconTest, TheTrackIsHalfSeeThroughGreySoThatItReadsOnLightAndDarkPanels) {
  const IconImage image = draw_tray_usage({TrayProfileBars{}}, 22);
  const Rgba track = at(image, 11, 6);
  EXPECT_GT(track[3], 100);
  EXPECT_LT(track[3], 200);
  EXPECT_EQ(track[0], track[1]);
  EXPECT_EQ(track[1], track[2]);
  EXPECT_GT(track[0], 96);
  EXPECT_LT(track[0], 160);
}

TEST(TrayUsageIconTest, AUsedUpWindowInTheReversedDisplayIsToldApartFromNoUsage) {
  // Reversed, a used-up window shows no share left at all; it must not look
  // like a profile without usage.
  const TrayProfileBars used_up{UsageBar{glance::shown_share(100, true), glance::bar_color(100, true)},
                                UsageBar{glance::shown_share(130, true), glance::bar_color(130, true)}};
  for (int size : {16, 22, 24, 32, 48}) {
    const IconImage none = draw_tray_usage({TrayProfileBars{}}, size);
    const IconImage out = draw_tray_usage({used_up}, size);
    EXPECT_NE(out.rgba, none.rgba) << size;
    // Its track reads red, half see-through like the grey one.
    bool red = false;
    for (int y = 0; y < size; ++y) {
      const Rgba p = at(out, size / 2, y);
      if (p[3] > 100 && p[3] < 200 && p[0] > 180 && p[1] < 80 && p[2] < 80) red = true;
    }
    EXPECT_TRUE(red) << size;
  }
}

}  // namespace
}  // namespace meterlo::shell
