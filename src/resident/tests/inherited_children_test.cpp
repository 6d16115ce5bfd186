// Children a process has from the program that ran in it before (an
// earlier version's restart leaves its windows process so): each is
// reaped once it ends, and none is ended.
#include "resident/inherited_children.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>

#include "connection/tests/main_loop_wait.h"
#include "temp_dir.h"

namespace meterlo::shell {
namespace {

using connection::testing::run_until;
using namespace std::chrono_literals;

// 'Z' for a process that ended and was not reaped; '\0' when gone.
char state_of(pid_t pid) {
  const std::string stat = testing::read_text("/proc/" + std::to_string(pid) + "/stat");
  const auto paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() ? stat[paren + 2] : '\0';
}

bool reaped(pid_t pid) {
  return ::kill(pid, 0) == -1 && errno == ESRCH;
}

TEST(ReapInheritedChildren, AChildThatEndedAndOneThatEndsLaterAreReaped) {
  int release[2];
  ASSERT_EQ(::pipe(release), 0);
  const pid_t ended = ::fork();
  ASSERT_GE(ended, 0);
  if (ended == 0) ::_exit(0);
  // Runs until the pipe closes.
  const pid_t running = ::fork();
  ASSERT_GE(running, 0);
  if (running == 0) {
    ::close(release[1]);
    char byte = 0;
    (void)!::read(release[0], &byte, 1);
    ::_exit(0);
  }
  ::close(release[0]);
  // Nothing here waits for them: the first stays defunct.
  ASSERT_TRUE(run_until([&] { return state_of(ended) == 'Z'; }, 10s));

  const auto watched = reap_inherited_children();
  EXPECT_NE(std::find(watched.begin(), watched.end(), ended), watched.end());
  EXPECT_NE(std::find(watched.begin(), watched.end(), running), watched.end());
  EXPECT_TRUE(run_until([&] { return reaped(ended); }, 20s)) << "the defunct child was left";
  const char state = state_of(running);
  EXPECT_TRUE(state != '\0' && state != 'Z') << "the running child was ended (state " << state << ")";

  ::close(release[1]);
  EXPECT_TRUE(run_until([&] { return reaped(running); }, 20s)) << "the child that ended later was left defunct";
}

}  // namespace
}  // namespace meterlo::shell
