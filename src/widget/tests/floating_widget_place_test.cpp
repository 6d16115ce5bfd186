#include "widget/floating_widget_place.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

using meterlo::app::ShellMonitor;
using meterlo::shell::PlacePoint;
using meterlo::shell::PlaceRect;
using meterlo::widget::FloatingMonitor;
using meterlo::widget::FloatingWidgetPlacement;
using meterlo::widget::WidgetAnchor;
using meterlo::widget::WidgetSize;

// A record as the shell (and a test build's monitors file) gives it:
// physical pixels.
ShellMonitor shell_monitor(std::optional<std::string> name, int x, int y, unsigned width, unsigned height,
                           double scale) {
  ShellMonitor m;
  m.name = std::move(name);
  m.x = x;
  m.y = y;
  m.width = width;
  m.height = height;
  m.scale_factor = scale;
  return m;
}

// The primary monitor, 2560 x 1440 at the origin with a 40 px panel at the
// bottom of its work area; and, above and left of it, an unnamed monitor at
// scale 2: 3840 x 2160 physical pixels at (-3840, -400), in logical pixels
// 1920 x 1080 at (-1920, -200).
FloatingMonitor panel_monitor() {
  return meterlo::widget::floating_monitor(shell_monitor("DP-1", 0, 0, 2560, 1440, 1.0), PlaceRect{0, 0, 2560, 1400},
                                           true);
}
FloatingMonitor scaled_monitor() {
  return meterlo::widget::floating_monitor(shell_monitor(std::nullopt, -3840, -400, 3840, 2160, 2.0),
                                           PlaceRect{-1920, -200, 1920, 1080}, false);
}
std::vector<FloatingMonitor> two_monitors() {
  return {scaled_monitor(), panel_monitor()};
}

constexpr WidgetSize kOddSize{231, 63};  // odd, so centred places fall on halves

TEST(FloatingWidgetPlace, MonitorsInLogicalPixelsWithTheSettingsIdentifier) {
  const FloatingMonitor panel = panel_monitor();
  EXPECT_EQ(panel.id, "name:DP-1");
  EXPECT_EQ(panel.place.name, "DP-1");
  EXPECT_EQ(panel.place.geometry, (PlaceRect{0, 0, 2560, 1440}));
  EXPECT_TRUE(panel.place.primary);
  const FloatingMonitor scaled = scaled_monitor();
  EXPECT_EQ(scaled.id, "geometry:-3840:-400:3840:2160:2.000");
  EXPECT_EQ(scaled.place.name, "");
  EXPECT_EQ(scaled.place.geometry, (PlaceRect{-1920, -200, 1920, 1080}));
  // A scale the shell could not tell counts as 1.
  EXPECT_EQ(meterlo::widget::floating_monitor(shell_monitor("X", 10, 20, 800, 600, 0.0), {}, false).place.geometry,
            (PlaceRect{10, 20, 800, 600}));
}

TEST(FloatingWidgetPlace, EveryAnchorOnBothMonitors) {
  struct Case {
    const char* position;
    PlacePoint on_panel_monitor;   // whole area 2560 x 1440 at (0, 0); the work area does not count
    PlacePoint on_scaled_monitor;  // 1920 x 1080 at (-1920, -200)
  };
  // Margins 10 at the left, right and top, 50 at the bottom; centred halves
  // rounded away from zero, as a window move rounds them.
  const Case cases[] = {
      {"top-left", {10, 10}, {-1910, -190}},         {"top-center", {1165, 10}, {-1076, -190}},
      {"top-right", {2319, 10}, {-241, -190}},       {"left-center", {10, 689}, {-1910, 309}},
      {"right-center", {2319, 689}, {-241, 309}},    {"bottom-left", {10, 1327}, {-1910, 767}},
      {"bottom-center", {1165, 1327}, {-1076, 767}}, {"bottom-right", {2319, 1327}, {-241, 767}},
  };
  const auto monitors = two_monitors();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    const auto anchor = meterlo::widget::widget_anchor(c.position);
    ASSERT_TRUE(anchor.has_value());
    EXPECT_EQ(meterlo::widget::json_name(*anchor), c.position);
    EXPECT_EQ(meterlo::widget::place_floating_widget(c.position, std::string("name:DP-1"), kOddSize, monitors),
              c.on_panel_monitor);
    EXPECT_EQ(meterlo::widget::place_floating_widget(c.position, std::string("geometry:-3840:-400:3840:2160:2.000"),
                                                     kOddSize, monitors),
              c.on_scaled_monitor);
  }
}

