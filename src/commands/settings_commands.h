// Settings commands: load, save and announce the settings, the defaults and
// a new provider profile.
#pragma once

#include "commands/dispatcher.h"

namespace meterlo::commands {

void register_settings_commands(Dispatcher& dispatcher);

}  // namespace meterlo::commands
