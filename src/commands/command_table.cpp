#include "commands/command_table.h"

#include "commands/analytics_commands.h"
#include "commands/auth_commands.h"
#include "commands/backup_commands.h"
#include "commands/integration_commands.h"
#include "commands/settings_commands.h"
#include "commands/usage_commands.h"

namespace meterlo::commands {

void register_all_commands(Dispatcher& dispatcher) {
  register_catalog_commands(dispatcher);
  register_settings_commands(dispatcher);
  register_misc_commands(dispatcher);
  register_usage_commands(dispatcher);
  register_auth_commands(dispatcher);
  register_integration_commands(dispatcher);
  register_backup_commands(dispatcher);
  register_analytics_commands(dispatcher);
}

}  // namespace meterlo::commands
