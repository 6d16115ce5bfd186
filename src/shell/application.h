// The running program: the GTK event loop with both windows, the setup that
// runs once the loop is ready (analytics, tray, settings, first show of the
// main window), the tray and second-launch handlers, and the exit.
#pragma once

#include "app/app_context.h"
#include "commands/app_state.h"
#include "shell/single_instance.h"

namespace meterlo::shell {

// Runs until the user quits (exit code 0) or the program ends otherwise;
// answers the exit code. `instance` may be null when the single-instance
// check was skipped. Main thread; GTK must not be initialised yet.
int run_application(const app::AppContext& context, commands::AppState& state, SingleInstance* instance);

}  // namespace meterlo::shell
