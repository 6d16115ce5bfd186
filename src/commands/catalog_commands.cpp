/*
 * Registers get_providers, a sync command that ignores its arguments and answers the serialized
 * provider catalog.
 */
#include "commands/catalog_commands.h"

#include "tessun/usage.h"

namespace meterlo::commands {

void register_catalog_commands(Dispatcher& d) {
  d.add("get_providers", RunMode::sync, [](CommandContext&, const Args&) -> CommandResult {
    return tessun::serialize_provider_catalog(tessun::provider_catalog());
  });
}

}  // namespace meterlo::commands
