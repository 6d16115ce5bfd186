#include "relay/analytics_crash.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "accounts_test_support.h"
#include "relay/analytics.pb.h"
#include "relay/analytics_build_config.h"
#include "temp_dir.h"
#include "test_relay.h"

extern char** environ;

namespace meterlo::relay::analytics {
namespace {

namespace fs = std::filesystem;
using meterlo::relay::testing::FakeRelay;
using meterlo::testing::FakeServer;
using meterlo::testing::LogCapture;
using meterlo::testing::read_text;
using meterlo::testing::RecordedRequest;
using meterlo::testing::TempDir;
using std::chrono::steady_clock;

std::size_t occurrences(const std::string& all, const std::string& part) {
  std::size_t found = 0;
  for (auto at = all.find(part); at != std::string::npos; at = all.find(part, at + 1)) ++found;
  return found;
}

// The exit reasons of the analytics events among `requests`, in order;
// nullopt for a request that is not an app-exited event.
std::vector<std::optional<wire::ExitReason>> exit_reasons(const std::vector<RecordedRequest>& requests) {
  std::vector<std::optional<wire::ExitReason>> reasons;
  for (const RecordedRequest& request : requests) {
    wire::AppExitedEvent event;
    if (request.method != "POST" || request.target != "/v1/analytics" || !event.ParseFromString(request.body) ||
        event.common().event_kind() != wire::APP_EXITED) {
      reasons.emplace_back();
      continue;
    }
    EXPECT_EQ(request.header("Content-Type"), "application/x-protobuf");
    EXPECT_EQ(event.common().app_version(), build_config::kAppVersion);
    EXPECT_TRUE(event.common().has_occurred_at());
    reasons.emplace_back(event.exit_reason());
  }
  return reasons;
}

const std::string kWarningStart = " WARN on_finish_app - Failed to send app exited analytics log(error: ";

TEST(OnFinishAppTest, SendsOneNormalExitEventAndWaitsForIt) {
  LogCapture& log = LogCapture::instance();
  const std::size_t warnings_before = occurrences(log.text(), kWarningStart);
  FakeRelay relay;
  relay.server.reply("POST", "/v1/analytics", 204, "", "text/plain");

  on_finish_app();

  // Already there when the call returns.
  EXPECT_EQ(exit_reasons(relay.server.requests()), (std::vector<std::optional<wire::ExitReason>>{wire::NORMAL}));
  EXPECT_EQ(occurrences(log.text(), kWarningStart), warnings_before);
}

TEST(OnFinishAppTest, FailuresAreOnlyLogged) {
  enum class Relay { answers_503, hangs, absent };
  struct Case {
    Relay relay;
    std::string error_start;
  };
  const std::vector<Case> cases = {
      {Relay::answers_503, "Analytics relay returned HTTP 503 Service Unavailable)\r\n"},
      {Relay::hangs, "Timeout was reached"},
      {Relay::absent, "Couldn't connect to server"},
  };
  LogCapture& log = LogCapture::instance();
  for (const Case& c : cases) {
    FakeRelay relay;
    if (c.relay == Relay::answers_503) relay.server.reply("POST", "/v1/analytics", 503, "", "text/plain");
    if (c.relay == Relay::hangs) {
      relay.server.on("POST", "/v1/analytics", [&relay](const httplib::Request&, httplib::Response& response) {
        relay.gate.wait();
        response.status = 204;
      });
    }
    if (c.relay == Relay::absent) {
      meterlo::endpoints::testing::set_base_url(meterlo::endpoints::Endpoint::relay, "http://127.0.0.1:1");
    }
    const std::size_t before = occurrences(log.text(), kWarningStart + c.error_start);

    const auto started = steady_clock::now();
    on_finish_app();
    const auto took = steady_clock::now() - started;

    EXPECT_LT(took, std::chrono::milliseconds(2500)) << c.error_start;
    EXPECT_EQ(occurrences(log.text(), kWarningStart + c.error_start), before + 1) << c.error_start << "\n"
                                                                                  << log.text();
  }
}

// The issue of a build without a relay: every quit looked up the
// placeholder's name and warned that it did not resolve. Now a quit says
// nothing and asks nobody.
TEST(OnFinishAppTest, APlaceholderRelayIsQuietAtQuit) {
  LogCapture& log = LogCapture::instance();
  const std::size_t mark = log.mark();
  meterlo::endpoints::testing::set_base_url(meterlo::endpoints::Endpoint::relay, "https://relay.meterlo.invalid");

  on_finish_app();

  meterlo::endpoints::testing::set_base_url(meterlo::endpoints::Endpoint::relay, "http://127.0.0.1:1");
  EXPECT_EQ(log.lines_since(mark), std::vector<std::string>{});
}

// How one run of the crash trigger ended.
struct TriggerRun {
  int status = 0;
  std::string out;
  std::string err;
};

// Runs the crash trigger in `mode` with the relay at `relay_base_url`
// (none: the relay is a closed port) and waits for it to end. `extra_env`
// entries ("NAME=value") are added to its environment.
TriggerRun run_trigger(const std::string& mode, const std::optional<std::string>& relay_base_url,
                       const std::vector<std::string>& extra_env = {}) {
  TempDir dir;
  const fs::path endpoints = dir.path() / "endpoints.json";
  {
    std::ofstream file(endpoints);
    file << (relay_base_url ? "{\"relay\": \"" + *relay_base_url + "\"}" : std::string("{}"));
  }
  std::vector<std::string> env_text;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::string_view(*entry).rfind("METERLO_ENDPOINTS_FILE=", 0) != 0) env_text.emplace_back(*entry);
  }
  env_text.push_back("METERLO_ENDPOINTS_FILE=" + endpoints.string());
  env_text.insert(env_text.end(), extra_env.begin(), extra_env.end());
  std::vector<char*> env;
  for (std::string& entry : env_text) env.push_back(entry.data());
  env.push_back(nullptr);

