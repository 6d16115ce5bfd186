// The available update version shared by both windows: the main window's
// update check stores it, the widget page reads it. Both commands are sync.
#pragma once

#include "commands/dispatcher.h"

namespace meterlo::commands {

void register_update_state_commands(Dispatcher& dispatcher);

}  // namespace meterlo::commands
