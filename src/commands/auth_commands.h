// Sign-in commands: get_provider_auth_status, start_provider_auth,
// complete_provider_auth, remove_auth, set_z_ai_api_key, and unlock_keyring
// (the user's request to unlock a locked keyring, which may prompt).
#pragma once

#include "commands/dispatcher.h"

namespace meterlo::commands {

void register_auth_commands(Dispatcher& dispatcher);

}  // namespace meterlo::commands
