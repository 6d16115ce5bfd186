// The file backup commands: export_settings_file writes an encrypted
// backup into a folder, import_settings_file restores one from a file.
// Both run as tasks (seconds of scrypt work).
#pragma once

#include "commands/dispatcher.h"

namespace meterlo::commands {

void register_backup_commands(Dispatcher& dispatcher);

// After a restore: the restored credentials may be other accounts', so
// nothing the tray showed or the notifications counted of a profile stays.
void forget_restored_usage(CommandContext& context);

}  // namespace meterlo::commands
