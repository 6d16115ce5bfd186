// The program's context (windows, rights, embedded pages), built at start by
// both the resident and the windows process.
#pragma once

#include "app/app_context.h"

namespace meterlo::shell {

// Builds the context on a thread of its own with an 8 MiB stack (the main
// thread's default is too small for it). Ends the process with code 101 when
// building it fails. Test builds take the version from METERLO_TEST_VERSION
// when it is set.
app::AppContext build_context_on_big_stack();

}  // namespace meterlo::shell
