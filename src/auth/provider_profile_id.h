// Provider profile ids as the accounts code passes them around.
#pragma once

#include <string>
#include <string_view>

namespace meterlo::auth {

// A profile id exactly as the settings hold it. Log lines print it plainly.
using ProviderProfileId = std::string;

// The debug form used by the usage failure lines: ProviderProfileId("id"),
// with double quotes, backslashes and control characters inside the id
// escaped by a backslash.
std::string debug_profile_id(std::string_view profile_id);

}  // namespace meterlo::auth
