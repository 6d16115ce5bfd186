// The application state the shell builds once at start-up and hands to
// every command for the life of the process.
#pragma once

namespace meterlo::app {

struct AppState {};

}  // namespace meterlo::app
