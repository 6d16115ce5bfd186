// Usage, organization and reset-credit commands: get_usage,
// get_last_usage, get_organizations and consume_openai_usage_reset.
#pragma once

#include "commands/dispatcher.h"

namespace meterlo::commands {

void register_usage_commands(Dispatcher& dispatcher);

}  // namespace meterlo::commands