  const fs::path out = dir.path() / "stdout";
  const fs::path err = dir.path() / "stderr";
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&files, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::string program = METERLO_CRASH_TRIGGER;
  std::string argument = mode;
  char* argv[] = {program.data(), argument.data(), nullptr};

  TriggerRun run;
  const auto started = steady_clock::now();
  pid_t child = 0;
  const int spawned = posix_spawn(&child, program.c_str(), &files, nullptr, argv, env.data());
  posix_spawn_file_actions_destroy(&files);
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << program << ": " << spawned;
    return run;
  }
  for (;;) {
    const pid_t ended = ::waitpid(child, &run.status, WNOHANG);
    if (ended == child) break;
    if (steady_clock::now() - started > std::chrono::seconds(30)) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &run.status, 0);
      ADD_FAILURE() << mode << " did not end";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  run.out = read_text(out);
  run.err = read_text(err);
  return run;
}

// The rest of each line of `text` that starts with `prefix`, in order.
std::vector<std::string> lines_after(const std::string& text, const std::string& prefix) {
  std::vector<std::string> found;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(prefix, 0) == 0) found.push_back(line.substr(prefix.size()));
  }
  return found;
}

std::string describe(const TriggerRun& run) {
  std::ostringstream text;
  if (WIFSIGNALED(run.status)) text << "killed by signal " << WTERMSIG(run.status);
  if (WIFEXITED(run.status)) text << "exit code " << WEXITSTATUS(run.status);
  text << "\nstderr: " << run.err;
  return text.str();
}

