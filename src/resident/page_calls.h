// The resident's side of the pages' calls: each call a page of the windows
// process makes arrives here with its window's label and is answered with
// the very JSON the page reads. The window's rights are checked here, as in
// one process: the dispatcher's commands check them themselves, the shell
// commands by their grant (app::is_shell_command_allowed). Window commands
// and the file chooser are then handed back to the windows process, which
// carries them out on its windows; the others run here.
//
// Threads: the GTK thread; answers may come from any thread.
#pragma once

#include <functional>
#include <memory>

#include "connection/messages.h"
#include "connection/reply.h"
#include "resident/program_commands.h"

namespace meterlo::commands {
class Dispatcher;
}

namespace meterlo::shell {

class PageCalls {
 public:
  // Hands a checked window command to the windows process; `done` gets its
  // answer.
  using ToWindows = std::function<void(const connection::WindowCall& call, std::function<void(connection::Answer)> done)>;

  // All must outlive this.
  PageCalls(commands::Dispatcher& dispatcher, const ProgramCommandTable& program_commands, ToWindows to_windows)
      : dispatcher_(dispatcher), program_commands_(program_commands), to_windows_(std::move(to_windows)) {}

  // One call. `hold` lives until the call is answered.
  void handle(connection::Invoke call, connection::Reply reply, std::shared_ptr<void> hold);

 private:
  commands::Dispatcher& dispatcher_;
  const ProgramCommandTable& program_commands_;
  ToWindows to_windows_;
};

}  // namespace meterlo::shell
