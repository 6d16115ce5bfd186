// The shell commands the resident program carries out itself: the
// program's version, its restart and the opener (plugin:app|version,
// plugin:process|restart, plugin:opener|open_url; the updater's are in
// updater_commands.h). They act on no window, so their table's window type
// is NoWindow. GIO only.
//
// Threads: GTK thread, like the handlers.
#pragma once

#include <functional>
#include <string>

#include "app/app_context.h"
#include "meterlo/result.h"
#include "connection/shell_command_table.h"

namespace meterlo::shell {

// The window type of a table whose commands act on no window.
struct NoWindow {};
using ProgramCommandTable = ShellCommandTable<NoWindow>;

// `context` must outlive the table; `restart` runs when the page asks for a
// restart (an error text fails the page's call).
void add_program_commands(ProgramCommandTable& table, const app::AppContext& context,
                          std::function<meterlo::Result<void, std::string>()> restart);

}  // namespace meterlo::shell