TEST(CrashReportTest, EachCrashSendsOneCrashEventThenDiesByItsSignal) {
  struct Case {
    std::string mode;
    int signal;
    std::string default_report;  // what the default handling still writes
    bool first_report_may_be_cut = false;
    // The relay takes 600 ms to answer, so the main thread quits while the
    // crash report is still under way.
    bool slow_relay = false;
  };
  const std::string uncaught = "terminate called after throwing an instance of 'std::runtime_error'";
  const std::vector<Case> cases = {
      {"throw-main", SIGABRT, uncaught + "\n  what():  crash trigger: main thread", false},
      {"throw-thread", SIGABRT, uncaught + "\n  what():  crash trigger: thread", false},
      {"throw-task", SIGABRT, uncaught + "\n  what():  crash trigger: task", false},
      {"thread-then-exit", SIGABRT, "crash trigger: thread while quitting", false, true},
      {"abort", SIGABRT, "", false},
      {"segv", SIGSEGV, "", false},
      {"segv-thread", SIGSEGV, "", false},
      {"stack-overflow", SIGSEGV, "", false},
      // The second thread does not wait for the first one's report: it may end
      // the process before the event is out.
      // The default report of the second one may be "terminate called
      // recursively", ending the process before the first one's is written.
      {"two-threads", SIGABRT, "terminate called ", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    FakeServer relay;
    relay.on("POST", "/v1/analytics", [slow = c.slow_relay](const httplib::Request&, httplib::Response& response) {
      if (slow) std::this_thread::sleep_for(std::chrono::milliseconds(600));
      response.status = 204;
    });

    const TriggerRun run = run_trigger(c.mode, relay.base_url());

    ASSERT_TRUE(WIFSIGNALED(run.status)) << describe(run);
    EXPECT_EQ(WTERMSIG(run.status), c.signal) << describe(run);
    EXPECT_NE(run.err.find(c.default_report), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("still alive"), std::string::npos) << run.err;
    const auto reasons = exit_reasons(relay.requests());
    if (c.first_report_may_be_cut) {
      EXPECT_LE(reasons.size(), 1u);
      for (const auto& reason : reasons) EXPECT_EQ(reason, wire::CRASH);
    } else {
      EXPECT_EQ(reasons, (std::vector<std::optional<wire::ExitReason>>{wire::CRASH}));
    }
  }
}

TEST(CrashReportTest, QuittingSendsOneNormalEventAndNamesTheReporterThread) {
  FakeServer relay;
  relay.reply("POST", "/v1/analytics", 204, "", "text/plain");

  const TriggerRun run = run_trigger("exit", relay.base_url());

  ASSERT_TRUE(WIFEXITED(run.status)) << describe(run);
  EXPECT_EQ(WEXITSTATUS(run.status), 0) << describe(run);
  EXPECT_EQ(exit_reasons(relay.requests()), (std::vector<std::optional<wire::ExitReason>>{wire::NORMAL}));
  // The kernel keeps 15 characters of "meterlo-crash-reporter".
  EXPECT_NE(run.out.find("thread meterlo-crash-r\n"), std::string::npos) << run.out;
}

// Sanitizer runs of the program fail on any leak report at exit: the crash
// hook's own memory must stay reachable. LeakSanitizer needs no rebuild when
// preloaded; the trigger runs with it when the system has it. In an
// AddressSanitizer build the trigger has the leak check built in (and the
// lone runtime cannot be preloaded into it).
TEST(CrashReportTest, TheCrashHookLeavesNoLeakAtExit) {
#ifdef __SANITIZE_ADDRESS__
  const std::vector<std::string> preload;
#else
  const std::string runtime = METERLO_LSAN_RUNTIME;
  if (!fs::path(runtime).is_absolute() || !fs::exists(runtime)) GTEST_SKIP() << "no LeakSanitizer runtime";
  const std::vector<std::string> preload = {"LD_PRELOAD=" + runtime};
#endif
  FakeServer relay;
  relay.reply("POST", "/v1/analytics", 204, "", "text/plain");

  const TriggerRun run = run_trigger("exit", relay.base_url(), preload);

  ASSERT_TRUE(WIFEXITED(run.status)) << describe(run);
  EXPECT_EQ(WEXITSTATUS(run.status), 0) << describe(run);
  EXPECT_EQ(run.err.find("LeakSanitizer"), std::string::npos) << run.err;
}

#ifdef __SANITIZE_ADDRESS__
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

// A build whose relay is the reserved placeholder installs no hook: no
// reporter thread waits, a crash takes its default course at once, and
// quitting sends nothing and looks nothing up.
TEST(CrashReportTest, WithoutARelayNothingIsInstalledOrSent) {
  struct Case {
    std::string mode;
    int signal;  // 0: exits normally
  };
  const std::vector<Case> cases = {{"exit", 0}, {"segv", SIGSEGV}, {"throw-main", SIGABRT}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    const TriggerRun run = run_trigger(
        c.mode, std::nullopt, {"CRASH_TRIGGER_RELAY=https://relay.meterlo.invalid", "METERLO_TEST_TRACE_CRASH_WAIT=1"});
    if (c.signal == 0) {
      ASSERT_TRUE(WIFEXITED(run.status)) << describe(run);
      EXPECT_EQ(WEXITSTATUS(run.status), 0) << describe(run);
      EXPECT_EQ(run.out.find("thread meterlo-crash-r\n"), std::string::npos) << run.out;
      EXPECT_EQ(lines_after(run.out, "finish-app: ").size(), 1u) << run.out;
    } else if (c.signal == SIGSEGV && kAddressSanitizer) {
      // With no hook of ours, the sanitizer's own SEGV handler is the
      // default course: it reports and exits.
      EXPECT_NE(run.err.find("AddressSanitizer: SEGV"), std::string::npos) << describe(run);
    } else {
      ASSERT_TRUE(WIFSIGNALED(run.status)) << describe(run);
      EXPECT_EQ(WTERMSIG(run.status), c.signal) << describe(run);
    }
    EXPECT_TRUE(lines_after(run.err, "crash-report-wait: ").empty()) << run.err;
  }
}

TEST(CrashReportTest, AMissingOrSlowRelayDelaysTheEndOnlyBriefly) {
  struct Case {
    std::string mode;
    bool relay_hangs;  // else no relay listens at all
    bool signalled;
  };
  const std::vector<Case> cases = {
      {"throw-main", true, true},  {"segv", true, true},   {"exit", true, false},
      {"throw-main", false, true}, {"exit", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode + (c.relay_hangs ? " with a hanging relay" : " without a relay"));
    FakeRelay relay;  // its gate holds the answer until the test ends
    relay.server.on("POST", "/v1/analytics", [&relay](const httplib::Request&, httplib::Response& response) {
      relay.gate.wait();
      response.status = 204;
    });

    const TriggerRun run = run_trigger(c.mode, c.relay_hangs ? std::optional(relay.server.base_url()) : std::nullopt,
                                       {"METERLO_TEST_TRACE_CRASH_WAIT=1"});

    EXPECT_EQ(WIFSIGNALED(run.status), c.signalled) << describe(run);
    if (!c.signalled) {
      EXPECT_EQ(WEXITSTATUS(run.status), 0) << describe(run);
    }
    // Ended by the send's 1-s time-out, not by the crash's 3-s wait. The
    // trigger times the wait itself and a crash says what ended it: a busy
    // machine stretches the child's start and exit, which are no part of it.
    const std::vector<std::string> crash_waits = lines_after(run.err, "crash-report-wait: ");
    if (c.signalled) {
      ASSERT_EQ(crash_waits.size(), 1u) << run.err;
      std::istringstream wait(crash_waits.front());
      std::string ended_by;
      long long milliseconds = -1;
      wait >> ended_by >> milliseconds;
      EXPECT_EQ(ended_by, "answered") << run.err;
      EXPECT_GE(milliseconds, 0) << run.err;
      EXPECT_LT(milliseconds, kCrashReportWait.count()) << run.err;
    } else {
      EXPECT_TRUE(crash_waits.empty()) << run.err;
      const std::vector<std::string> finished = lines_after(run.out, "finish-app: ");
      ASSERT_EQ(finished.size(), 1u) << run.out;
      std::istringstream took(finished.front());
      long long milliseconds = -1;
      took >> milliseconds;
      EXPECT_GE(milliseconds, 0) << run.out;
      EXPECT_LT(milliseconds, kCrashReportWait.count()) << run.out;
    }
    EXPECT_EQ(relay.server.requests().size(), c.relay_hangs ? 1u : 0u);
  }
}

}  // namespace
}  // namespace meterlo::relay::analytics
