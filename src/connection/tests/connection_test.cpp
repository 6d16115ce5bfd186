// Both ends of the connection in one process, on one socket pair.
#include <gtest/gtest.h>

#include <glib.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "connection/child_process.h"
#include "connection/resident_end.h"
#include "connection/windows_end.h"
#include "main_loop_wait.h"

namespace meterlo::connection {
namespace {

using testing::run_ready;
using testing::run_until;

// Used for both ends unless a test passes another version; the hello compares the two, so a
// mismatch such as "0.5.3" leads to a refusal.
constexpr const char* kVersion = "0.5.4";

// An answer as the tests compare it.
std::string shown(const Answer& answer) { return answer ? "ok " + *answer : "error " + answer.error(); }

// Both ends with handlers that record what arrives. A test may replace a
// handler before start().
class ConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A GLib critical here is a misuse of the library: fail on it.
    g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_FATAL_MASK | G_LOG_LEVEL_CRITICAL));
    // The pair's parent end goes to the resident and its child end to the windows end, as
    // spawn_child hands the child end to a real windows process.
    auto pair = make_socket_pair();
    ASSERT_TRUE(pair) << pair.error();
    resident_fd_ = std::move(pair->parent);
    windows_fd_ = std::move(pair->child);

    resident_handlers.ready = [this] { ++resident_ready; };
    resident_handlers.refused = [this](const std::string& version) { resident_refused.push_back(version); };
    // Replies are kept unanswered, so each test chooses when, in what order and from which thread
    // to answer them.
    resident_handlers.invoke = [this](Invoke call, Reply reply) {
      invokes.push_back(std::move(call));
      replies.push_back(std::move(reply));
    };
    resident_handlers.activity = [this](const Activity& activity) { activities.push_back(activity); };
    resident_handlers.place = [this](const std::string& label, const std::string& place) {
      resident_places.emplace_back(label, place);
    };
    resident_handlers.log = [this](const LogLine& line) { logs.push_back(line); };
    resident_handlers.closed = [this] { ++resident_closed; };

    windows_handlers.ready = [this] { ++windows_ready; };
    windows_handlers.refused = [this](const std::string& version) { windows_refused.push_back(version); };
    windows_handlers.event = [this](const std::string& name, const std::string& payload) {
      trace.push_back("event " + name + " " + payload);
    };
    // Requests go into the same trace as events, places, quit and close, so the order across all
    // these kinds of message can be checked.
    windows_handlers.window = [this](const WindowRequest& request) {
      trace.push_back("window " + request.label + " " + std::string(window_action_name(request.action)) + " " +
                      request.startup_id);
    };
    // Window calls run the other way, from resident to windows end; their replies are likewise
    // held for the test to answer.
    windows_handlers.window_call = [this](WindowCall call, Reply reply) {
      window_calls.push_back(std::move(call));
      window_replies.push_back(std::move(reply));
    };
    windows_handlers.place = [this](const std::string& label, const std::string& place) {
      trace.push_back("place " + label + " " + place);
    };
    windows_handlers.quit = [this] { trace.push_back("quit"); };
    windows_handlers.closed = [this] {
      ++windows_closed;
      trace.push_back("closed");
    };
  }

  // Returns before the hello has crossed: calls made now wait for it and cross once the loop runs.
  void start(const std::string& resident_version = kVersion, const std::string& windows_version = kVersion) {
    resident = std::make_unique<ResidentEnd>(std::move(resident_fd_), resident_version, resident_handlers);
    windows = std::make_unique<WindowsEnd>(std::move(windows_fd_), windows_version, windows_handlers);
  }

  // Waits for exactly one ready on each end; a second ready would fail the later equality checks.
  void start_ready() {
    start();
    ASSERT_TRUE(run_until([&] { return resident_ready == 1 && windows_ready == 1; }));
  }

  // Sends a page's call; its answer goes to `answers`.
  void invoke(const std::string& window, const std::string& command, const std::string& args) {
    // The command is captured by value, so each recorded answer names its call even when the
    // answers come back in another order.
    windows->invoke(Invoke{window, command, args},
                    [this, command](Answer answer) { answers.emplace_back(command, shown(answer)); });
  }

  ResidentEnd::Handlers resident_handlers;
  WindowsEnd::Handlers windows_handlers;
  std::unique_ptr<ResidentEnd> resident;
  std::unique_ptr<WindowsEnd> windows;

  int resident_ready = 0;
  int windows_ready = 0;
  std::vector<std::string> resident_refused;
  std::vector<std::string> windows_refused;
  std::vector<Invoke> invokes;
  // Destroying one of these unanswered makes the caller receive an error, so a test that drops
  // them does so on purpose.
  std::vector<Reply> replies;
  std::vector<std::pair<std::string, std::string>> answers;  // command, answer
  std::vector<Activity> activities;
  std::vector<std::pair<std::string, std::string>> resident_places;
  std::vector<LogLine> logs;
  std::vector<std::string> trace;  // what the windows end got, in order, its close too
  std::vector<WindowCall> window_calls;
  std::vector<Reply> window_replies;
  int resident_closed = 0;
  int windows_closed = 0;

 private:
  // Held only until start() moves them into the ends.
  UniqueFd resident_fd_;
  UniqueFd windows_fd_;
};

