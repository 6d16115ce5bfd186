// Starting a program in this process's place (same process id): the
// restart after a settings restore and the hand-over to an updated program
// file both end here.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "meterlo/result.h"
#include "resident/single_instance.h"

namespace meterlo::shell {

// Whether this user may execute `program` (an existing regular file with
// execute permission); the error text says why not. Any thread.
meterlo::Result<void, std::string> check_executable(const std::filesystem::path& program);

// Replaces this process's image with `program`, started with `arguments`
// (argv[1]…; argv[0] is "meterlo"). Before the exec the single-instance
// name goes back to the bus (the new image takes it again; without this a
// late release makes the new image think another instance runs, and end)
// and every descriptor above 2 is marked close-on-exec (listening sockets
// and the bus connection must not live on in the new image). Returns only
// when the exec failed: the name is then taken back and the error text
// answered. `instance` may be null (no single-instance check). Call with
// nothing else left to do: flush logs first. GTK thread.
meterlo::Result<void, std::string> exec_program(const std::filesystem::path& program, SingleInstance* instance,
                                                const std::vector<std::string>& arguments = {});

}  // namespace meterlo::shell
