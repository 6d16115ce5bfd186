// The resident's side of its windows process (the program `meterlo-windows`,
// which holds the main window and the floating widget with their pages):
// it starts the process when a window is to show, hands it the connection,
// passes the pages' calls to the resident's handler, and ends the process
// once none of its windows has shown for the grace period and no call of
// its pages still waits (an OAuth sign-in waiting for its redirect, a file
// chooser, an update's download).
//
// At most one windows process runs at any moment: one asked to end (or
// whose connection closed) is quit, killed when it has not ended after the
// ending wait, and a new one starts only once it has gone.
//
// A process that hangs (stopped, or its loop stuck) would keep every window
// from showing: one that has not said its hello within the hello wait, or
// has not answered a window request within the answer wait, is killed at
// once (it would answer neither Quit nor SIGTERM) and replaced, with one
// warning in the log. A process that ends unasked (a crash, a kill) is
// logged in one line and replaced at once when something showed: the
// floating widget the settings ask for, and the main window when it was
// shown; the window requests it had not answered go to the new one. Such
// replacements are limited (a few a minute); past that the log says so
// once and the next request starts a new process.
//
// What a new process needs to know comes first on each connection: whether
// a tray host shows the icon, and where the user left each window (only
// the program's own windows, each place read into its fixed record on
// arrival, so a process cannot make the resident keep what it likes). Its
// log lines arrive whatever their level and are written as the resident's
// log level admits.
//
// Threads: the GTK thread only, except for the reply and hold a page call
// carries, which may be answered and dropped on any thread.
#pragma once

#include <glib.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "connection/child_process.h"
#include "connection/messages.h"
#include "connection/reply.h"
#include "logger_setup/logger.h"
#include "windows_process/window_place.h"

namespace meterlo::connection {
class ResidentEnd;
}

namespace meterlo::shell {

class OneShotTimer;

// The program beside the resident that holds the windows: in the build tree
// the file beside `resident` ("meterlo-windows"), in an installed prefix
// PREFIX/lib/meterlo/meterlo-windows for PREFIX/bin/meterlo. nullopt when
// neither exists.
std::optional<std::filesystem::path> find_windows_program(const std::filesystem::path& resident);

// Where an update of `resident` puts the windows program: the file
// find_windows_program finds, else beside the resident (a copy that lost
// it gets it back where the next start looks first).
std::filesystem::path windows_program_for_update(const std::filesystem::path& resident);

// Why a windows process ended, for the log: its exit code or signal, with
// what the codes the program itself uses mean.
std::string windows_exit_text(const connection::ChildExit& exit);

// Exit codes of the windows program.
inline constexpr int kWindowsExitNoDisplay = 3;
inline constexpr int kWindowsExitBadStart = 4;

// How many times a windows process is replaced without a request within
// kRestartPeriod before the resident waits for the next request instead.
inline constexpr int kRestartLimit = 3;
inline constexpr std::chrono::seconds kRestartPeriod{60};

class WindowsProcess {
 public:
  // Kept alive by a handler while a page's call waits for its answer; the
  // process stays while any is alive. Drop it on any thread.
  using Hold = std::shared_ptr<void>;

  struct Options {
    std::filesystem::path program;  // the windows program; empty when none was found
    std::string version;            // this build's: the process must say the same
    std::chrono::milliseconds grace{std::chrono::seconds(60)};
    // A process that has not said its hello this long after it started, or
    // has not answered a window request this long after it went out, hangs.
    std::chrono::milliseconds hello_wait{std::chrono::seconds(10)};
    std::chrono::milliseconds answer_wait{std::chrono::seconds(5)};
    // A process asked to end is killed when it has not ended by then (one
    // that hangs is killed at once).
    std::chrono::milliseconds ending_wait{std::chrono::seconds(5)};
    // The program's windows: the only labels whose places are kept.
    std::vector<std::string> window_labels;
  };
  struct Hooks {
    // A page's call. Answer `reply` once; keep `hold` until then.
    std::function<void(connection::Invoke call, connection::Reply reply, Hold hold)> invoke;
    // Each new connection, before anything else is sent on it: the calls
    // that put the new process's windows in the state the program keeps
    // (the main window's width from the settings, say).
    std::function<void(WindowsProcess& process)> starting;
    // The windows program is of another build (`peer_version`), so no
    // window can show; the process has been ended. `window_asked`: a window
    // was asked to show from it.
    std::function<void(const std::string& peer_version, bool window_asked)> other_version;
  };

