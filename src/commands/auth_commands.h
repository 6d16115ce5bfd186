// Sign-in commands: get_provider_auth_status, start_provider_auth,
// complete_provider_auth, remove_auth and set_z_ai_api_key.
#pragma once

#include "commands/dispatcher.h"

namespace meterlo::commands {

void register_auth_commands(Dispatcher& dispatcher);

}  // namespace meterlo::commands
