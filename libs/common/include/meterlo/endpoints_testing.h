// Test builds only: point an endpoint at a fake server while a test runs.
#pragma once

#include <string>

#include "meterlo/endpoints.h"

namespace meterlo::endpoints::testing {

// Replaces the base URL of `endpoint` until the next call. Any thread.
// Defined only when the test hooks are built in.
void set_base_url(Endpoint endpoint, std::string base_url);

}  // namespace meterlo::endpoints::testing
