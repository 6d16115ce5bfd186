/*
 * Starts a child program with one end of a socket pair at a fixed descriptor number named on its
 * command line, and wraps the resulting GSubprocess in ChildProcess. ChildProcess owns the process
 * and a cancellable that on_exit callbacks share; reset, run on destruction and on
 * move-assignment, cancels those callbacks and force-exits the child. wait_for blocks on a private
 * main context, while on_exit reports the exit later through GIO's asynchronous wait.
 * connection_fd_from_args is the child's side: it finds the option, checks that the descriptor is
 * an open socket and keeps it out of the child's own children.
 */
#include "connection/child_process.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

#include "connection/link.h"

namespace meterlo::connection {
namespace {

// Runs in the child between fork and exec: only async-signal-safe calls.
void in_child(gpointer parent_pid) {
  // Killed with its parent; SIGKILL, since a child whose loop hangs would
  // not act on a gentler signal.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The parent died before that took effect.
  if (getppid() != static_cast<pid_t>(GPOINTER_TO_INT(parent_pid))) _exit(127);
}

// g_strerror gives the text for an errno value; it is copied into the string.
std::string errno_text(int error) { return g_strerror(error); }

}  // namespace

meterlo::Result<SocketPair, std::string> make_socket_pair() {
  int fds[2] = {-1, -1};
  // Both ends are close-on-exec; spawn_child gives the child its end at kChildConnectionFd through
  // the launcher.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    return meterlo::fail("cannot make a socket pair: " + errno_text(errno));
  }
  return SocketPair{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

ChildProcess::ChildProcess(GSubprocess* process) : process_(process), cancellable_(g_cancellable_new()) {
  const gchar* identifier = g_subprocess_get_identifier(process_);
  // The identifier is the pid as decimal text; when it is null or fails to parse, pid_ keeps its
  // initial value.
  if (identifier != nullptr) std::from_chars(identifier, identifier + std::strlen(identifier), pid_);
}

// The moved-from object has a null process_, so its reset does nothing.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : process_(std::exchange(other.process_, nullptr)),
      cancellable_(std::exchange(other.cancellable_, nullptr)),
      pid_(std::exchange(other.pid_, 0)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // Ends the child this object owned before taking the other's.
    reset();
    process_ = std::exchange(other.process_, nullptr);
    cancellable_ = std::exchange(other.cancellable_, nullptr);
    pid_ = std::exchange(other.pid_, 0);
  }
  return *this;
}

ChildProcess::~ChildProcess() { reset(); }

void ChildProcess::reset() {
  if (process_ == nullptr) return;
  // Cancelling first makes on_exit callbacks that are still waiting skip `done`.
  g_cancellable_cancel(cancellable_);
  // Nothing for a child that has ended: GLib reaps it and forgets its pid.
  g_subprocess_force_exit(process_);
  // Each ChildProcess holds one reference to the process and one to the cancellable; on_exit
  // callbacks hold their own to the cancellable.
  g_object_unref(std::exchange(process_, nullptr));
  g_object_unref(std::exchange(cancellable_, nullptr));
}

void ChildProcess::kill() {
  // The process stays owned, so on_exit callbacks still report the exit.
  if (process_ != nullptr) g_subprocess_force_exit(process_);
}

void ChildProcess::terminate() {
  // GLib sends nothing to a child it has reaped.
  if (process_ != nullptr) g_subprocess_send_signal(process_, SIGTERM);
}

// Returns whether the child was seen to end within `timeout`, and true when no process is owned.
bool ChildProcess::wait_for(std::chrono::milliseconds timeout) {
  if (process_ == nullptr) return true;
  // A context of its own: GLib reaps the child on its worker thread and
  // completes the wait here, while the caller's context stays still.
  struct Wait {
    bool done = false;
    bool ended = false;
    bool expired = false;
  } wait;
  GMainContext* context = g_main_context_new();
  // Pushed as the thread default so the asynchronous wait below completes on this context and
  // nowhere else.
  g_main_context_push_thread_default(context);
  GCancellable* cancellable = g_cancellable_new();
  g_subprocess_wait_async(
      process_, cancellable,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* w = static_cast<Wait*>(data);
        // A wait ended by the cancellation below finishes with an error, so `ended` stays false.
        w->ended = g_subprocess_wait_finish(G_SUBPROCESS(source), result, nullptr);
        w->done = true;
      },
      &wait);
  // Negative timeouts become 0 ms, and longer ones are capped at the largest guint.
  GSource* timer = g_timeout_source_new(static_cast<guint>(
      std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, std::numeric_limits<guint>::max())));
  g_source_set_callback(
      timer,
      +[](gpointer data) -> gboolean {
        static_cast<Wait*>(data)->expired = true;
        return G_SOURCE_REMOVE;
      },
      &wait, nullptr);
  g_source_attach(timer, context);
  while (!wait.done && !wait.expired) g_main_context_iteration(context, TRUE);
  // The cancelled wait still completes, here: `wait` must outlive it.
  g_cancellable_cancel(cancellable);
  while (!wait.done) g_main_context_iteration(context, TRUE);
  // The timer may not have fired; destroying it keeps its callback from touching `wait` after
  // return.
  g_source_destroy(timer);
  g_source_unref(timer);
  g_object_unref(cancellable);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  return wait.ended;
}

