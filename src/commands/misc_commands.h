// Start-at-login, opener, colour-mode and page-logging commands.
#pragma once

#include "commands/dispatcher.h"

namespace meterlo::commands {

void register_misc_commands(Dispatcher& dispatcher);

}  // namespace meterlo::commands
