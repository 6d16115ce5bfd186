// The shell commands this shell carries out (the `plugin:` names of
// docs/shell-bridge.md), registered into the shell command table.
//
// Threads: GTK thread, like the handlers.
#pragma once

#include <functional>

#include "app/app_context.h"
#include "shell/shell_command_table.h"
#include "shell/shell_window.h"

namespace meterlo::shell {

// Adds the window, app, process, opener and dialog commands. `context` must
// outlive the table; `restart` runs when the page asks for a restart.
void add_shell_commands(ShellCommandTable<ShellWindow>& table, const app::AppContext& context,
                        std::function<meterlo::Result<void, std::string>()> restart);

}  // namespace meterlo::shell
