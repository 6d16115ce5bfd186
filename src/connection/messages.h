// What the resident program and its windows process tell each other over
// the one private connection the resident hands the windows process when it
// starts it (child_process.h). The resident's end is ResidentEnd
// (resident_end.h), the windows process's end WindowsEnd (windows_end.h).
//
// The resident holds the tray, the polls and every service, with the command
// dispatcher; the windows process holds the main window and the floating
// widget with their pages and the page bridge. Everything that crosses
// between them is listed here.
//
// The connection: GDBus peer-to-peer on a connected stream socket. The
// resident's end is the D-Bus server (it holds the GUID and admits only a
// peer of its own user), the windows process's end the client. Messages keep
// their order on the connection. JSON crosses as text, exactly as the page
// sends and reads it; the connection never parses it. D-Bus strings are
// UTF-8 without NUL, so an invalid sequence or a NUL byte in any text is
// sent as U+FFFD (a page's text is valid already; an error text may name a
// file whose name is not). One message holds at most 128 MiB.
//
// Hello (windows process → resident, a call; the first message)
//   The build's version. The resident answers with its own when they are
//   the same; when they differ it refuses with its own, both ends report
//   `refused` with the other's version and carry nothing more: the resident
//   ends that process and starts one of its own version (after a
//   self-update replaced the program's file, say). Until the hello is
//   through, whatever either end sends waits for it.
//
// Page → resident
//   Invoke (a call): one call of a page (Invoke below): the label of its
//   window ("main", "widget"), the command's name and its argument object
//   as JSON text. It is answered, maybe much later, with the command's JSON
//   value or its error text: the very ones the page's promise gets
//   (Answer). Many are in flight at once and are answered in any order. Every
//   name the page calls goes this way, and the resident checks the window's
//   rights as the page bridge does in one process (docs/shell-bridge.md):
//   the dispatcher's commands (get_usage, save_settings,
//   start_provider_auth, ...), and the shell commands plugin:app|version,
//   plugin:process|restart, plugin:opener|open_url, plugin:updater|check and
//   plugin:updater|download_and_install, which the resident carries out
//   itself (the update replaces the program's file and starts it in the
//   resident's place). The window commands (plugin:window|...) and the file
//   chooser (plugin:dialog|open) act on a window: once their rights are
//   checked the resident hands them back as a WindowCall.
//
// Resident → pages
//   Event: a named event with its JSON payload, which the windows process
//   gives to every page it holds (the page's `listen`): "settings-changed"
//   (each save of settings.json, a restore's too), "refresh-state" (a page's
//   emit_refresh_state), "app-update-progress" (an update's download),
//   "keyring-unlocked" (a keyring of the Secret Service opened),
//   "tray-host-changed" ({"present": BOOL}; its last payload is also the
//   bridge's `trayHost` for pages that start later, so the resident sends
//   the current one right after the hello), "system-color-mode-changed"
//   ("light" or "dark"), "monitors-changed" (null), and the taskbar widget's
//   "taskbar-widget-visibility", "widget-open-main-window" and
//   "widget-context-toggle" (never sent on Linux). The resident's own
//   listeners (the tray's usage, the notifications) stay in the resident.
//
// Resident → windows process
//   WindowCall (a call): an operation on one of its windows (WindowCall
//   below), answered like an Invoke, maybe later (a file chooser answers
//   once the user has chosen). The operations are those of the commands'
//   shell services that need a window (app::ShellServices: has_window,
//   show_window, hide_window, is_window_minimized, unminimize_window,
//   focus_window, set_window_position, set_window_size,
//   set_window_always_on_top, window_outer_size; the widget's commands,
//   show_main_window and the taskbar widget host use them), and a page's
//   window commands once the resident has checked them (plugin:window|...,
//   plugin:dialog|open).
//   Window (a call): show, bring forward, toggle or hide a window
//   (WindowRequest below), answered (with nothing) once the windows process
//   has carried it out, so that the resident sees a process whose loop no
//   longer runs (stopped, hung) and replaces it. A show of the main window
//   whose page is not ready yet (a process just started for it) is answered
//   at once as under way: the window maps once its page shows the
//   dashboard, or after a wait shorter than the resident's answer wait
//   (windows_process/main_window_show.h), and reports itself shown then.
//   For what happens in the resident: the tray's left click
//   (toggle: the windows process knows whether the main window is shown and
//   focused), the tray menu's "show" and "quit" (present), a second launch
//   (present, with the launch's start-up notification id), a notification's
//   click (present), the start-up (show, when the settings say not to start
//   in the tray or no tray shows the icon), and the floating widget the
//   settings ask for ("widget": its page then places it).
//   Place: where a window stood and its size, as the windows process last
//   reported it, sent right after the hello so that a new windows process
//   shows the window where the user left it.
//   Quit: end now (no window has shown for the grace period, the process is
//   of another version, the program quits, restarts or updates itself).
//
// Windows process → resident
//   Activity: which of its windows are shown and which holds its pages keep
//   (Activity below), sent whole at each change.
//   Place: where a window stood and its size, when it hides: JSON the
//   windows process writes and reads back; the resident only keeps it while
//   no windows process runs.
//   Log: a line of the windows process's log, whatever its level, which the
//   resident writes into its own as its level admits (one process writes
//   the rolling log file, and a level changed while running applies to
//   both), marked as the windows process's, cut and limited to a rate
//   (logger::ForwardedLog).
//
// What needs no message: the other shell services the commands use stay in
// the resident (events, the opener, autostart, the colour scheme, the home
// folder, and the monitors, which the resident reads from its own display
// connection); so do the tray, the single-instance guard, the
// notifications, the glance's polls and the keyring watch. The file
// chooser, window moves and the window's place rules stay with the windows.
//
// Threads: the types here are plain values; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "logger_setup/logger.h"
#include "meterlo/result.h"