// Each call registers its own wait; `done` runs at most once, and never once reset has cancelled
// the shared cancellable.
void ChildProcess::on_exit(std::function<void(const ChildExit&)> done) {
  if (process_ == nullptr) return;
  struct Wait {
    GCancellable* cancellable;
    std::function<void(const ChildExit&)> done;
    ~Wait() { g_object_unref(cancellable); }
  };
  g_subprocess_wait_async(
      process_, cancellable_,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        detail::guarded([&] {
          // Owning the Wait here frees it on every path, and its destructor drops its reference to
          // the cancellable.
          const std::unique_ptr<Wait> wait(static_cast<Wait*>(data));
          auto* process = G_SUBPROCESS(source);
          const bool waited = g_subprocess_wait_finish(process, result, nullptr);
          // Nothing is reported when the wait failed, the watch was cancelled or `done` is empty.
          if (!waited || g_cancellable_is_cancelled(wait->cancellable) || !wait->done) return;
          ChildExit exit;
          if (g_subprocess_get_if_exited(process)) {
            exit.exit_code = g_subprocess_get_exit_status(process);
          } else if (g_subprocess_get_if_signaled(process)) {
            exit.signal = g_subprocess_get_term_sig(process);
          }
          wait->done(exit);
        });
      },
      new Wait{G_CANCELLABLE(g_object_ref(cancellable_)), std::move(done)});
}

// `argv` is taken by value so the connection option can be appended without touching the caller's
// list.
meterlo::Result<ChildProcess, std::string> spawn_child(std::vector<std::string> argv, UniqueFd child_end) {
  if (argv.empty()) return meterlo::fail(std::string("no program to start"));
  // The option and the number form one argument, which connection_fd_from_args splits again in the
  // child.
  argv.push_back(std::string(kConnectionFdOption) + std::to_string(kChildConnectionFd));
  std::vector<const gchar*> args;
  // The pointers stay valid because `argv` is not changed after this point.
  for (const auto& arg : argv) args.push_back(arg.c_str());
  args.push_back(nullptr);

  GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_NONE);
  // The launcher closes its copy when it goes, so only the child holds
  // this end: its death closes the connection.
  g_subprocess_launcher_take_fd(launcher, child_end.release(), kChildConnectionFd);
  // The parent's pid travels to in_child, which compares it with getppid().
  g_subprocess_launcher_set_child_setup(launcher, &in_child, GINT_TO_POINTER(getpid()), nullptr);
  GError* error = nullptr;
  GSubprocess* process = g_subprocess_launcher_spawnv(launcher, args.data(), &error);
  g_object_unref(launcher);
  if (process == nullptr) {
    // The message is copied out before the GError is freed.
    std::string message = "cannot start " + argv.front() + ": " + error->message;
    g_error_free(error);
    return meterlo::fail(std::move(message));
  }
  return ChildProcess(process);
}

meterlo::Result<UniqueFd, std::string> connection_fd_from_args(int argc, const char* const* argv) {
  // The first argument with the option prefix decides; any later ones are ignored.
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.substr(0, kConnectionFdOption.size()) != kConnectionFdOption) continue;
    arg.remove_prefix(kConnectionFdOption.size());
    int fd = -1;
    const auto [end, code] = std::from_chars(arg.data(), arg.data() + arg.size(), fd);
    // 0 to 2 are the standard streams.
    if (code != std::errc() || end != arg.data() + arg.size() || fd <= STDERR_FILENO) {
      return meterlo::fail("not a connection descriptor: " + std::string(arg));
    }
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISSOCK(status.st_mode)) {
      return meterlo::fail("descriptor " + std::to_string(fd) + " is not an open socket");
    }
    const int flags = fcntl(fd, F_GETFD);
    // Close-on-exec keeps this connection from leaking into processes the child starts later.
    if (flags < 0 || fcntl(fd, F_SETFD, flags | FD_CLOEXEC) != 0) {
      return meterlo::fail("descriptor " + std::to_string(fd) + " cannot be kept from child processes: " +
                           errno_text(errno));
    }
    // From here on the UniqueFd owns and closes the descriptor.
    return UniqueFd(fd);
  }
  return meterlo::fail("no " + std::string(kConnectionFdOption) + "N argument");
}

}  // namespace meterlo::connection
