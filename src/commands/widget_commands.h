// Window and floating-widget commands: move, size, show and hide the widget
// window, bring the main window forward, read monitors, and send
// "refresh-state". All run as tasks; each window operation goes through the
// shell and stops the command at its first failure. Positions and sizes the
// page sends are logical pixels; sizes and monitors answered are physical.
#pragma once

#include "commands/dispatcher.h"

namespace meterlo::commands {

// Also registers attach_taskbar_widget and detach_taskbar_widget, the
// process's taskbar widget host (widget/taskbar_widget_host.h).
void register_widget_commands(Dispatcher& dispatcher);

}  // namespace meterlo::commands
