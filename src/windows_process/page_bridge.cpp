/*
 * Connects the pages to the native side through one WebKit content manager, which injects the
 * bridge script and receives two kinds of script message. Calls arrive with a reply and are read
 * into a BridgeMessage. They are passed to the call sink only when they come from the main page
 * while the view shows the program's pages, and are answered with an error otherwise. Page states
 * arrive as plain "LABEL STATE" messages and go to the state sink under the same checks. Each
 * WebKit reply is wrapped as a ReplyTarget, so the answer can be sent after the signal handler has
 * returned.
 */
#include "windows_process/page_bridge.h"

#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "logger_setup/log.h"
#include "meterlo/endpoints.h"
#include "windows_process/bridge_message.h"
#include "windows_process/bridge_script.h"
#include "connection/c_boundary.h"

namespace meterlo::shell {
namespace {

// Answered to a message that is not a string or cannot be read as a bridge message; it also serves
// as that reply's command name.
constexpr std::string_view kInvalidMessage = "invalid bridge message";

// The page's promise for one call; answered through the WebKit reply.
class WebKitReplyTarget final : public ReplyTarget {
 public:
  // Takes its own references on the reply and the JS context, because the answer may be sent after
  // the signal handler has returned; the destructor drops both.
  WebKitReplyTarget(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~WebKitReplyTarget() override {
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
  }
  WebKitReplyTarget(const WebKitReplyTarget&) = delete;
  WebKitReplyTarget& operator=(const WebKitReplyTarget&) = delete;

  // The text is wrapped as an ok or error answer in JSON and handed back to the page as a JS
  // string; the JSCValue is released once WebKit has it.
  void send(bool ok, const std::string& text) override {
    const std::string answer_json = ok ? ok_answer_json(text) : error_answer_json(text);
    JSCValue* value = jsc_value_new_string(context_, answer_json.c_str());
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

// The message's text, read by the bridge's rule (shell/bridge_message.h).
std::optional<BridgeMessage> read_message(JSCValue* value) {
  // Non-string messages never reach the parser, and a null text from JSC is read as empty.
  if (!jsc_value_is_string(value)) return std::nullopt;
  gchar* text = jsc_value_to_string(value);
  auto message = read_bridge_message(text != nullptr ? std::string_view(text) : std::string_view());
  g_free(text);
  return message;
}

// Returning TRUE tells WebKit that the handler keeps the reply and will answer it, so the page's
// promise stays pending until the target sends.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer bridge) {
  return guard_c_callback([&]() -> gboolean {
    static_cast<PageBridge*>(bridge)->handle_message(value, reply);
    return TRUE;
  });
}

void on_state_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer bridge) {
  guard_c_callback(
      [&] { static_cast<PageBridge*>(bridge)->handle_state(webkit_javascript_result_get_js_value(result)); });
}

}  // namespace

PageBridge::PageBridge(const ShellWindows* windows)
    : windows_(windows),
      content_manager_(webkit_user_content_manager_new()),
      trace_calls_(meterlo::endpoints::is_test_build() && std::getenv("METERLO_TEST_TRACE_BRIDGE") != nullptr) {
  install_script();
  // The detailed signal name limits this handler to messages posted to the bridge's handler name;
  // the handler is registered only after the connection exists.
  const std::string signal = "script-message-with-reply-received::" + std::string(kBridgeHandlerName);
  g_signal_connect(content_manager_, signal.c_str(), G_CALLBACK(on_script_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(
      content_manager_, std::string(kBridgeHandlerName).c_str(), nullptr);
  // Page states use a handler without a reply, since they need no answer.
  const std::string state_signal = "script-message-received::" + std::string(kPageStateHandlerName);
  g_signal_connect(content_manager_, state_signal.c_str(), G_CALLBACK(on_state_message), this);
  webkit_user_content_manager_register_script_message_handler(content_manager_,
                                                              std::string(kPageStateHandlerName).c_str());
}

PageBridge::~PageBridge() {
  // Handlers are disconnected before the unref because views may still hold the content manager,
  // and its signals would otherwise reach a destroyed bridge.
  g_signal_handlers_disconnect_by_data(content_manager_, this);
  g_object_unref(content_manager_);
}

void PageBridge::set_tray_host(bool present) {
  // An unchanged state keeps the script already installed.
  if (present == tray_host_) return;
  tray_host_ = present;
  // A page that starts from now on (a reload) gets the new state with the
  // bridge; the one running follows the event.
  webkit_user_content_manager_remove_all_scripts(content_manager_);
  install_script();
}

void PageBridge::install_script() {
  // The script goes only into pages under this origin, only into the top frame, and before any of
  // the page's own scripts run.
  const char* allowed[] = {"meterlo://localhost/*", nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(bridge_script(tray_host_).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed, nullptr);
  webkit_user_content_manager_add_script(content_manager_, script);
  webkit_user_script_unref(script);
}

void PageBridge::handle_state(JSCValue* value) {
  if (!jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  const std::string message = text != nullptr ? text : "";
  g_free(text);
  // The text splits at its first space: "main ready" gives label "main" and state "ready", while
  // "main" alone gives an empty state and is dropped, as is any state other than ready or painted.
  const auto space = message.find(' ');
  const std::string label = message.substr(0, space);
  const std::string state = space == std::string::npos ? std::string() : message.substr(space + 1);
  std::optional<PageState> known;
  if (state == "ready") known = PageState::ready;
  if (state == "painted") known = PageState::painted;
  // As for calls: only the main page, and only while the view shows our own pages.
  if (!known || label != "main" || !windows_->pages_are_ours()) {
    // Only the size is logged, never the text.
    METERLO_LOG_WARN("handle_state", "Dropped a page state(bytes: {})", message.size());
    return;
  }
  if (states_) states_(label, *known);
}

void PageBridge::handle_message(JSCValue* value, WebKitScriptMessageReply* webkit_reply) {
  // The reply target is built before the message is read, so even an unreadable message answers
  // the page's promise.
  auto target = std::make_unique<WebKitReplyTarget>(webkit_reply, jsc_value_get_context(value));
  auto message = read_message(value);
  if (!message) {
    BridgeReply(std::string(kInvalidMessage), std::move(target)).error(kInvalidMessage);
    return;
  }
  BridgeReply reply(message->command, std::move(target));
  if (trace_calls_) {
    std::fprintf(stderr, "bridge-call: %s %s\n", message->window.c_str(), message->command.c_str());
    std::fflush(stderr);
  }
  // A call does not say which view sent it: accept calls only from the main
  // page (the one this process holds) while the view shows our own pages.
  if (message->window != "main" || !windows_->pages_are_ours()) {
    METERLO_LOG_WARN("handle_message", "Refused a call from outside the program's pages");
    reply.error("calls are accepted only from the program's own pages");
    return;
  }

  // Until connect is called, every accepted call is answered as an unknown command.
  if (!calls_) {
    reply.error("command " + message->command + " not found");
    return;
  }
  calls_(std::move(*message), std::move(reply));
}

}  // namespace meterlo::shell
