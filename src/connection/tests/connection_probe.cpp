// The child the process tests start, in one of three roles:
//
//   connection_probe windows VERSION --connection-fd=3
//     a windows end with VERSION that ends (exit 0) when its connection
//     closes, or with exit 3 when the resident refuses it;
//   connection_probe parent PID_FILE --connection-fd=3
//     starts a child of its own ("connection_probe waiter") with a
//     connection, writes that child's pid to PID_FILE, and waits;
//   connection_probe waiter --connection-fd=3
//     holds its end and waits to be killed, never reading it.
#include <glib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

#include "connection/child_process.h"
#include "connection/windows_end.h"

namespace {

using namespace meterlo::connection;

int fail(const std::string& message) {
  std::fprintf(stderr, "connection_probe: %s\n", message.c_str());
  return 2;
}

int run_windows(UniqueFd fd, const std::string& version) {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  int code = 0;
  {
    WindowsEnd::Handlers handlers;
    handlers.refused = [&](const std::string&) {
      code = 3;
      g_main_loop_quit(loop);
    };
    handlers.closed = [&] { g_main_loop_quit(loop); };
    WindowsEnd end(std::move(fd), version, std::move(handlers));
    g_main_loop_run(loop);
  }
  g_main_loop_unref(loop);
  return code;
}

int run_parent(const std::string& pid_file) {
  auto pair = make_socket_pair();
  if (!pair) return fail(pair.error());
  auto child = spawn_child({"/proc/self/exe", "waiter"}, std::move(pair->child));
  if (!child) return fail(child.error());
  {
    // Whole or not at all: the test reads it while it is written.
    const std::string partial = pid_file + ".partial";
    std::ofstream(partial) << child->pid() << "\n";
    if (std::rename(partial.c_str(), pid_file.c_str()) != 0) return fail("cannot write " + pid_file);
  }
  // Killed by the test, with the child still running.
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  return 0;
}

int run_waiter() {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  auto fd = connection_fd_from_args(argc, argv);
  if (!fd) return fail(fd.error());
  const std::string_view role = argc > 1 ? argv[1] : "";
  if (role == "windows" && argc > 2) return run_windows(std::move(fd).value(), argv[2]);
  if (role == "parent" && argc > 2) return run_parent(argv[2]);
  if (role == "waiter") return run_waiter();
  return fail("unknown role");
}
