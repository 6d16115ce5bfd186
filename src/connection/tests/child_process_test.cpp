// A real child process on the other end: started with its end of the
// connection, killed, or left to end by itself.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "connection/child_process.h"
#include "connection/resident_end.h"
#include "main_loop_wait.h"
#include "poll_until.h"
#include "temp_dir.h"

namespace meterlo::connection {
namespace {

using testing::run_ready;
using testing::run_until;

constexpr const char* kProbe = METERLO_CONNECTION_PROBE;
constexpr const char* kVersion = "0.5.4";

// A resident end on one side of a new pair and the probe, as a windows
// process of `version`, on the other.
struct Child {
  explicit Child(const std::string& version) {
    auto pair = make_socket_pair();
    if (!pair) {
      ADD_FAILURE() << pair.error();
      return;
    }
    ResidentEnd::Handlers handlers;
    handlers.ready = [this] { ++ready; };
    handlers.refused = [this](const std::string& peer) { refused.push_back(peer); };
    handlers.closed = [this] { ++closed; };
    end = std::make_unique<ResidentEnd>(std::move(pair->parent), kVersion, std::move(handlers));
    auto spawned = spawn_child({kProbe, "windows", version}, std::move(pair->child));
    if (!spawned) {
      ADD_FAILURE() << spawned.error();
      return;
    }
    process.emplace(std::move(spawned).value());
    process->on_exit([this](const ChildExit& how) { exit = how; });
  }