namespace meterlo::connection {

// The event that tells the pages whether a tray host shows the tray icon
// ({"present": BOOL}); the windows process also gives its last payload to
// pages that start later (the bridge's `trayHost`).
inline constexpr std::string_view kTrayHostEvent = "tray-host-changed";

// The answer to an Invoke or a WindowCall: JSON text, or the error text the
// caller (the page's promise) gets.
using Answer = meterlo::Result<std::string, std::string>;

// One call of a page.
struct Invoke {
  std::string window;  // the calling page's window: "main", "widget"
  std::string command;
  std::string args_json;  // an object
};

// One operation on a window of the windows process.
struct WindowCall {
  std::string label;      // the window it acts on
  std::string operation;  // "show_window", "plugin:window|set_size", ...
  std::string args_json;  // an object
};

enum class WindowAction {
  show,     // show it, not taking the focus (the start-up)
  present,  // unminimize, show and focus it (the tray menu, a launch, a notification)
  toggle,   // the tray's click: hide it when shown and focused, else present it
  hide,
};

// The action's name on the connection, and back.
std::string_view window_action_name(WindowAction action);
std::optional<WindowAction> window_action_from_name(std::string_view name);

struct WindowRequest {
  std::string label;  // "main", "widget"
  WindowAction action = WindowAction::show;
  // With `present`: the start-up notification id of the launch that asked
  // (its time lets the window manager raise the window); else empty.
  std::string startup_id;

  bool operator==(const WindowRequest&) const = default;
};

// What keeps a windows process running. While it is idle (no window shown,
// no hold) the resident counts the grace period down and then ends it.
struct Activity {
  // The labels of its windows shown now (a hidden or minimised-away window
  // is not; the floating widget is while it shows).
  std::vector<std::string> shown_windows;
  // One name per flow a page started that still waits, whatever window
  // shows: an OAuth sign-in waiting for its redirect, the Drive sign-in, an
  // export or an import, an update's download.
  std::vector<std::string> holds;

  bool idle() const { return shown_windows.empty() && holds.empty(); }
  bool operator==(const Activity&) const = default;
};

struct LogLine {
  logger::Level level = logger::Level::Info;
  std::string target;  // the writing function, as the log macros name it
  std::string message;

  bool operator==(const LogLine&) const = default;
};

// Why a call got no answer from the other process.
enum class CallFailure {
  closed,     // the connection closed first (the other process ended)
  refused,    // the other process is of another version
  no_answer,  // no answer came in the time the caller gave (the other process hangs)
};

// The error text a caller gets for `failure`.
std::string call_failure_text(CallFailure failure);

// The error text of a call whose answer was dropped unanswered.
std::string no_answer_text(std::string_view name);

}  // namespace meterlo::connection
