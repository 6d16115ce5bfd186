// The main window's place: put back where it stood on its monitor, centred
// when that monitor is gone, and kept inside the work area as it grows.
#include "windows_process/window_place.h"

#include <gtest/gtest.h>

namespace meterlo::shell {
namespace {

// A 1440 x 900 laptop screen with a 33-pixel panel on top, and a 1920 x
// 1080 monitor to its right without one.
const PlaceMonitor kLaptop{"eDP-1", {0, 0, 1440, 900}, {0, 33, 1440, 867}, true};
const PlaceMonitor kOffice{"HDMI-1", {1440, 0, 1920, 1080}, {1440, 0, 1920, 1080}, false};

TEST(WindowPlaceTest, AWindowShowsAgainWhereItStoodOnItsMonitorElseCentred) {
  struct Case {
    const char* name;
    WindowPlace place;
    std::vector<PlaceMonitor> monitors;
    std::optional<PlacePoint> shown;
  };
  const PlaceMonitor office_on_the_left{"HDMI-1", {-1920, 0, 1920, 1080}, {-1920, 0, 1920, 1080}, false};
  const PlaceMonitor laptop_no_primary{"eDP-1", {0, 0, 1440, 900}, {0, 33, 1440, 867}, false};
  const PlaceMonitor unnamed{"", {0, 0, 1440, 900}, {0, 33, 1440, 867}, true};
  const Case cases[] = {
      {"the same place", place_on(kLaptop, 300, 283), {kLaptop, kOffice}, PlacePoint{300, 283}},
      {"on the second monitor", place_on(kOffice, 1440 + 200, 100), {kLaptop, kOffice}, PlacePoint{1640, 100}},
      // Rearranged: the monitor is now left of the laptop; the window stays on it.
      {"its monitor moved", place_on(kOffice, 1440 + 200, 100), {kLaptop, office_on_the_left}, PlacePoint{-1720, 100}},
      // Half below the bottom: moved up into the work area.
      {"partly outside", place_on(kLaptop, 300, 700), {kLaptop}, PlacePoint{300, 900 - 410}},
      // Above the panel: moved down under it.
      {"under the panel", place_on(kLaptop, 10, 0), {kLaptop}, PlacePoint{10, 33}},
      {"its monitor gone: centred on the primary one",
       place_on(kOffice, 1440 + 200, 100),
       {kLaptop},
       PlacePoint{(1440 - 610) / 2, 33 + (867 - 410) / 2}},
      {"no primary: centred on the first",
       place_on(kOffice, 1440 + 200, 100),
       {laptop_no_primary},
       PlacePoint{(1440 - 610) / 2, 33 + (867 - 410) / 2}},
      {"a monitor without a name, found by its geometry", place_on(unnamed, 300, 283), {unnamed}, PlacePoint{300, 283}},
      {"no monitor at all", place_on(kLaptop, 300, 283), {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(restored_position(c.place, 610, 410, c.monitors), c.shown);
  }
}

TEST(WindowPlaceTest, OfMonitorsOfOneNameTheOneOfTheSameGeometryIsPreferred) {
  const PlaceMonitor twin{"HDMI-1", {3360, 0, 1920, 1080}, {3360, 0, 1920, 1080}, false};
  const std::vector<PlaceMonitor> monitors{kLaptop, twin, kOffice};
  EXPECT_EQ(find_place_monitor(place_on(kOffice, 1500, 40), monitors), &monitors[2]);
  // Another resolution: still the monitor of that name.
  const std::vector<PlaceMonitor> resized{kLaptop, {"HDMI-1", {1440, 0, 1280, 720}, {1440, 0, 1280, 720}, false}};
  EXPECT_EQ(find_place_monitor(place_on(kOffice, 1500, 40), resized), &resized[1]);
}

TEST(WindowPlaceTest, AGrowingWindowMovesUpFirstThenStopsGrowing) {
  const PlaceRect area = kLaptop.work_area;  // 33 to 900
  struct Case {
    int y, height;
    VerticalFit fit;
  };
  const Case cases[] = {
      {335, 410, {335, 410}},  // fits
      {335, 633, {267, 633}},  // the third card: up until its bottom is the work area's
      {100, 867, {33, 867}},   // as tall as the work area: at its top
      {335, 1100, {33, 867}},  // taller: at the top, as tall as the work area
      {0, 410, {33, 410}},     // above the panel
  };
  for (const auto& c : cases) {
    const VerticalFit fit = fit_vertically(c.y, c.height, area);
    EXPECT_EQ(std::make_pair(fit.y, fit.height), std::make_pair(c.fit.y, c.fit.height)) << c.y << " " << c.height;
  }
}

}  // namespace
}  // namespace meterlo::shell
