#include "trelmon/window_styles.h"

#include <gtest/gtest.h>

#include "trelmon/testing/test_desktop.h"

namespace trelmon {
namespace {

using testing::handle_text;
using testing::TestDesktop;

TEST(WindowStylesTest, ChildStyleDropsTheFrameAndMakesAChild) {
  const std::pair<std::uint64_t, std::uint64_t> cases[] = {
      {0x16CF0000, 0x56000000},          // overlapped window, visible: caption, menu, sizing and boxes go
      {0x94C80000, 0x54000000},          // popup with caption and menu, visible
      {0x40000000, 0x40000000},          // already a child
      {0x0, 0x40000000},                 //
      {0xFFFFFFFF, 0x7F30FFFF},          // every bit: only the six frame bits go, WS_CHILD stays
      {0xFFFFFFFF16CF0000, 0x56000000},  // upper bits are dropped
  };
  for (const auto& [style, child] : cases) {
    EXPECT_EQ(static_cast<std::uint64_t>(child_style(static_cast<std::intptr_t>(style))), child) << std::hex << style;
  }
}

TEST(WindowStylesTest, ChildExtendedStyleDropsEdgesAndTheAppWindowFlag) {
  const std::pair<std::uint64_t, std::uint64_t> cases[] = {
      {0x40100, 0x0},             // app window with a window edge
      {0x60301, 0x0},             // every dropped flag
      {0x8, 0x8},                 // topmost stays
      {0x80088, 0x80088},         // layered, tool window, topmost stay
      {0xFFFFFFFF, 0xFFF9FCFE},   //
      {0x1234567800000208, 0x8},  // upper bits are dropped
  };
  for (const auto& [style, child] : cases) {
    EXPECT_EQ(static_cast<std::uint64_t>(child_extended_style(static_cast<std::intptr_t>(style))), child)
        << std::hex << style;
  }
}

TEST(WindowStylesTest, OnlyChangedValuesAreWrittenAndTheFrameRecomputedOnce) {
  struct Case {
    std::intptr_t style;
    std::intptr_t extended;
    std::vector<std::string> calls;
  };
  TestDesktop desktop;
  const std::string w = handle_text(desktop.hosted);
  const Case cases[] = {
      {0x16CF0000, 0x40100, {}},
      {0x56000000, 0x40100, {"set_style " + w + " 0x56000000", "refresh_frame " + w}},
      {0x16CF0000, 0x0, {"set_extended_style " + w + " 0x0", "refresh_frame " + w}},
      {0x56000000, 0x0, {"set_style " + w + " 0x56000000", "set_extended_style " + w + " 0x0", "refresh_frame " + w}},
  };
  for (const Case& c : cases) {
    TestDesktop fresh;
    set_window_styles(*fresh.windows, fresh.hosted, c.style, c.extended);
    EXPECT_EQ(fresh.windows->calls(), c.calls) << std::hex << c.style << " " << c.extended;
    EXPECT_EQ(fresh.windows->style(fresh.hosted), c.style);
    EXPECT_EQ(fresh.windows->extended_style(fresh.hosted), c.extended);
  }
}

}  // namespace
}  // namespace trelmon