TEST_F(ConnectionTest, AHelloOfTheSameVersionMakesBothEndsReady) {
  start_ready();
  // Lets any further callbacks run, so a second ready or a close would show in the counts below.
  run_ready();
  EXPECT_EQ(resident_ready, 1);
  EXPECT_EQ(windows_ready, 1);
  EXPECT_TRUE(resident_refused.empty());
  EXPECT_TRUE(windows_refused.empty());
  EXPECT_EQ(resident_closed + windows_closed, 0);
}

TEST_F(ConnectionTest, AWindowsProcessOfAnotherVersionIsRefusedAndNothingCrosses) {
  // The resident is at kVersion and the windows end at "0.5.3": each end reports the other's
  // version in its refused handler.
  start(kVersion, "0.5.3");
  // Sent before the hello: they wait for it, and then go nowhere.
  invoke("main", "get_usage", R"({"providerProfileId":"a"})");
  resident->send_event("settings-changed", "{}");
  ASSERT_TRUE(run_until([&] { return resident_refused.size() == 1 && windows_refused.size() == 1; }));
  // The call sent before the hello is not left waiting: it is answered with the refused failure.
  ASSERT_TRUE(run_until([&] { return answers.size() == 1; }));
  run_ready();

  EXPECT_EQ(resident_refused, std::vector<std::string>{"0.5.3"});
  EXPECT_EQ(windows_refused, std::vector<std::string>{kVersion});
  EXPECT_EQ(answers.front().second, "error " + call_failure_text(CallFailure::refused));
  // Neither the invoke nor the event got through: the resident handler saw no call, and the
  // windows end recorded nothing.
  EXPECT_TRUE(invokes.empty());
  EXPECT_TRUE(trace.empty());
  EXPECT_EQ(resident_ready + windows_ready, 0);
}

TEST_F(ConnectionTest, InvokesAreAnsweredInAnyOrderFromAnyThread) {
  start();
  // The first ones before the hello is through: they wait for it.
  invoke("main", "get_usage", R"({"providerProfileId":"a"})");
  invoke("widget", "load_settings", "{}");
  ASSERT_TRUE(run_until([&] { return windows_ready == 1; }));
  invoke("main", "complete_provider_auth", R"({"providerProfileId":"b"})");
  // All three reached the resident in the order they were sent, the two early ones included.
  ASSERT_TRUE(run_until([&] { return replies.size() == 3; }));

  ASSERT_EQ(invokes.size(), 3u);
  EXPECT_EQ(invokes[0].window, "main");
  EXPECT_EQ(invokes[0].command, "get_usage");
  EXPECT_EQ(invokes[0].args_json, R"({"providerProfileId":"a"})");
  EXPECT_EQ(invokes[1].window, "widget");
  EXPECT_EQ(invokes[1].command, "load_settings");
  EXPECT_EQ(invokes[2].command, "complete_provider_auth");

  // The last first, the first from a worker, then the middle one.
  replies[2].ok("null");
  // Answered from a worker thread, yet its answer still reaches the windows end's callback.
  std::thread([reply = std::move(replies[0])]() mutable { reply.error("the profile is not signed in"); }).join();
  replies[1].ok(R"({"language":"en"})");
  ASSERT_TRUE(run_until([&] { return answers.size() == 3; }));

  // Recorded in the order the replies were answered, not the order the calls were made.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"complete_provider_auth", "ok null"},
      {"get_usage", "error the profile is not signed in"},
      {"load_settings", R"(ok {"language":"en"})"},
  };
  EXPECT_EQ(answers, expected);
}

TEST_F(ConnectionTest, AReplyDroppedUnansweredAnswersAnError) {
  // The reply is destroyed unanswered as soon as the handler returns, so the caller gets
  // no_answer_text for "get_usage".
  resident_handlers.invoke = [](Invoke, Reply) {};
  start_ready();
  invoke("main", "get_usage", "{}");
  ASSERT_TRUE(run_until([&] { return answers.size() == 1; }));
  EXPECT_EQ(answers.front().second, "error " + no_answer_text("get_usage"));
}

