/*
 * Gathers each command group's registration into one call that fills a dispatcher with the
 * application's whole command table.
 */
#include "commands/command_table.h"

#include "commands/analytics_commands.h"
#include "commands/auth_commands.h"
#include "commands/backup_commands.h"
#include "commands/catalog_commands.h"
#include "commands/drive_backup_commands.h"
#include "commands/history_commands.h"
#include "commands/integration_commands.h"
#include "commands/misc_commands.h"
#include "commands/settings_commands.h"
#include "commands/update_state_commands.h"
#include "commands/usage_commands.h"
#include "commands/widget_commands.h"

namespace meterlo::commands {

// Order matters only if two groups use the same name: Dispatcher::add overwrites an existing
// entry, so the group further down this list would keep its handler and mode.
void register_all_commands(Dispatcher& dispatcher) {
  register_catalog_commands(dispatcher);
  register_settings_commands(dispatcher);
  register_misc_commands(dispatcher);
  register_usage_commands(dispatcher);
  register_history_commands(dispatcher);
  register_auth_commands(dispatcher);
  register_integration_commands(dispatcher);
  register_backup_commands(dispatcher);
  register_drive_backup_commands(dispatcher);
  register_analytics_commands(dispatcher);
  register_update_state_commands(dispatcher);
  register_widget_commands(dispatcher);
}

}  // namespace meterlo::commands
