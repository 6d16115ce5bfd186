// The provider catalog: get_providers, sync.
#pragma once

#include "commands/dispatcher.h"

namespace meterlo::commands {

void register_catalog_commands(Dispatcher& dispatcher);

}  // namespace meterlo::commands
