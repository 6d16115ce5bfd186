// The Google Drive backup commands: sign-in (start and complete), logout,
// the login check, and list, delete, export and import of backup files in
// the Drive application-data folder. All eight run as tasks: even the login
// check reads the keyring, which may prompt to unlock.
#pragma once

#include "commands/dispatcher.h"

namespace meterlo::commands {

void register_drive_backup_commands(Dispatcher& dispatcher);

}  // namespace meterlo::commands
