// The bridge between the pages and the native side: the script that gives
// every page window.__METERLO_SHELL__ and the handler of its calls. A call
// is one script message with a reply; `plugin:` calls go to the shell
// command table, the others to the command dispatcher (docs/shell-bridge.md).
//
// Threads: GTK thread only; answers may come from any thread (BridgeReply).
#pragma once

#include "shell/shell_command_table.h"
#include "shell/shell_window.h"

typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _JSCValue JSCValue;
typedef struct _WebKitScriptMessageReply WebKitScriptMessageReply;

namespace meterlo::commands {
class Dispatcher;
}

namespace meterlo::shell {

class PageBridge {
 public:
  // `windows` and `shell_commands` must outlive the bridge.
  PageBridge(ShellWindows& windows, const ShellCommandTable<ShellWindow>& shell_commands);
  ~PageBridge();
  PageBridge(const PageBridge&) = delete;
  PageBridge& operator=(const PageBridge&) = delete;

  // The content manager every view uses: it injects the bridge script and
  // receives the calls.
  WebKitUserContentManager* content_manager() const { return content_manager_; }
  // Application commands go to `dispatcher` from now on; before, they
  // answer "command NAME not found".
  void connect(commands::Dispatcher& dispatcher) { dispatcher_ = &dispatcher; }

  // One call from a page: `message` is the JSON text the bridge script
  // posts, `reply` its pending answer.
  void handle_message(JSCValue* message, WebKitScriptMessageReply* reply);

  // Whether a tray host shows the tray icon, as the bridge of pages that
  // start from now on says (`trayHost`); true until told otherwise. Pages
  // already running learn it from the event (GtkShell::set_tray_host).
  void set_tray_host(bool present);

 private:
  void install_script();

  ShellWindows& windows_;
  const ShellCommandTable<ShellWindow>& shell_commands_;
  commands::Dispatcher* dispatcher_ = nullptr;
  WebKitUserContentManager* content_manager_ = nullptr;
  // Test builds with METERLO_TEST_TRACE_BRIDGE set: each call goes to stderr
  // as "bridge-call: WINDOW COMMAND", for the idle benchmark to count.
  bool trace_calls_ = false;
  bool tray_host_ = true;
};

}  // namespace meterlo::shell
