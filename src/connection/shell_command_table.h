// The shell's own commands ("plugin:window|set_size", ...): one table from a
// command name to its handler. The page bridge hands every `plugin:` call
// here; the table checks the window's grant (app::is_shell_command_allowed),
// finds the target window and runs the handler, which answers through its
// reply now or later (docs/shell-bridge.md).
//
// Free of GTK, so its rules are tested without a display: `Window` is the
// shell's window type (ShellWindow), or a stand-in in tests.
//
// Threads: everything here runs on the GTK thread, handlers included; only
// a reply a handler keeps may leave it (see bridge_reply.h).
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/app_context.h"
#include "meterlo/strict_json.h"
#include "connection/bridge_reply.h"

namespace meterlo::shell {

// One call of a shell command, as its handler gets it.
template <class Window>
struct ShellCall {
  std::string command;       // "plugin:window|set_size"
  std::string caller;        // label of the window whose page called
  std::string target_label;  // the `label` argument, else the caller
  // The window the command acts on; null when there is no such window
  // (never null for window commands, which answer "window not found" first).
  Window* target;
  // The call's arguments (an object). Valid while the handler runs: a
  // handler answering later copies what it needs.
  const json::Value& args;
  // Answer once, now, or later from anywhere after moving it out.
  BridgeReply reply;
};

// The texts the table answers with before a handler runs.
std::string not_allowed_text(std::string_view command, std::string_view caller);
std::string unsupported_text(std::string_view command);
std::string window_missing_text(std::string_view label);

// The window a call names with its `label` argument, if it is a string.
std::optional<std::string> label_argument(const json::Value& args);
// Whether `command` acts on a window ("plugin:window|…"): with no such
// window it answers "window not found: LABEL", supported or not.
bool acts_on_window(std::string_view command);
// Whether the windows process carries out `command`: a window command or the
// file chooser. The resident carries out the others.
bool is_window_process_command(std::string_view command);

template <class Window>
class ShellCommandTable {
 public:
  // A handler answers through `call.reply`; a reply it neither answers nor
  // keeps answers "no answer from COMMAND" when the handler returns.
  using Handler = std::function<void(ShellCall<Window>& call)>;
  // The open window with this label, or null.
  using FindWindow = std::function<Window*(std::string_view label)>;

  explicit ShellCommandTable(FindWindow find_window) : find_window_(std::move(find_window)) {}

  // Registers `command`. A name registered twice is a programmer error
  // (std::logic_error).
  void add(std::string command, Handler handler) {
    if (!handlers_.emplace(command, std::move(handler)).second) {
      throw std::logic_error("shell command registered twice: " + command);
    }
  }

  bool contains(std::string_view command) const { return handlers_.find(command) != handlers_.end(); }
  // The registered names, in order.
  std::vector<std::string> names() const {
    std::vector<std::string> list;
    for (const auto& [name, handler] : handlers_) list.push_back(name);
    return list;
  }

  // Runs one `plugin:` call from the page of window `caller`. Refused
  // calls are answered here: off the window's grant "COMMAND not allowed on
  // window CALLER", no target window "window not found: LABEL", granted but
  // not in the table "not supported by this shell: COMMAND".
  void run(std::string_view caller, std::string_view command, const json::Value& args, BridgeReply reply) const {
    if (!app::is_shell_command_allowed(caller, command)) return reply.error(not_allowed_text(command, caller));
    std::string target_label = label_argument(args).value_or(std::string(caller));
    Window* target = find_window_(target_label);
    if (target == nullptr && acts_on_window(command)) return reply.error(window_missing_text(target_label));
    const auto handler = handlers_.find(command);
    if (handler == handlers_.end()) return reply.error(unsupported_text(command));
    ShellCall<Window> call{std::string(command), std::string(caller), std::move(target_label), target, args,
                           std::move(reply)};
    handler->second(call);
  }

 private:
  FindWindow find_window_;
  std::map<std::string, Handler, std::less<>> handlers_;
};

}  // namespace meterlo::shell
