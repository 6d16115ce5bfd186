// Children this process has from before its program started: a program
// that executes another in its own place keeps its children, and an
// earlier version's restart after an upgrade (0.5.4's) leaves its windows
// process behind that way. Nothing of this program knows of them, so once
// they end nobody would reap them and each would stay a defunct process
// until the program quits.
#pragma once

#include <sys/types.h>

#include <vector>

namespace meterlo::shell {

// Has each child this process has now reaped once it ends (at once when it
// has ended already), logging its end; none is ended here: it may be a
// program the user started from the earlier program (a browser). Answers
// the children watched. Call on the main thread before this program
// starts any child of its own (their exits are not this function's to
// take); the reaping happens in the default main context's loop.
std::vector<pid_t> reap_inherited_children();

}  // namespace meterlo::shell
