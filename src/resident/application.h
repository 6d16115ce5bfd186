// The resident program: the GTK event loop with the tray, the command
// dispatcher and its services, the setup that runs once the loop is ready
// (analytics, tray, settings, first show of the main window), the windows
// process that holds the windows while one shows (windows_process.h), the
// tray and second-launch handlers, and the exit.
#pragma once

#include <chrono>
#include <string_view>

#include "app/app_context.h"
#include "commands/app_state.h"
#include "resident/command_line.h"
#include "resident/single_instance.h"
#include "update/updater.h"

namespace meterlo::shell {

// Runs until the user quits (exit code 0) or the program ends otherwise;
// answers the exit code. `instance` may be null when the single-instance
// check was skipped. Main thread; GTK must not be initialised yet.

struct ApplicationOptions {
  // How long the windows process stays once none of its windows shows.
  std::chrono::milliseconds windows_grace{std::chrono::seconds(60)};
  // Show the main window at start whatever the settings say.
  bool show_main_window = false;
};

// The program's files an update replaces, where this process finds them:
// its own file, the windows program (windows_program_for_update) and the
// launcher that starts it, if any; run from an AppImage, the AppImage
// alone, which holds them all. The updater replaces these, and the
// start-up accepts an interrupted install's record only when it names
// these. Any thread.
update::ProgramFiles program_files_for_update();

// The exit code when no display can be opened (neither DISPLAY nor
// WAYLAND_DISPLAY names a running one); stderr says so.
inline constexpr int kExitNoDisplay = 1;

int run_application(const app::AppContext& context, commands::AppState& state, SingleInstance* instance,
                    const ApplicationOptions& options);

}  // namespace meterlo::shell
