// Draws the pinned profiles' usage as a tray icon: for each profile two
// bars, five-hour above seven-day, filled to the shown share in the bar's
// colour over a grey track that reads on light and dark panels alike. As
// many profiles as stay readable at the size (at least two); the rest are
// left out.
//
// Pure drawing (cairo image surfaces); any thread.
#pragma once

#include <vector>

#include "glance/tray_usage.h"
#include "resident/status_notifier_item.h"

namespace meterlo::shell {

// How many profiles fit at `size` pixels, of `pinned`.
int tray_profiles_shown(int size, int pinned);

// The icon at `size` × `size` pixels, straight RGBA.
IconImage draw_tray_usage(const std::vector<glance::TrayProfileBars>& profiles, int size);

}  // namespace meterlo::shell
