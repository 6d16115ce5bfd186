// The page's analytics commands: a provider profile was signed in, a
// provider profile was removed, an update install was started. Each sends
// one event to the relay and answers null, or the failure's text; the page
// logs failures and goes on. Also report_bug, which uploads the user's note
// with the log file.
#pragma once

#include "commands/dispatcher.h"

namespace meterlo::commands {

// Adds analytics_add_provider, analytics_remove_provider and
// analytics_app_update_install_requested and report_bug, all run as tasks.
void register_analytics_commands(Dispatcher& dispatcher);

}  // namespace meterlo::commands
