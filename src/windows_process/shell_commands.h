// The shell commands the windows process carries out (the `plugin:` names of
// docs/shell-bridge.md that act on a window), registered into its shell
// command table. The resident checks a page's right to them first and hands
// them over (program_commands.h has the others).
//
// Threads: GTK thread, like the handlers.
#pragma once

#include <functional>

#include "app/app_context.h"
#include "connection/shell_command_table.h"
#include "windows_process/shell_window.h"

namespace meterlo::shell {

// Adds the window commands (plugin:window|...) and the file chooser
// (plugin:dialog|open).
void add_shell_commands(ShellCommandTable<ShellWindow>& table);

}  // namespace meterlo::shell
