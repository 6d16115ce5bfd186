// What this build is: its version and its id (cmake/build_id.cmake: the
// source's commit, with a digest of uncommitted changes, or an id made at
// configure outside a checkout).
#pragma once

#include <string>

namespace meterlo::app {
extern const char* const kBuildId;

// "0.6.0"
const char* app_version();
// "PROGRAM 0.6.0 (build 1a2b3c4d5e6f)": what --version prints.
std::string version_line(const std::string& program);
}  // namespace meterlo::app