TEST_F(ConnectionTest, WindowCallsAreAnsweredLater) {
  start_ready();
  std::vector<std::pair<std::string, std::string>> done;
  for (const auto& [label, operation, args] :
       {std::tuple<std::string, std::string, std::string>{"main", "plugin:dialog|open", R"({"directory":true})"},
        {"widget", "window_outer_size", "{}"}}) {
    // The resident's call carries a label, an operation and its JSON arguments; the windows end
    // receives them unchanged.
    resident->call_window(WindowCall{label, operation, args},
                          [&done, operation](Answer answer) { done.emplace_back(operation, shown(answer)); });
  }
  ASSERT_TRUE(run_until([&] { return window_replies.size() == 2; }));
  EXPECT_EQ(window_calls[0].label, "main");
  EXPECT_EQ(window_calls[0].operation, "plugin:dialog|open");
  EXPECT_EQ(window_calls[0].args_json, R"({"directory":true})");
  EXPECT_EQ(window_calls[1].label, "widget");

  // The chooser answers once the user has chosen, after the size.
  window_replies[1].ok(R"({"width":300,"height":80})");
  window_replies[0].ok(R"("/home/user/backups")");
  ASSERT_TRUE(run_until([&] { return done.size() == 2; }));
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"window_outer_size", R"(ok {"width":300,"height":80})"},
      {"plugin:dialog|open", R"(ok "/home/user/backups")"},
  };
  EXPECT_EQ(done, expected);
}

TEST_F(ConnectionTest, EventsAndRequestsReachTheWindowsProcessInOrder) {
  start();
  std::vector<std::string> answered;
  // Each request records its label and action, followed by the failure text only when it failed.
  const auto request = [&](const WindowRequest& window) {
    resident->request_window(window, std::chrono::seconds(20),
                             [&answered, window](meterlo::Result<void, CallFailure> done) {
                               answered.push_back(window.label + " " + std::string(window_action_name(window.action)) +
                                                  (done ? "" : " " + call_failure_text(done.error())));
                             });
  };
  // Sent before the hello is through, as the resident does right after it
  // starts the process: they wait for it and keep their order.
  resident->send_event("tray-host-changed", R"({"present":false})");
  // Queued behind the event before the hello; the trace shows they keep that order.
  resident->send_place("main", R"({"monitor":"HDMI-1","x":40,"y":60,"width":420,"height":450})");
  request(WindowRequest{"main", WindowAction::show, ""});
  ASSERT_TRUE(run_until([&] { return windows_ready == 1; }));
  // A startup id travels with the request; an empty one leaves the trailing space seen in the
  // expected trace.
  request(WindowRequest{"main", WindowAction::present, "launch_TIME12345"});
  resident->send_event("settings-changed", R"({"language":"ko"})");
  request(WindowRequest{"main", WindowAction::toggle, ""});
  request(WindowRequest{"widget", WindowAction::show, ""});
  ASSERT_TRUE(run_until([&] { return answered.size() == 4; }));
  // Sent only after all four requests are answered, so the trace's last entry must be the quit.
  resident->quit();
  ASSERT_TRUE(run_until([&] { return !trace.empty() && trace.back() == "quit"; }));

  const std::vector<std::string> expected = {
      R"(event tray-host-changed {"present":false})",
      R"(place main {"monitor":"HDMI-1","x":40,"y":60,"width":420,"height":450})",
      "window main show ",
      "window main present launch_TIME12345",
      R"(event settings-changed {"language":"ko"})",
      "window main toggle ",
      "window widget show ",
      "quit",
  };
  EXPECT_EQ(trace, expected);
  // Each request is answered once carried out, in its order.
  EXPECT_EQ(answered, (std::vector<std::string>{"main show", "main present", "main toggle", "widget show"}));
}

TEST_F(ConnectionTest, ShownWindowsHoldsPlacesAndLogLinesReachTheResident) {
  start_ready();
  // An Activity with neither shown windows nor holds is idle, while one that has only a hold, as a
  // pending sign-in, is not (checked below).
  const std::vector<Activity> sent = {
      {{"main"}, {}},
      {{"main", "widget"}, {}},
      // The windows hidden while a sign-in still waits for its redirect.
      {{}, {"provider-sign-in:a"}},
      {{}, {}},
  };
  for (const auto& activity : sent) windows->report_activity(activity);
  windows->send_place("main", R"({"x":40,"y":60})");
  windows->send_log(LogLine{logger::Level::Warn, "PageBridge::handle_message", "Refused a call"});
  // Waiting only for the log line, which is sent last, is enough because the checks below rely on
  // messages arriving in the order they were sent.
  ASSERT_TRUE(run_until([&] { return logs.size() == 1; }));

  EXPECT_EQ(activities, sent);
  EXPECT_FALSE(activities[2].idle());
  EXPECT_TRUE(activities[3].idle());
  EXPECT_EQ(resident_places, (std::vector<std::pair<std::string, std::string>>{{"main", R"({"x":40,"y":60})"}}));
  EXPECT_EQ(logs.front(), (LogLine{logger::Level::Warn, "PageBridge::handle_message", "Refused a call"}));
}

