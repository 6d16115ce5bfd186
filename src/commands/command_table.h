#pragma once

#include "commands/dispatcher.h"

namespace meterlo::commands {

// Registers every command of the application.
void register_all_commands(Dispatcher& dispatcher);

}  // namespace meterlo::commands
