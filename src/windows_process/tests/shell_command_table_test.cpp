/*
 * Tests how ShellCommandTable dispatches a page's call. The command is checked against the calling
 * window's grant, matched to a handler, given its target window, and answered exactly once. The
 * fixture's handlers echo what they were given, answer plainly, never answer, or hand the reply to
 * another thread. The last test checks every command both processes register against both windows'
 * grants and against process routing.
 */
#include "connection/shell_command_table.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <stdexcept>
#include <thread>

#include "app/app_context.h"
#include "resident/program_commands.h"
#include "windows_process/shell_commands.h"
#include "connection/tests/reply_recorder.h"

namespace meterlo::shell {
namespace {

using testing::GtkThreadTest;
using testing::ReplyLog;
using Answers = std::vector<std::string>;

// Holds only a label, so handlers can report which window the lookup found.
struct FakeWindow {
  std::string label;
};
using Call = ShellCall<FakeWindow>;

std::string ok(std::string_view value) {
  return ok_answer_json(value);
}
std::string error(std::string_view text) {
  return error_answer_json(text);
}

class ShellCommandTableTest : public GtkThreadTest {
 protected:
  ShellCommandTableTest() {
    // Echoes what the handler was given.
    table_.add("plugin:window|is_visible", [](Call& call) {
      // Reports the caller, the chosen target label and the found window's label, so each case
      // shows how the target was picked.
      json::Value seen{{"caller", call.caller}, {"target", call.target_label}, {"found", call.target->label}};
      call.reply.ok(seen.dump());
    });
    table_.add("plugin:app|version", [](Call& call) {
      // A null target here shows that non-window commands still run when the caller's window is
      // unknown.
      call.reply.ok(call.target == nullptr ? "\"no window\"" : "\"" + call.target->label + "\"");
    });
    // Forgets to answer.
    table_.add("plugin:updater|check", [](Call&) {});
    // Keeps the reply and answers later from another thread, as a file
    // chooser or an update check does.
    table_.add("plugin:dialog|open", [this](Call& call) {
      // Moving the reply into the thread keeps the call answerable after the handler returns; the
      // fixture's destructor joins this thread.
      later_ = std::thread([reply = std::move(call.reply), path = call.args.value("path", "")]() mutable {
        reply.ok("\"" + path + "\"");
      });
    });
  }
  ~ShellCommandTableTest() override {
    // Destroying a joinable std::thread calls std::terminate, so a thread that is still pending is
    // joined first.
    if (later_.joinable()) later_.join();
  }

  // The log is shared so that an answer sent later from another thread still has somewhere to go.
  std::shared_ptr<ReplyLog> run(std::string_view caller, std::string_view command, std::string_view args = "{}") {
    auto log = std::make_shared<ReplyLog>();
    auto parsed = json::parse_strict(args);
    EXPECT_TRUE(parsed) << args;
    table_.run(caller, command, *parsed, reply_to(std::string(command), log));
    return log;
  }