  int ready = 0;
  int closed = 0;
  std::vector<std::string> refused;
  std::optional<ChildExit> exit;
  std::unique_ptr<ResidentEnd> end;
  std::optional<ChildProcess> process;
};

TEST(ChildProcessTest, AChildKilledWithSigkillIsSeenClosedOnce) {
  Child child(kVersion);
  ASSERT_TRUE(child.process);
  ASSERT_TRUE(run_until([&] { return child.ready == 1; }));

  child.process->kill();
  ASSERT_TRUE(run_until([&] { return child.closed >= 1 && child.exit.has_value(); }));
  run_ready();
  EXPECT_EQ(child.closed, 1);
  EXPECT_EQ(child.exit->signal, std::optional<int>(SIGKILL));
}

TEST(ChildProcessTest, AChildEndsByItselfWhenTheParentsEndCloses) {
  Child child(kVersion);
  ASSERT_TRUE(child.process);
  ASSERT_TRUE(run_until([&] { return child.ready == 1; }));

  child.end.reset();
  ASSERT_TRUE(run_until([&] { return child.exit.has_value(); }));
  EXPECT_EQ(child.exit->exit_code, std::optional<int>(0));
}

TEST(ChildProcessTest, AChildOfAnotherVersionIsRefusedAndEndsByItself) {
  Child child("0.5.3");
  ASSERT_TRUE(child.process);
  ASSERT_TRUE(run_until([&] { return child.exit.has_value() && child.closed == 1; }));
  EXPECT_EQ(child.refused, std::vector<std::string>{"0.5.3"});
  EXPECT_EQ(child.ready, 0);
  EXPECT_EQ(child.exit->exit_code, std::optional<int>(3));  // the probe's code for a refused hello
}

// The second guard: a child whose parent is killed dies with it even when it
// never reads its connection. The probe in its "parent" role starts a
// "waiter" of its own, which only waits; the test kills the parent.
TEST(ChildProcessTest, AChildDiesWithItsParentEvenWhenItIgnoresTheConnection) {
  meterlo::testing::TempDir dir;
  const auto pid_file = dir / "waiter.pid";
  auto pair = make_socket_pair();
  ASSERT_TRUE(pair) << pair.error();
  auto parent = spawn_child({kProbe, "parent", pid_file.string()}, std::move(pair->child));
  ASSERT_TRUE(parent) << parent.error();

  pid_t waiter = 0;
  ASSERT_TRUE(meterlo::testing::poll_until([&] {
    const std::string text = meterlo::testing::read_text(pid_file);
    return std::from_chars(text.data(), text.data() + text.size(), waiter).ec == std::errc() && waiter > 0;
  }));
  // Debian 12's <sys/pidfd.h> lacks C linkage: the system call itself.
  const UniqueFd waiter_fd(static_cast<int>(syscall(SYS_pidfd_open, waiter, 0)));
  ASSERT_TRUE(waiter_fd) << "the waiter is not running";

  parent->kill();
  pollfd ended{waiter_fd.get(), POLLIN, 0};
  const bool died = poll(&ended, 1, 20'000) == 1;
  if (!died) syscall(SYS_pidfd_send_signal, waiter_fd.get(), SIGKILL, nullptr, 0);
  EXPECT_TRUE(died) << "the waiter outlived its parent";
}

// A child whose loop no longer runs (stopped here) leaves a window request
// unanswered: the resident learns of it within the wait it gave, not never.
TEST(ChildProcessTest, ARequestToAStoppedChildGetsNoAnswerInTime) {
  Child child(kVersion);
  ASSERT_TRUE(child.process);
  ASSERT_TRUE(run_until([&] { return child.ready == 1; }));
  std::vector<std::string> outcomes;
  const auto note = [&](meterlo::Result<void, CallFailure> done) {
    outcomes.push_back(done ? "done" : call_failure_text(done.error()));
  };
  child.end->request_window(WindowRequest{"main", WindowAction::present, ""}, std::chrono::seconds(20), note);
  ASSERT_TRUE(run_until([&] { return outcomes.size() == 1; }));

  ASSERT_EQ(::kill(child.process->pid(), SIGSTOP), 0);
  child.end->request_window(WindowRequest{"main", WindowAction::toggle, ""}, std::chrono::milliseconds(200), note);
  ASSERT_TRUE(run_until([&] { return outcomes.size() == 2; }));
  ::kill(child.process->pid(), SIGCONT);
  EXPECT_EQ(outcomes, (std::vector<std::string>{"done", call_failure_text(CallFailure::no_answer)}));
}

// The last moments of a resident that starts a program in its own place:
// the wait returns once the child has ended and been reaped (no zombie left
// for the new image), or after its time with the child still there.
TEST(ChildProcessTest, AWaitForTheChildEndsWithItOrAfterItsTime) {
  auto pair = make_socket_pair();
  ASSERT_TRUE(pair) << pair.error();
  auto spawned = spawn_child({kProbe, "waiter"}, std::move(pair->child));
  ASSERT_TRUE(spawned) << spawned.error();
  ChildProcess waiter = std::move(spawned).value();
  const pid_t pid = waiter.pid();
  int exits_seen = 0;
  waiter.on_exit([&](const ChildExit&) { ++exits_seen; });

  EXPECT_FALSE(waiter.wait_for(std::chrono::milliseconds(100)));
  EXPECT_EQ(::kill(pid, 0), 0) << "the waiter ended by itself";
  waiter.kill();
  EXPECT_TRUE(waiter.wait_for(std::chrono::seconds(20)));
  EXPECT_EQ(::kill(pid, 0), -1) << "the ended child was not reaped";
  EXPECT_EQ(errno, ESRCH);
  EXPECT_TRUE(waiter.wait_for(std::chrono::milliseconds(0)));
  // Its owner's loop, run again, still hears of the exit once.
  ASSERT_TRUE(run_until([&] { return exits_seen == 1; }));
}

TEST(ChildProcessTest, TheConnectionDescriptorIsReadFromTheArguments) {
  auto pair = make_socket_pair();
  ASSERT_TRUE(pair) << pair.error();
  for (const int end : {pair->parent.get(), pair->child.get()}) {
    EXPECT_NE(fcntl(end, F_GETFD) & FD_CLOEXEC, 0) << "a socket pair's end is inherited by every child";
  }
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  const UniqueFd pipe_read(pipe_ends[0]), pipe_write(pipe_ends[1]);
  // A socket that a child would get without close-on-exec.
  const UniqueFd socket(dup(pair->child.get()));
  const std::string socket_arg = "--connection-fd=" + std::to_string(socket.get());

  const std::vector<std::tuple<std::vector<std::string>, std::string>> cases = {
      {{"probe", "windows"}, "no --connection-fd=N argument"},
      {{"probe", "--connection-fd="}, "not a connection descriptor: "},
      {{"probe", "--connection-fd=x3"}, "not a connection descriptor: x3"},
      {{"probe", "--connection-fd=3x"}, "not a connection descriptor: 3x"},
      {{"probe", "--connection-fd=1"}, "not a connection descriptor: 1"},
      {{"probe", "--connection-fd=-5"}, "not a connection descriptor: -5"},
      {{"probe", "--connection-fd=" + std::to_string(pipe_ends[0])},
       "descriptor " + std::to_string(pipe_ends[0]) + " is not an open socket"},
      {{"probe", "--connection-fd=9999"}, "descriptor 9999 is not an open socket"},
      {{"probe", "windows", socket_arg}, ""},
  };
  for (const auto& [args, error] : cases) {
    std::vector<const char*> argv;
    for (const auto& arg : args) argv.push_back(arg.c_str());
    auto found = connection_fd_from_args(static_cast<int>(argv.size()), argv.data());
    if (error.empty()) {
      ASSERT_TRUE(found) << found.error();
      EXPECT_EQ(found->get(), socket.get());
      EXPECT_NE(fcntl(found->get(), F_GETFD) & FD_CLOEXEC, 0);
      found->release();  // `socket` owns it
    } else {
      ASSERT_FALSE(found) << args.back();
      EXPECT_EQ(found.error(), error);
    }
  }
}

}  // namespace
}  // namespace meterlo::connection
