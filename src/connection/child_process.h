// Starting a child process with its end of a connection, and finding that
// end in the child.
//
// The parent makes a socket pair, keeps one end (for a ResidentEnd) and
// hands the other to the child as descriptor 3, the only one the child
// inherits besides its standard streams, named by the argument
// "--connection-fd=3". The child learns of its parent's end from the
// connection closing; as a second guard, for a parent killed before the
// connection is up or a child whose loop hangs, the kernel kills the child
// when the parent dies (PR_SET_PDEATHSIG).
//
// Threads: make_socket_pair and connection_fd_from_args any thread.
// spawn_child on the owner's thread, which must live as long as the
// process (the main thread): the kernel's parent-death signal follows the
// thread that started the child, not its process. A ChildProcess is used and
// dropped on that thread; on_exit reports on its thread-default context.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "connection/unique_fd.h"
#include "meterlo/result.h"

typedef struct _GSubprocess GSubprocess;
typedef struct _GCancellable GCancellable;

namespace meterlo::connection {

// The descriptor a child finds its end at, and the argument that says so.
inline constexpr int kChildConnectionFd = 3;
inline constexpr std::string_view kConnectionFdOption = "--connection-fd=";

// Two connected stream sockets, each closed on exec (so no other child of
// the parent inherits one).
struct SocketPair {
  UniqueFd parent;
  UniqueFd child;
};
meterlo::Result<SocketPair, std::string> make_socket_pair();

// How a child ended: its exit code, or the signal that killed it.
struct ChildExit {
  std::optional<int> exit_code;
  std::optional<int> signal;
};

// A started child. Dropping it kills a child still running (SIGKILL); the
// owner that wants it to end in its own time sends it Quit and waits for
// on_exit first.
class ChildProcess {
 public:
  explicit ChildProcess(GSubprocess* process);  // takes the reference
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  // Kills the child (SIGKILL); nothing when it has ended.
  void kill();
  // Asks the child to end (SIGTERM), for a child no longer reached by its
  // connection; nothing when it has ended.
  void terminate();
  // Waits until the child has ended, at most `timeout`, without running the
  // caller's main context (nothing else of the caller's runs meanwhile):
  // whether it has ended (and been reaped). For the last moments of a
  // process, which must not leave its child behind. on_exit's `done` is
  // still called later, on its context, when that runs again.
  bool wait_for(std::chrono::milliseconds timeout);
  // Calls `done` once the child has ended, on the thread-default context of
  // the calling thread; never once this is dropped.
  void on_exit(std::function<void(const ChildExit&)> done);

 private:
  void reset();

  GSubprocess* process_ = nullptr;
  GCancellable* cancellable_ = nullptr;
  pid_t pid_ = 0;
};

// Starts `argv` (the program first) with "--connection-fd=3" added and
// `child_end` as its descriptor 3; the parent's copy of `child_end` is
// closed. The child inherits the environment and the standard streams.
meterlo::Result<ChildProcess, std::string> spawn_child(std::vector<std::string> argv, UniqueFd child_end);

// In the child: its end of the connection, from the "--connection-fd=N"
// argument among `argv` (N at least 3, an open socket). The descriptor is
// marked close-on-exec, so the processes the child starts in turn (WebKit's
// among them) do not hold the connection open after the child has ended.
meterlo::Result<UniqueFd, std::string> connection_fd_from_args(int argc, const char* const* argv);

}  // namespace meterlo::connection