  // Only main exists, so lookups for widget fail; std::less<> lets find take a string_view without
  // building a string.
  std::map<std::string, FakeWindow, std::less<>> windows_{{"main", FakeWindow{"main"}}};
  ShellCommandTable<FakeWindow> table_{[this](std::string_view label) -> FakeWindow* {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : &it->second;
  }};
  std::thread later_;
};

TEST_F(ShellCommandTableTest, AnswersEveryCallOnceWithTheHandlersAnswerOrTheRefusal) {
  struct Case {
    const char* caller;
    const char* command;
    const char* args;
    std::string expected;
  };
  // The target is a string label member when one is present, else the caller. The grant is checked
  // before the handler lookup. Window commands need their window even without a handler.
  const Case cases[] = {
      {"main", "plugin:app|version", "{}", ok(R"("main")")},
      {"main", "plugin:window|is_visible", "{}", ok(R"({"caller":"main","found":"main","target":"main"})")},
      {"widget", "plugin:window|is_visible", R"({"label":"main"})",
       ok(R"({"caller":"widget","found":"main","target":"main"})")},
      // A label that is not text is no label.
      {"main", "plugin:window|is_visible", R"({"label":5})", ok(R"({"caller":"main","found":"main","target":"main"})")},
      // Off the window's grant.
      {"main", "plugin:window|set_title", "{}", error("plugin:window|set_title not allowed on window main")},
      {"other", "plugin:app|version", "{}", error("plugin:app|version not allowed on window other")},
      {"main", "window|is_visible", "{}", error("window|is_visible not allowed on window main")},
      // Granted, but this shell has no handler.
      {"main", "plugin:webview|get_all_webviews", "{}",
       error("not supported by this shell: plugin:webview|get_all_webviews")},
      {"main", "plugin:window|title", "{}", error("not supported by this shell: plugin:window|title")},
      // Window commands need their window, supported or not; others run without one.
      {"main", "plugin:window|is_visible", R"({"label":"widget"})", error("window not found: widget")},
      {"widget", "plugin:window|is_visible", "{}", error("window not found: widget")},
      {"main", "plugin:window|title", R"({"label":"widget"})", error("window not found: widget")},
      {"widget", "plugin:app|version", "{}", ok(R"("no window")")},
      // A handler that neither answers nor keeps its reply.
      {"main", "plugin:updater|check", "{}", error("no answer from plugin:updater|check")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.caller) + " " + c.command + " " + c.args);
    auto log = run(c.caller, c.command, c.args);
    // Each call gets exactly one answer, and its reply is released on the GTK thread.
    EXPECT_EQ(log->answers_now(), Answers{c.expected});
    EXPECT_EQ(log->released_on, gtk_thread_);
  }
}

TEST_F(ShellCommandTableTest, AHandlerAnswersLaterFromAnotherThread) {
  auto log = run("main", "plugin:dialog|open", R"({"path":"/tmp/a b"})");
  // The answer is sent from the worker thread. After the join and run_pending, the test checks
  // that the send and the release were both seen on the GTK thread.
  ASSERT_TRUE(run_until([&] { return !log->answers_now().empty(); })) << "the later answer never arrived";
  later_.join();
  run_pending();
  EXPECT_EQ(log->answers_now(), Answers{ok(R"("/tmp/a b")")});
  EXPECT_EQ(log->sent_on, std::vector<std::thread::id>{gtk_thread_});
  EXPECT_EQ(log->released_on, gtk_thread_);
}

TEST_F(ShellCommandTableTest, ANameIsRegisteredOnce) {
  EXPECT_TRUE(table_.contains("plugin:app|version"));
  EXPECT_FALSE(table_.contains("plugin:app|name"));
  // A second registration of a name throws std::logic_error instead of replacing the handler.
  EXPECT_THROW(table_.add("plugin:app|version", [](Call&) {}), std::logic_error);
}

// Every command either process registers is on the grant of both windows
// (a name off the list could never be called), and the resident hands a
// page's call to the windows process exactly when that process carries it
// out.
TEST(ShellCommands, EveryRegisteredCommandIsGrantedAndRoutedToTheProcessThatRunsIt) {
  // Lookups return nullptr because this test only lists names and never runs a command.
  const app::AppContext context;
  ShellCommandTable<ShellWindow> windows([](std::string_view) { return nullptr; });
  add_shell_commands(windows);
  ProgramCommandTable program([](std::string_view) { return nullptr; });
  add_program_commands(program, context, []() -> meterlo::Result<void, std::string> { return {}; });
  EXPECT_FALSE(windows.names().empty());
  EXPECT_FALSE(program.names().empty());
  // in_windows records which table each name came from, and is_window_process_command must agree
  // with it.
  for (const auto& [names, in_windows] : {std::pair{windows.names(), true}, std::pair{program.names(), false}}) {
    for (const auto& name : names) {
      EXPECT_TRUE(app::is_shell_command_allowed("main", name)) << name;
      EXPECT_TRUE(app::is_shell_command_allowed("widget", name)) << name;
      EXPECT_EQ(is_window_process_command(name), in_windows) << name;
    }
  }
}

}  // namespace
}  // namespace meterlo::shell
