// The resident's side of its windows process (the program `meterlo-windows`,
// which holds the main window and the floating widget with their pages):
// it starts the process when a window is to show, hands it the connection,
// passes the pages' calls to the resident's handler, and ends the process
// once none of its windows has shown for the grace period and no call of
// its pages still waits (an OAuth sign-in waiting for its redirect, a file
// chooser, an update's download).
//
// A process that ends by itself (a crash, a kill) is logged in one line; the
// next request starts a new one. What a new process needs to know comes
// first on each connection: whether a tray host shows the icon, and where
// the user left each window. Its log lines arrive whatever their level and
// are written as the resident's log level admits.
//
// Threads: the GTK thread only, except for the reply and hold a page call
// carries, which may be answered and dropped on any thread.
#pragma once

#include <glib.h>

#include <chrono>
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

namespace meterlo::connection {
class ResidentEnd;
}

namespace meterlo::shell {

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

class WindowsProcess {
 public:
  // Kept alive by a handler while a page's call waits for its answer; the
  // process stays while any is alive. Drop it on any thread.
  using Hold = std::shared_ptr<void>;

  struct Options {
    std::filesystem::path program;  // the windows program; empty when none was found
    std::string version;            // this build's: the process must say the same
    std::chrono::milliseconds grace{std::chrono::seconds(60)};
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

  // Starts a process unless one runs; false when it could not be started
  // (logged).
  bool ensure_running();
  // Starts a process when none runs, then sends the request.
  void request(const connection::WindowRequest& request);
  // An operation on a window of the running process; without one `done`
  // gets an error at once. `done` runs on the GTK thread.
  void call(const connection::WindowCall& call, std::function<void(connection::Answer)> done);
  // Sends an event to the running process's pages (nothing without one).
  // The last "tray-host-changed" is also sent to each new process.
  void send_event(std::string_view name, std::string_view payload_json);
  // Ends the running process now (the program quits, restarts or updates
  // itself).
  void quit();
  // While kept, a running process stays however long no window of it shows
  // (the settings ask for the floating widget, which its page shows).
  void set_kept(bool kept);

 private:
  struct Session;

  void start();
  void on_closed(const std::shared_ptr<Session>& session);
  void on_exit(std::uint64_t id, const connection::ChildExit& exit);
  void activity_changed();
  void grace_elapsed();
  void stop_grace_timer();
  void retire(std::shared_ptr<Session> session, std::string_view why);

  Options options_;
  Hooks hooks_;
  std::shared_ptr<Session> session_;
  // Processes asked to end (or whose connection closed), until they have:
  // a kill after a while.
  struct Ending {
    connection::ChildProcess child;
    guint kill_timer = 0;
  };
  std::map<std::uint64_t, Ending> ending_;
  std::uint64_t next_id_ = 1;
  guint grace_timer_ = 0;
  bool kept_ = false;
  std::optional<std::string> tray_host_payload_;
  // Where each window stood, as the last process reported it on hiding it.
  std::map<std::string, std::string, std::less<>> places_;
};

}  // namespace meterlo::shell
