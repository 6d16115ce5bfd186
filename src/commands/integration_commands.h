// Commands of the outside integrations: get_opencode_auth,
// export_auth_to_opencode and get_integrations.
#pragma once

#include "commands/dispatcher.h"

namespace meterlo::commands {

void register_integration_commands(Dispatcher& dispatcher);

}  // namespace meterlo::commands
