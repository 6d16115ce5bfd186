// Test helper: takes the single-instance name given as argv[1], opens a
// pipe without close-on-exec, and starts /bin/sh in its own place with a
// script that checks, from the new image, that the descriptor did not live
// on and that the bus no longer names an owner for the name. The test reads
// the exit code: 0 both held, 3 the descriptor lived on, 4 the name was
// still held, 5 the exec failed, 6 set-up failed.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "resident/exec_program.h"
#include "resident/single_instance.h"

int main(int argc, char** argv) {
  if (argc != 2) return 6;
  const std::string name = argv[1];
  auto instance = meterlo::shell::SingleInstance::acquire(name);
  if (!instance) return 6;  // someone else holds it
  int fds[2];
  if (::pipe(fds) != 0) return 6;
  const std::string script =
      "[ -e /proc/self/fd/" + std::to_string(fds[1]) +
      " ] && exit 3; "
      "dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
      "org.freedesktop.DBus.NameHasOwner string:" +
      name + " | grep -q 'boolean false' || exit 4; exit 0";
  auto started = meterlo::shell::exec_program("/bin/sh", instance.get(), {"-c", script});
  std::fprintf(stderr, "%s\n", started.error().c_str());
  return 5;
}