TEST(FloatingWidgetPlace, TheSettingsPageExamples) {
  // A 200 x 60 widget on a 1920 x 1080 monitor at the origin.
  const PlaceRect monitor{0, 0, 1920, 1080};
  EXPECT_EQ(meterlo::widget::anchor_position(WidgetAnchor::bottom_right, monitor, {200, 60}), (PlacePoint{1710, 970}));
  EXPECT_EQ(meterlo::widget::anchor_position(WidgetAnchor::top_center, monitor, {200, 60}), (PlacePoint{860, 10}));
  EXPECT_EQ(meterlo::widget::anchor_position(WidgetAnchor::left_center, monitor, {200, 60}), (PlacePoint{10, 510}));
}

TEST(FloatingWidgetPlace, TheChosenMonitorElseThePrimaryElseTheFirst) {
  struct Case {
    const char* name;
    std::optional<std::string> monitor_id;
    std::vector<FloatingMonitor> monitors;
    std::optional<PlacePoint> top_left;  // of a 231 x 63 widget at "top-left"
  };
  FloatingMonitor no_primary = panel_monitor();
  no_primary.place.primary = false;
  const Case cases[] = {
      {"listed", std::string("geometry:-3840:-400:3840:2160:2.000"), two_monitors(), PlacePoint{-1910, -190}},
      {"no id: the primary, though listed second", std::nullopt, two_monitors(), PlacePoint{10, 10}},
      {"gone", std::string("name:HDMI-9"), two_monitors(), PlacePoint{10, 10}},
      {"ids match byte for byte", std::string("name:dp-1 "), {scaled_monitor(), panel_monitor()}, PlacePoint{10, 10}},
      {"rescaled: another id", std::string("geometry:-3840:-400:3840:2160:1.000"), two_monitors(), PlacePoint{10, 10}},
      {"no primary: the first", std::string("name:HDMI-9"), {scaled_monitor(), no_primary}, PlacePoint{-1910, -190}},
      {"no monitor", std::string("name:DP-1"), {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(meterlo::widget::place_floating_widget("top-left", c.monitor_id, kOddSize, c.monitors), c.top_left);
  }
}

TEST(FloatingWidgetPlace, AnUnknownPositionIsTheDefaultCorner) {
  EXPECT_FALSE(meterlo::widget::widget_anchor("Bottom-Right").has_value());
  EXPECT_FALSE(meterlo::widget::widget_anchor("").has_value());
  EXPECT_EQ(meterlo::widget::place_floating_widget("middle", std::nullopt, kOddSize, two_monitors()),
            (PlacePoint{2319, 1327}));
}

TEST(FloatingWidgetPlace, ATallWidgetStaysInsideTheWorkArea) {
  // A 1920 x 1080 monitor with a 32 px panel at the top and one of 40 px at the bottom.
  const FloatingMonitor panels = meterlo::widget::floating_monitor(shell_monitor("HDMI-1", 0, 0, 1920, 1080, 1.0),
                                                                   PlaceRect{0, 32, 1920, 1008}, true);
  const FloatingMonitor bare =
      meterlo::widget::floating_monitor(shell_monitor("HDMI-2", 1920, 0, 1920, 1080, 1.0), PlaceRect{}, false);
  // The room: the work area (the whole area when the desktop tells none) less 10 px on each side.
  EXPECT_EQ(meterlo::widget::floating_widget_room(panels), (WidgetSize{1900, 988}));
  EXPECT_EQ(meterlo::widget::floating_widget_room(bare), (WidgetSize{1900, 1060}));
  struct Case {
    const char* position;
    WidgetSize size;
    PlacePoint on_panels;
  };
  const Case cases[] = {
      // Small: at the anchor; a top one below the top panel.
      {"bottom-right", {231, 63}, {1679, 967}},
      {"top-left", {231, 63}, {10, 32}},
      // As tall as the room: below the top panel, above the bottom one.
      {"bottom-right", {480, 988}, {1430, 42}},
      {"right-center", {480, 988}, {1430, 46}},
      {"top-center", {480, 988}, {720, 32}},
      // Taller than the work area: its top edge at the work area's top.
      {"bottom-left", {480, 1200}, {10, 32}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.position) + " " + std::to_string(c.size.height));
    const auto at =
        meterlo::widget::place_floating_widget(c.position, std::string("name:HDMI-1"), c.size, {panels, bare});
    ASSERT_TRUE(at.has_value());
    EXPECT_EQ(*at, c.on_panels);
  }
}

// The held drop: where the user left the widget, until something places it.
class FloatingWidgetPlacementTest : public ::testing::Test {
 protected:
  std::optional<PlacePoint> place(WidgetSize size = kOddSize, const char* position = "bottom-right",
                                  std::optional<std::string> monitor_id = std::string("name:DP-1")) {
    return placement.place(position, monitor_id, size, monitors);
  }

  std::vector<FloatingMonitor> monitors = two_monitors();
  FloatingWidgetPlacement placement;
  static constexpr PlacePoint kAnchor{2319, 1327};
};

TEST_F(FloatingWidgetPlacementTest, ADropStaysUntilTheSettingsPlaceTheWidget) {
  struct Case {
    const char* name;
    WidgetSize size;
    const char* position;
    std::optional<std::string> monitor_id;
    PlacePoint expected;
    PlacePoint then;  // placed again with the first inputs
  };
  constexpr PlacePoint kDrop{700, 400};
  const Case cases[] = {
      {"nothing changed: held", kOddSize, "bottom-right", std::string("name:DP-1"), kDrop, kDrop},
      {"a new size: held", {240, 90}, "bottom-right", std::string("name:DP-1"), kDrop, kDrop},
      // Once the settings place it anew, the drop is forgotten for good.
      {"a new position", kOddSize, "top-left", std::string("name:DP-1"), {10, 10}, kAnchor},
      {"a new monitor",
       kOddSize,
       "bottom-right",
       std::string("geometry:-3840:-400:3840:2160:2.000"),
       {-241, 767},
       kAnchor},
      {"the monitor setting cleared", kOddSize, "bottom-right", std::nullopt, kAnchor, kAnchor},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    placement = FloatingWidgetPlacement{};
    ASSERT_EQ(place(), kAnchor);
    placement.dropped(kDrop, kOddSize, monitors);
    EXPECT_EQ(place(c.size, c.position, c.monitor_id), c.expected);
    EXPECT_EQ(place(), c.then);
  }
}

TEST_F(FloatingWidgetPlacementTest, ADropIsKeptForTheNextStart) {
  ASSERT_EQ(place(), kAnchor);
  EXPECT_EQ(placement.kept(), std::nullopt);
  placement.dropped({700, 400}, kOddSize, monitors);
  const auto kept = placement.kept();
  ASSERT_TRUE(kept.has_value());
  const std::string json = meterlo::widget::kept_widget_place_json(*kept);
  EXPECT_EQ(json, R"({"position":"bottom-right","monitorId":"name:DP-1","monitor":"DP-1","monitorX":0,"monitorY":0,)"
                  R"("monitorWidth":2560,"monitorHeight":1440,"offsetX":700,"offsetY":400})");
  ASSERT_EQ(meterlo::widget::read_kept_widget_place(json), kept);

  // The next start, with the same settings: where it was left, also after
  // it grew; inside its monitor when it no longer fits there.
  struct Case {
    const char* name;
    WidgetSize size;
    const char* position;
    std::optional<PlacePoint> expected;
  };
  const Case cases[] = {
      {"the same settings", kOddSize, "bottom-right", PlacePoint{700, 400}},
      {"a taller widget", {231, 1200}, "bottom-right", PlacePoint{700, 240}},
      {"another position chosen meanwhile", kOddSize, "top-left", PlacePoint{10, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FloatingWidgetPlacement next;
    next.restore(*meterlo::widget::read_kept_widget_place(json));
    EXPECT_EQ(next.place(c.position, std::string("name:DP-1"), c.size, monitors), c.expected);
    EXPECT_EQ(next.kept().has_value(), std::string_view(c.position) == "bottom-right");
  }
}

TEST(KeptWidgetPlace, TextsThatAreNoPlaceAreRefused) {
  const std::string good = R"({"position":"top-left","monitorId":null,"monitor":"","monitorX":-1920,"monitorY":0,)"
                           R"("monitorWidth":1920,"monitorHeight":1080,"offsetX":5,"offsetY":6})";
  const auto read = meterlo::widget::read_kept_widget_place(good);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->monitor_id, std::nullopt);
  EXPECT_EQ(read->place.monitor_geometry, (PlaceRect{-1920, 0, 1920, 1080}));
  EXPECT_EQ(meterlo::widget::kept_widget_place_json(*read), good);
  const auto with = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  const std::string bad[] = {
      "",
      "[]",
      "{}",
      good.substr(0, good.size() - 1),
      with(R"("position":"top-left",)", ""),
      with(R"("monitorId":null)", R"("monitorId":7)"),
      with(R"("monitorId":null,)", ""),
      with(R"("monitor":"")", R"("monitor":null)"),
      with(R"("offsetX":5)", R"("offsetX":5.5)"),
      with(R"("offsetY":6)", R"("offsetY":"6")"),
      with(R"("monitorWidth":1920)", R"("monitorWidth":0)"),
      with(R"("monitorX":-1920)", R"("monitorX":99999999999)"),
      with(R"("offsetX":5)", R"("offsetX":5,"offsetX":5)"),
  };
  for (const auto& text : bad) EXPECT_EQ(meterlo::widget::read_kept_widget_place(text), std::nullopt) << text;
}

TEST_F(FloatingWidgetPlacementTest, ADropOnAMonitorThatIsGoneGoesBackToTheAnchor) {
  ASSERT_EQ(place(), kAnchor);
  // Dropped on the unnamed scaled monitor, mostly: from (-200, 100) it
  // reaches 31 px into DP-1, and is kept inside the scaled one.
  placement.dropped({-200, 100}, kOddSize, monitors);
  ASSERT_TRUE(placement.held_drop().has_value());
  EXPECT_EQ(placement.held_drop()->monitor_geometry, (PlaceRect{-1920, -200, 1920, 1080}));
  EXPECT_EQ(place(), (PlacePoint{-231, 100}));
  monitors = {panel_monitor()};
  EXPECT_EQ(place(), kAnchor);
  EXPECT_FALSE(placement.held_drop().has_value());
  // It does not come back with the monitor.
  monitors = two_monitors();
  EXPECT_EQ(place(), kAnchor);
}

TEST_F(FloatingWidgetPlacementTest, ADropMovesWithItsMonitorAndStaysInsideIt) {
  monitors = {panel_monitor(), meterlo::widget::floating_monitor(shell_monitor("HDMI-2", 2560, 0, 1920, 1080, 1.0),
                                                                 PlaceRect{2560, 0, 1920, 1080}, false)};
  ASSERT_EQ(place(), kAnchor);
  placement.dropped({4300, 1000}, kOddSize, monitors);  // at HDMI-2's right edge, sticking out
  // Held on HDMI-2, inside it.
  EXPECT_EQ(place(), (PlacePoint{4249, 1000}));
  // HDMI-2 moves to the left of DP-1 and gets smaller: the widget keeps its
  // place on it, moved inside.
  monitors[1] =
      meterlo::widget::floating_monitor(shell_monitor("HDMI-2", -1280, 0, 1280, 720, 1.0), PlaceRect{}, false);
  EXPECT_EQ(place(), (PlacePoint{-231, 657}));
}

TEST_F(FloatingWidgetPlacementTest, ADropOffEveryMonitorHoldsNothing) {
  ASSERT_EQ(place(), kAnchor);
  placement.dropped({9000, 9000}, kOddSize, monitors);
  EXPECT_FALSE(placement.held_drop().has_value());
  EXPECT_EQ(place(), kAnchor);
}

TEST_F(FloatingWidgetPlacementTest, AsALayerSurfaceAnchoredToTheAnchorsEdges) {
  using meterlo::widget::LayerPlace;
  struct Case {
    const char* position;
    LayerPlace expected;  // on DP-1, the second monitor listed
  };
  // {monitor, top, bottom, left, right, margins top, bottom, left, right}
  const Case cases[] = {
      {"top-left", {1, true, false, true, false, 10, 0, 10, 0}},
      {"top-center", {1, true, false, false, false, 10, 0, 0, 0}},
      {"top-right", {1, true, false, false, true, 10, 0, 0, 10}},
      {"left-center", {1, false, false, true, false, 0, 0, 10, 0}},
      {"right-center", {1, false, false, false, true, 0, 0, 0, 10}},
      {"bottom-left", {1, false, true, true, false, 0, 50, 10, 0}},
      {"bottom-center", {1, false, true, false, false, 0, 50, 0, 0}},
      {"bottom-right", {1, false, true, false, true, 0, 50, 0, 10}},
      {"middle", {1, false, true, false, true, 0, 50, 0, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    placement = FloatingWidgetPlacement{};
    EXPECT_EQ(placement.layer_place(c.position, std::string("name:DP-1"), kOddSize, monitors), c.expected);
  }
  // Without a monitor setting: the primary monitor; without a primary, the first.
  EXPECT_EQ(placement.layer_place("top-left", std::nullopt, kOddSize, monitors)->monitor, 1u);
  monitors[1].place.primary = false;
  EXPECT_EQ(placement.layer_place("top-left", std::nullopt, kOddSize, monitors)->monitor, 0u);
  EXPECT_EQ(placement.layer_place("top-left", std::nullopt, kOddSize, {}), std::nullopt);

  // A drop: at its offsets from its monitor's top-left corner.
  monitors = two_monitors();
  ASSERT_TRUE(placement.layer_place("bottom-right", std::string("name:DP-1"), kOddSize, monitors));
  placement.dropped({-1000, 100}, kOddSize, monitors);
  EXPECT_EQ(placement.layer_place("bottom-right", std::string("name:DP-1"), kOddSize, monitors),
            (LayerPlace{0, true, false, true, false, 300, 0, 920, 0}));
}

}  // namespace
