// The bridge between the pages and the native side: the script that gives
// every page window.__METERLO_SHELL__ and the handler of its calls. A call
// is one script message with a reply; once read, every call goes to the
// call sink (the resident program, which checks the window's rights, runs
// the command and hands window commands back; docs/shell-bridge.md).
//
// Threads: GTK thread only; answers may come from any thread (BridgeReply).
#pragma once

#include <functional>

#include "windows_process/bridge_message.h"
#include "connection/bridge_reply.h"
#include "windows_process/shell_window.h"

typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _JSCValue JSCValue;
typedef struct _WebKitScriptMessageReply WebKitScriptMessageReply;

namespace meterlo::shell {

// How far a page is, as its bridge tells (bridge_script.h).
enum class PageState {
  ready,    // it shows what the user should see first, at its size
  painted,  // it became visible and has painted since
};

class PageBridge {
 public:
  // Where a page's call goes once read and accepted: answer `reply` once.
  using CallSink = std::function<void(BridgeMessage message, BridgeReply reply)>;
  // Where a page's state goes, with its window's label.
  using StateSink = std::function<void(const std::string& label, PageState state)>;

  // `windows` must outlive the bridge (it may be built after it).
  explicit PageBridge(const ShellWindows* windows);
  ~PageBridge();
  PageBridge(const PageBridge&) = delete;
  PageBridge& operator=(const PageBridge&) = delete;

  // The content manager every view uses: it injects the bridge script and
  // receives the calls.
  WebKitUserContentManager* content_manager() const { return content_manager_; }
  // Calls go to `calls` from now on; before, they answer "command NAME not
  // found".
  void connect(CallSink calls) { calls_ = std::move(calls); }
  // Page states go to `states` from now on (before, they are dropped). They
  // stay in this process: a state only lets a window show that was asked to.
  void on_page_state(StateSink states) { states_ = std::move(states); }

  // One call from a page: `message` is the JSON text the bridge script
  // posts, `reply` its pending answer.
  void handle_message(JSCValue* message, WebKitScriptMessageReply* reply);
  // A page's state: `message` is the text the bridge script posts ("LABEL STATE").
  void handle_state(JSCValue* message);

  // Whether a tray host shows the tray icon, as the bridge of pages that
  // start from now on says (`trayHost`); true until told otherwise. Pages
  // already running learn it from the event (GtkShell::set_tray_host).
  void set_tray_host(bool present);

 private:
  void install_script();

  const ShellWindows* windows_;
  CallSink calls_;
  StateSink states_;
  WebKitUserContentManager* content_manager_ = nullptr;
  // Test builds with METERLO_TEST_TRACE_BRIDGE set: each call goes to stderr
  // as "bridge-call: WINDOW COMMAND", for the idle benchmark to count.
  bool trace_calls_ = false;
  bool tray_host_ = true;
};

}  // namespace meterlo::shell
