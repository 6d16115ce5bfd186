// The windows process's life, with a stand-in windows program
// (windows_process_probe.cpp) as the child: a process that hangs, one that
// ends unasked, one that leaves its connection, the wait before the
// resident starts a program in its place, and the window places a child
// sends. The waits are short here; the program's are seconds.
#include "resident/windows_process.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "connection/tests/main_loop_wait.h"
#include "logger_setup/logger.h"
#include "temp_dir.h"

namespace meterlo::shell {
namespace {

using connection::WindowAction;
using connection::WindowRequest;
using connection::testing::run_until;
using namespace std::chrono_literals;

constexpr const char* kProbe = METERLO_WINDOWS_PROBE;
constexpr const char* kVersion = "0.5.4";

// The log's lines, "LEVEL message", from the forwarding logger this test
// program installs once.
class Log {
 public:
  static Log& instance() {
    static Log log;
    return log;
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::size_t mark() const { return lines().size(); }
  std::vector<std::string> since(std::size_t mark) const {
    const auto all = lines();
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(mark, all.size())), all.end()};
  }

 private:
  Log() {
    auto installed = logger::init_forwarding_logger(
        [this](logger::Level level, std::string_view, std::string_view message) {
          std::lock_guard lock(mutex_);
          lines_.push_back(std::string(logger::level_name(level)) + " " + std::string(message));
        },
        logger::Level::Trace);
    if (!installed) ADD_FAILURE() << installed.error().to_string();
  }
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// The lines among `lines` that start with `level` and hold `text`.
std::size_t count_lines(const std::vector<std::string>& lines, std::string_view level, std::string_view text) {
  return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
    return line.rfind(level, 0) == 0 && line.find(text) != std::string::npos;
  }));
}

