// Settings, start-at-login, opener, colour-mode and page-logging commands,
// and the provider catalog.
#pragma once

#include "commands/dispatcher.h"

namespace meterlo::commands {

void register_settings_commands(Dispatcher& dispatcher);
void register_misc_commands(Dispatcher& dispatcher);
void register_catalog_commands(Dispatcher& dispatcher);

}  // namespace meterlo::commands
