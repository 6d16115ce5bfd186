// The notification-area icon with its two-item menu. GTK thread.
#pragma once

#include <memory>
#include <string>

#include "app/app_context.h"
#include "meterlo/result.h"
#include "shell/main_window_events.h"

namespace meterlo::shell {

class Tray {
 public:
  virtual ~Tray() = default;
};

// Builds the icon and its menu ("Meterlo 열기", "종료"). The menu opens from
// the icon; a middle click (what the indicator reports instead of a left
// click) toggles the main window. The control must outlive the tray.
meterlo::Result<std::unique_ptr<Tray>, std::string> build_tray(const app::AppContext& context,
                                                               MainWindowControl& main);

}  // namespace meterlo::shell