bool running(pid_t pid) {
  const std::string stat = testing::read_text("/proc/" + std::to_string(pid) + "/stat");
  const auto paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

bool reaped(pid_t pid) {
  return ::kill(pid, 0) == -1 && errno == ESRCH;
}

// Runs the default main context until `done()` holds or `bound` has passed;
// whether it holds. It looks every 10 ms as well: what the probes write to
// their record wakes nothing here.
template <class F>
bool until(F&& done, std::chrono::milliseconds bound = 30s) {
  GSource* tick = g_timeout_source_new(10);
  g_source_set_callback(
      tick, +[](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
  g_source_attach(tick, g_main_context_default());
  const bool held = run_until(done, bound);
  g_source_destroy(tick);
  g_source_unref(tick);
  return held;
}

// A windows program that runs the probe in the role the test last set, and
// what the probes recorded. fresh() starts over (each case of a table).
class WindowsProcessTest : public ::testing::Test {
 protected:
  void SetUp() override { fresh(); }
  void TearDown() override { end(); }

  void fresh() {
    end();
    dir_ = std::make_unique<testing::TempDir>();
    mark_ = Log::instance().mark();
    program_ = *dir_ / "meterlo-windows";
    testing::write_text(program_, "#!/bin/sh\nread role < '" + (*dir_ / "role").string() + "'\nexec '" + kProbe +
                                      "' '" + record_path().string() + "' " + kVersion + " $role \"$@\"\n");
    ::chmod(program_.c_str(), 0755);
    set_role("windows");
  }

  void end() {
    process_.reset();
    if (!dir_) return;
    // A probe left stopped would outlive the test.
    for (const pid_t pid : pids()) {
      if (running(pid)) ::kill(pid, SIGCONT);
    }
  }

  std::filesystem::path record_path() const { return *dir_ / "record"; }
  void set_role(const std::string& role) { testing::write_text(*dir_ / "role", role + "\n"); }

  WindowsProcess::Options options() const {
    WindowsProcess::Options options;
    options.program = program_;
    options.version = kVersion;
    options.hello_wait = 20s;
    options.answer_wait = 20s;
    options.ending_wait = 300ms;
    options.window_labels = {"main", "widget"};
    return options;
  }

  WindowsProcess& make(const WindowsProcess::Options& options) {
    process_ = std::make_unique<WindowsProcess>(options, WindowsProcess::Hooks{});
    return *process_;
  }

  // The recorded lines of `kind` ("start", "window", ...), without the kind.
  std::vector<std::string> recorded(const std::string& kind) const {
    std::vector<std::string> found;
    std::istringstream in(testing::read_text(record_path()));
    for (std::string line; std::getline(in, line);) {
      if (line.rfind(kind + " ", 0) == 0) found.push_back(line.substr(kind.size() + 1));
    }
    return found;
  }
  // The probes started so far, in their order.
  std::vector<pid_t> pids() const {
    std::vector<pid_t> found;
    for (const auto& line : recorded("start")) found.push_back(static_cast<pid_t>(std::stol(line)));
    return found;
  }
  // Waits until the `n`th probe (from 1) has said its hello; its pid.
  pid_t wait_ready(std::size_t n) {
    pid_t pid = 0;
    const bool ready = until([&] {
      const auto started = pids();
      if (started.size() < n) return false;
      pid = started[n - 1];
      const auto hellos = recorded("ready");
      return std::find(hellos.begin(), hellos.end(), std::to_string(pid)) != hellos.end();
    });
    EXPECT_TRUE(ready) << "probe " << n << " never said its hello";
    return pid;
  }
  // The requests the probe `pid` carried out: "LABEL ACTION".
  std::vector<std::string> windows_of(pid_t pid) const {
    std::vector<std::string> found;
    const std::string prefix = std::to_string(pid) + " ";
    for (const auto& line : recorded("window")) {
      if (line.rfind(prefix, 0) == 0) found.push_back(line.substr(prefix.size()));
    }
    return found;
  }
  std::vector<std::string> log() const { return Log::instance().since(mark_); }
  bool logged(std::string_view level, std::string_view text) const { return count_lines(log(), level, text) > 0; }

  std::unique_ptr<testing::TempDir> dir_;
  std::filesystem::path program_;
  std::size_t mark_ = 0;
  std::unique_ptr<WindowsProcess> process_;
};

// A windows process whose loop stops (SIGSTOP) or that never says its hello
// would keep every window from showing: it is killed at once (it would
// answer neither Quit nor SIGTERM, and the ending wait would only keep the
// window away) and a new one shows what was asked, with one warning that
// says why; never two at once.
TEST_F(WindowsProcessTest, AProcessThatHangsIsReplacedWithOneWarning) {
  struct Case {
    const char* name;
    const char* first_role;
    bool stop;  // stop the first after its hello, then ask for a window
    std::chrono::milliseconds hello_wait;
    std::chrono::milliseconds answer_wait;
    const char* warning;
    std::vector<std::string> second_shows;
  };
  const std::vector<Case> cases = {
      {"stopped",
       "windows",
       true,
       20s,
       2s,
       "The windows process did not answer a request to show a window within 2 s; ending it and starting a new one",
       {"main present"}},
      {"silent",
       "silent",
       false,
       2s,
       20s,
       "The windows process did not say its hello within 2 s; ending it and starting a new one",
       {"main present"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    set_role(c.first_role);
    auto options = this->options();
    options.hello_wait = c.hello_wait;
    options.answer_wait = c.answer_wait;
    // Longer than any wait below: the new process starts only if the hung
    // one is killed without it.
    options.ending_wait = std::chrono::hours(1);
    WindowsProcess& windows = make(options);

    pid_t first = 0;
    if (c.stop) {
      windows.request(WindowRequest{"main", WindowAction::present, ""});
      first = wait_ready(1);
      ASSERT_TRUE(until([&] {
        return windows.shown_windows() == std::vector<std::string>{"main"} && windows.unanswered_requests() == 0;
      }));
      set_role("windows");
      ASSERT_EQ(::kill(first, SIGSTOP), 0);
      windows.request(WindowRequest{"main", WindowAction::present, ""});
    } else {
      windows.request(WindowRequest{"main", WindowAction::present, ""});
      ASSERT_TRUE(until([&] { return pids().size() == 1; }));
      first = pids().front();
      set_role("windows");
    }

    const pid_t second = wait_ready(2);
    ASSERT_TRUE(until([&] { return windows_of(second) == c.second_shows; }))
        << ::testing::PrintToString(windows_of(second));
    EXPECT_TRUE(reaped(first)) << "the hung process was left running";
    EXPECT_EQ(count_lines(log(), "INFO", "The windows process ended(reason: killed by signal 9"), 1u)
        << ::testing::PrintToString(log());
    EXPECT_EQ(recorded("overlap"), std::vector<std::string>{}) << "two windows processes ran at once";
    EXPECT_EQ(count_lines(log(), "WARN", c.warning), 1u) << ::testing::PrintToString(log());
    EXPECT_EQ(count_lines(log(), "WARN", ""), 1u) << ::testing::PrintToString(log());
    EXPECT_EQ(pids().size(), 2u);
  }
}

// A process that ends unasked (a crash, a kill) is replaced by one that
// shows what showed: the main window when it was shown; nothing starts when
// nothing showed (the floating widget is the resident's own window).
TEST_F(WindowsProcessTest, AProcessThatEndsUnaskedIsReplacedWithWhatItShowed) {
  struct Case {
    const char* name;
    std::vector<WindowRequest> before;        // each carried out
    std::optional<WindowRequest> unanswered;  // then sent to the process stopped
    bool replaced;
    std::vector<std::string> second_shows;
  };
  const WindowRequest show{"main", WindowAction::show, ""};
  const std::vector<Case> cases = {
      {"nothing shown", {}, std::nullopt, false, {}},
      {"main shown", {show}, std::nullopt, true, {"main show"}},
      {"main presented", {{"main", WindowAction::present, ""}}, std::nullopt, true, {"main show"}},
      {"main hidden", {show, {"main", WindowAction::hide, ""}}, std::nullopt, false, {}},
      // What it had not answered goes to the next, and decides the main window.
      {"a toggle not answered", {show}, WindowRequest{"main", WindowAction::toggle, ""}, true, {"main toggle"}},
      {"a hide not answered", {show}, WindowRequest{"main", WindowAction::hide, ""}, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    WindowsProcess& windows = make(options());
    windows.ensure_running();
    const pid_t first = wait_ready(1);
    // One at a time, each answered: the process has carried it out.
    for (const auto& request : c.before) {
      windows.request(request);
      ASSERT_TRUE(until([&] { return windows.unanswered_requests() == 0; }));
    }
    const bool main_shown = !c.before.empty() && c.before.back().action != WindowAction::hide;
    ASSERT_TRUE(until([&] { return windows.shown_windows().size() == (main_shown ? 1u : 0u); }));
    if (c.unanswered) {
      ASSERT_EQ(::kill(first, SIGSTOP), 0);
      windows.request(*c.unanswered);
      EXPECT_EQ(windows.unanswered_requests(), 1u);
    }

    ASSERT_EQ(::kill(first, SIGKILL), 0);
    ASSERT_TRUE(until([&] { return logged("WARN", "The windows process ended(reason: killed by signal 9"); }));
    if (c.replaced) {
      const pid_t second = wait_ready(2);
      ASSERT_TRUE(until([&] { return windows_of(second) == c.second_shows; }))
          << ::testing::PrintToString(windows_of(second));
      EXPECT_TRUE(windows.running());
    } else {
      // Once its end is seen (the exit and the connection's close), anything
      // to start would have started.
      ASSERT_TRUE(until([&] { return !windows.running(); }));
      EXPECT_EQ(pids().size(), 1u);
    }
    EXPECT_EQ(recorded("overlap"), std::vector<std::string>{});
  }
}

// A process that ends after it answered a show and before it reported the
// window (the main window waits for its page, the report follows seconds
// after the answer): the window still comes back.
TEST_F(WindowsProcessTest, AShowAnsweredAndNotYetReportedComesBackAfterACrash) {
  set_role("dies");
  WindowsProcess& windows = make(options());
  windows.ensure_running();
  const pid_t first = wait_ready(1);
  set_role("windows");
  windows.request(WindowRequest{"main", WindowAction::show, ""});
  ASSERT_TRUE(until([&] { return !recorded("dying").empty(); }));
  EXPECT_TRUE(windows.shown_windows().empty()) << "the probe reported its window";

  const pid_t second = wait_ready(2);
  ASSERT_TRUE(until([&] { return windows_of(second) == std::vector<std::string>{"main show"}; }))
      << ::testing::PrintToString(windows_of(second));
  EXPECT_TRUE(reaped(first));
  EXPECT_EQ(recorded("overlap"), std::vector<std::string>{});
}

// Requests that changed nothing bring no report, so they are not settled
// by one: what a replacement is asked again keeps only the last request
// that decides each window, however many came.
TEST_F(WindowsProcessTest, RequestsThatChangedNothingArentAllAskedAgainAfterACrash) {
  set_role("changes");
  WindowsProcess& windows = make(options());
  windows.request(WindowRequest{"main", WindowAction::show, ""});
  const pid_t first = wait_ready(1);
  ASSERT_TRUE(until([&] { return windows.shown_windows() == std::vector<std::string>{"main"}; }));
  for (int i = 0; i < 5; ++i) windows.request(WindowRequest{"main", WindowAction::present, ""});
  ASSERT_TRUE(until([&] { return windows_of(first).size() == 6; })) << ::testing::PrintToString(windows_of(first));
  set_role("windows");
  ASSERT_EQ(::kill(first, SIGKILL), 0);

  const pid_t second = wait_ready(2);
  // Asked after the replay, so it arrives after all of it.
  windows.request(WindowRequest{"settings", WindowAction::show, ""});
  ASSERT_TRUE(until([&] { return !windows_of(second).empty() && windows_of(second).back() == "settings show"; }))
      << ::testing::PrintToString(windows_of(second));
  EXPECT_EQ(windows_of(second), (std::vector<std::string>{"main present", "settings show"}));
}

// A process that keeps crashing is replaced a few times a minute, then
// left alone with one error until a window is asked for.
TEST_F(WindowsProcessTest, ReplacementsStopAfterAFewAMinuteUntilTheNextRequest) {
  WindowsProcess& windows = make(options());
  // Each one shows the main window, so each is replaced.
  windows.request(WindowRequest{"main", WindowAction::show, ""});
  for (int n = 1; n <= kRestartLimit + 1; ++n) {
    ASSERT_EQ(::kill(wait_ready(static_cast<std::size_t>(n)), SIGKILL), 0);
  }
  const std::string error = "The windows process had to be replaced 3 times within 60 s";
  ASSERT_TRUE(until([&] { return logged("ERROR", error); }));
  EXPECT_FALSE(windows.running());
  EXPECT_EQ(pids().size(), static_cast<std::size_t>(kRestartLimit + 1));
  EXPECT_EQ(count_lines(log(), "ERROR", error), 1u);

  windows.request(WindowRequest{"main", WindowAction::present, ""});
  const pid_t next = wait_ready(static_cast<std::size_t>(kRestartLimit + 2));
  ASSERT_TRUE(until([&] { return windows_of(next) == std::vector<std::string>{"main present"}; }));
}

// A child that leaves its connection but not the system is ended (SIGTERM,
// then a kill), and the next process starts only once it has gone.
TEST_F(WindowsProcessTest, AChildThatLeavesItsConnectionIsKilledBeforeTheNextStarts) {
  set_role("closed");
  WindowsProcess& windows = make(options());
  ASSERT_TRUE(windows.ensure_running());
  const pid_t first = wait_ready(1);
  ASSERT_TRUE(until([&] { return !windows.running(); }));
  set_role("windows");
  windows.request(WindowRequest{"main", WindowAction::present, ""});

  const pid_t second = wait_ready(2);
  ASSERT_TRUE(until([&] { return windows_of(second) == std::vector<std::string>{"main present"}; }));
  EXPECT_TRUE(reaped(first)) << "the child that left its connection still runs";
  EXPECT_EQ(recorded("overlap"), std::vector<std::string>{}) << "two windows processes ran at once";
  EXPECT_TRUE(logged("WARN", "The windows process did not end when asked; killing it"));
}

// Before the resident executes a program in its own place, its windows
// process has gone and been reaped: one that ends on Quit at once, one
// that does not (stopped) after the ending wait and a kill.
TEST_F(WindowsProcessTest, EndAndWaitLeavesNoChildBehind) {
  for (const bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "stopped" : "answering");
    fresh();
    WindowsProcess& windows = make(options());
    windows.request(WindowRequest{"main", WindowAction::show, ""});
    const pid_t pid = wait_ready(1);
    ASSERT_TRUE(until([&] { return !windows.shown_windows().empty(); }));
    if (stop) {
      ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    }

    windows.end_and_wait();
    EXPECT_TRUE(reaped(pid)) << "the windows process was left behind";
    EXPECT_FALSE(windows.running());
    EXPECT_EQ(recorded("quit"), stop ? std::vector<std::string>{} : std::vector<std::string>{std::to_string(pid)});
    EXPECT_EQ(logged("WARN", "did not end when asked; killing it"), stop);
  }
}

// A child that floods the resident with window places leaves it only the
// program's own windows, each a small record read on arrival, which the
// next process gets back.
TEST_F(WindowsProcessTest, OnlyThePlacesOfTheProgramsWindowsAreKept) {
  set_role("flood 2000");
  WindowsProcess& windows = make(options());
  windows.ensure_running();
  const pid_t first = wait_ready(1);
  // The probe reports "main" shown after its places: they have all arrived.
  ASSERT_TRUE(until([&] { return windows.shown_windows() == std::vector<std::string>{"main"}; }));
  set_role("windows");
  windows.quit();
  ASSERT_TRUE(until([&] { return reaped(first); }));
  windows.request(WindowRequest{"main", WindowAction::show, ""});
  const pid_t second = wait_ready(2);
  ASSERT_TRUE(until([&] { return windows_of(second).size() == 1; }));

  EXPECT_EQ(recorded("place"),
            std::vector<std::string>{std::to_string(second) +
                                     R"( main {"monitor":"HDMI-1","monitorX":0,"monitorY":0,"monitorWidth":1920,)"
                                     R"("monitorHeight":1080,"offsetX":40,"offsetY":60,"width":420,"height":450})"});
  EXPECT_EQ(count_lines(log(), "WARN", "Dropped a window place the windows process sent"), 1u);
}

}  // namespace
}  // namespace meterlo::shell
