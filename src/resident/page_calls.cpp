/*
 * Routes each call from a page by its command: calls from windows other than "main" and "widget"
 * are refused, arguments must parse as a JSON object, and then "plugin:" commands either go back
 * to the windows process after their grant is checked or run in the program-command table, while
 * every other command goes to the dispatcher. Every route carries `hold` inside the object that
 * answers, so it lives until the answer is sent.
 */
#include "resident/page_calls.h"

#include <string>
#include <utility>

#include "app/app_context.h"
#include "commands/dispatcher.h"
#include "logger_setup/log.h"
#include "meterlo/strict_json.h"
#include "connection/bridge_reply.h"
#include "connection/shell_command_table.h"

namespace meterlo::shell {
namespace {

// A call's reply that keeps the windows process while it waits.
class HeldReplyTarget final : public ReplyTarget {
 public:
  // `hold` has no use beyond its lifetime: it is released only when this target is destroyed after
  // answering.
  HeldReplyTarget(connection::Reply reply, std::shared_ptr<void> hold)
      : reply_(std::move(reply)), hold_(std::move(hold)) {}
  void send(bool ok, const std::string& text) override { ok ? reply_.ok(text) : reply_.error(text); }

 private:
  connection::Reply reply_;
  std::shared_ptr<void> hold_;
};

}  // namespace

void PageCalls::handle(connection::Invoke call, connection::Reply reply, std::shared_ptr<void> hold) {
  if (call.window != "main" && call.window != "widget") {
    METERLO_LOG_WARN("PageCalls::handle", "Refused a call from outside the program's pages");
    return reply.error("calls are accepted only from the program's own pages");
  }
  auto args = json::parse_strict(call.args_json);
  if (!args || !args->is_object()) return reply.error("invalid bridge message");

  // rfind from position 0 only tests for the "plugin:" prefix.
  if (call.command.rfind("plugin:", 0) == 0) {
    if (is_window_process_command(call.command)) {
      if (!app::is_shell_command_allowed(call.window, call.command)) {
        return reply.error(not_allowed_text(call.command, call.window));
      }
      // The Reply is shared so that the copyable std::function callback can carry it; `hold` rides
      // in the same lambda and dies with it.
      auto shared = std::make_shared<connection::Reply>(std::move(reply));
      to_windows_(connection::WindowCall{call.window, call.command, std::move(call.args_json)},
                  [shared, hold = std::move(hold)](connection::Answer answer) { shared->answer(answer); });
      return;
    }
    // The reply and hold are moved into the target, so this call owns them only until BridgeReply
    // takes them.
    BridgeReply answer(call.command, std::make_unique<HeldReplyTarget>(std::move(reply), std::move(hold)));
    program_commands_.run(call.window, call.command, *args, std::move(answer));
    return;
  }

  // The dispatcher answers at most once, maybe on a worker thread; when it
  // does not know the command it never answers and says so.
  auto shared = std::make_shared<connection::Reply>(std::move(reply));
  const bool handled = dispatcher_.invoke_parsed(
      call.command, std::move(*args),
      [shared, hold](commands::CommandResult result) { shared->answer(result); }, call.window);
  // An unknown command was never answered by the dispatcher, so this is the only answer it gets.
  if (!handled) shared->error("command " + call.command + " not found");
}

}  // namespace meterlo::shell
