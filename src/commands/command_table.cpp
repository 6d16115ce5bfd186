#include "commands/command_table.h"

#include "commands/settings_commands.h"

namespace meterlo::commands {

void register_all_commands(Dispatcher& dispatcher) {
  register_catalog_commands(dispatcher);
  register_settings_commands(dispatcher);
  register_misc_commands(dispatcher);
}

}  // namespace meterlo::commands