TEST_F(ConnectionTest, TextThatIsNotUtf8CrossesWithReplacementCharacters) {
  start_ready();
  // The byte 0xFF and the embedded NUL each become U+FFFD (EF BF BD), so "/tmp/" is followed by
  // two replacement characters and then "x".
  invoke("main", "open_path", std::string("{\"path\":\"/tmp/\xff") + '\0' + "x\"}");
  ASSERT_TRUE(run_until([&] { return replies.size() == 1; }));
  EXPECT_EQ(invokes.front().args_json, "{\"path\":\"/tmp/\xEF\xBF\xBD\xEF\xBF\xBDx\"}");
  // The error text with 0xFE crosses back with the same replacement.
  replies.front().error("cannot open /tmp/\xfe");
  resident->send_event("refresh-state", R"({"isRefreshing":true})");
  ASSERT_TRUE(run_until([&] { return answers.size() == 1 && trace.size() == 1; }));
  EXPECT_EQ(answers.front().second, "error cannot open /tmp/\xEF\xBF\xBD");
  EXPECT_EQ(trace.front(), R"(event refresh-state {"isRefreshing":true})");
}

TEST_F(ConnectionTest, DroppingTheWindowsEndIsSeenOnceByTheResident) {
  start_ready();
  std::vector<std::string> window_answers;
  resident->call_window(WindowCall{"main", "plugin:dialog|open", "{}"},
                        [&](Answer answer) { window_answers.push_back(shown(answer)); });
  invoke("main", "complete_provider_auth", "{}");
  ASSERT_TRUE(run_until([&] { return window_replies.size() == 1 && replies.size() == 1; }));

  // Destroyed while a resident-to-windows call and a windows-to-resident invoke are both still
  // unanswered.
  windows.reset();
  ASSERT_TRUE(run_until([&] { return resident_closed == 1 && window_answers.size() == 1; }));
  // The pending window call fails with the closed failure, not no_answer.
  EXPECT_EQ(window_answers.front(), "error " + call_failure_text(CallFailure::closed));

  // Both calls are answered after their caller has gone: nowhere.
  replies.front().ok("null");
  window_replies.front().ok(R"("/home/user")");
  // What the resident sends now fails at once, without a second close.
  resident->call_window(WindowCall{"main", "show_window", "{}"},
                        [&](Answer answer) { window_answers.push_back(shown(answer)); });
  resident->send_event("settings-changed", "{}");
  // A call made after the close also fails with closed.
  ASSERT_TRUE(run_until([&] { return window_answers.size() == 2; }));
  run_ready();
  EXPECT_EQ(window_answers.back(), "error " + call_failure_text(CallFailure::closed));
  EXPECT_TRUE(answers.empty());
  // The calls and the event sent after the close produced no second close.
  EXPECT_EQ(resident_closed, 1);
}

TEST_F(ConnectionTest, DroppingTheResidentEndIsSeenOnceByTheWindowsProcess) {
  start_ready();
  invoke("main", "complete_provider_auth", "{}");
  ASSERT_TRUE(run_until([&] { return replies.size() == 1; }));

  // A quit sent just before the end is dropped still arrives, before the close.
  resident->quit();
  resident.reset();
  // The windows end sees one close, and its still-pending invoke fails with closed.
  ASSERT_TRUE(run_until([&] { return windows_closed == 1 && answers.size() == 1; }));
  EXPECT_EQ(trace, (std::vector<std::string>{"quit", "closed"}));
  EXPECT_EQ(answers.front().second, "error " + call_failure_text(CallFailure::closed));
  // Answered after the resident's end has gone: nowhere.
  replies.clear();
  // A new invoke after the close fails at once with closed, and windows_closed stays at one.
  invoke("main", "get_usage", "{}");
  ASSERT_TRUE(run_until([&] { return answers.size() == 2; }));
  run_ready();
  EXPECT_EQ(answers.back().second, "error " + call_failure_text(CallFailure::closed));
  EXPECT_EQ(windows_closed, 1);
}

}  // namespace
}  // namespace meterlo::connection
