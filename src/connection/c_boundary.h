// The one guard every GLib, GTK and WebKit callback of the shell runs its
// body in. An exception that reaches a C callback is a bug; unwinding it
// through GLib's or WebKit's C frames is undefined, so the program ends
// here instead, inside the catch block, where the terminate handler (the
// crash report) still sees the exception. Any thread.
#pragma once

#include <exception>
#include <utility>

namespace meterlo::shell {

// Runs `body` and returns its result; ends the program if it throws.
template <class F>
decltype(auto) guard_c_callback(F&& body) noexcept {
  try {
    return std::forward<F>(body)();
  } catch (...) {
    std::terminate();
  }
}

}  // namespace meterlo::shell