  WindowsProcess(Options options, Hooks hooks);
  // Ends a running process: Quit, then a kill if it has not ended by the
  // time the loop is left.
  ~WindowsProcess();
  WindowsProcess(const WindowsProcess&) = delete;
  WindowsProcess& operator=(const WindowsProcess&) = delete;

  bool running() const { return session_ != nullptr; }
  // The windows of the running process shown now, as it last said.
  std::vector<std::string> shown_windows() const;
  // The window requests sent to the running process that it has not
  // answered yet (a process that ends meanwhile leaves them to the next).
  std::size_t unanswered_requests() const;

  // Starts a process unless one runs, or is to start once the one ending
  // has gone; false when it could not be started (logged).
  bool ensure_running();
  // Starts a process when none runs, then sends the request.
  void request(const connection::WindowRequest& request);
  // An operation on a window of the running process (or of the one about
  // to start); without either `done` gets an error at once. `done` runs on
  // the GTK thread.
  void call(const connection::WindowCall& call, std::function<void(connection::Answer)> done);
  // Sends an event to the running process's pages (nothing without one).
  // The last "tray-host-changed" is also sent to each new process.
  void send_event(std::string_view name, std::string_view payload_json);
  // Ends the running process now (the program quits, restarts or updates
  // itself); nothing starts again unless asked.
  void quit();
  // Ends every process it started and waits until each has gone: Quit, and
  // a kill after the ending wait. For the moment before this process
  // executes a program in its own place, which would leave them behind
  // (the timers and the child watch go with the old image). Blocks the GTK
  // thread, at most about twice the ending wait.
  void end_and_wait();

 private:
  struct Session;
  struct Ending;

  bool begin_start();
  void spawn();
  void send_request(const std::shared_ptr<Session>& session, const connection::WindowRequest& request);
  void hung(const std::shared_ptr<Session>& session, std::string_view what);
  void ended_unasked(const std::shared_ptr<Session>& session);
  void replace(std::vector<connection::WindowRequest> requests);
  void drop_queue();
  void keep_place(Session& session, const std::string& label, const std::string& place_json);
  void on_exit(std::uint64_t id, const connection::ChildExit& exit);
  void activity_changed();
  void grace_elapsed();
  void stop_grace_timer();
  // Moves the session's process among the ending ones: Quit (or SIGTERM
  // once its connection is gone), a kill after the ending wait; one that
  // `hangs` is killed at once.
  void retire(std::shared_ptr<Session> session, std::string_view why, bool hangs = false);
  void end_process(std::uint64_t id, connection::ChildProcess child, bool connected, bool hangs);

  Options options_;
  Hooks hooks_;
  std::shared_ptr<Session> session_;
  // Processes asked to end (or whose connection closed), until they have.
  std::map<std::uint64_t, std::unique_ptr<Ending>> ending_;
  // A process is to start once the ending ones have gone, with these
  // requests and calls.
  bool start_waiting_ = false;
  std::vector<connection::WindowRequest> queued_requests_;
  std::vector<std::pair<connection::WindowCall, std::function<void(connection::Answer)>>> queued_calls_;
  // When processes were replaced without a request (monotonic µs).
  std::deque<gint64> replaced_at_;
  std::uint64_t next_id_ = 1;
  guint grace_timer_ = 0;
  std::optional<std::string> tray_host_payload_;
  // Where each window stood, as the last process reported it on hiding it.
  std::map<std::string, KeptPlace, std::less<>> places_;
};

}  // namespace meterlo::shell
