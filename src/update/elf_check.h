// The only payload the updater installs is a program for this machine: an
// ELF executable of the running program's class, byte order and machine.
// No archives, scripts or installers.
#pragma once

#include <filesystem>
#include <string>

#include "meterlo/result.h"

namespace meterlo::update {

// Success when the file behind `fd` (read from offset 0) is an ELF
// executable (or position-independent executable) of the same class, byte
// order and machine as `reference` (the running program's own file); else
// why not.
meterlo::Result<void, std::string> check_same_kind_of_program(
    int fd, const std::filesystem::path& reference = "/proc/self/exe");

}  // namespace meterlo::update
