/*
 * Tests ShowGate, which holds a show until the page reports it is ready. Shows asked for earlier
 * wait and merge into one. A hide cancels the waiting show. A deadline releases it without marking
 * the page ready, and a page restart makes the gate wait again.
 */
#include "windows_process/show_gate.h"

#include <gtest/gtest.h>

namespace meterlo::shell {
namespace {

using Show = ShowGate::Show;
using Step = ShowGate::Step;

TEST(ShowGate, AShowBeforeThePageIsReadyWaitsForIt) {
  ShowGate gate;
  EXPECT_EQ(gate.ask(Show{true, ""}), Step::wait_started);
  EXPECT_EQ(gate.ask(Show{true, ""}), Step::still_waiting) << "a second click joins the first";
  // page_ready hands back the merged waiting show and clears it.
  EXPECT_EQ(gate.page_ready(), (Show{true, ""}));
  EXPECT_EQ(gate.waiting(), std::nullopt);
  // Ready, a show is at once: the page keeps the window at its content's height.
  EXPECT_EQ(gate.ask(Show{true, ""}), Step::show_now);
  EXPECT_EQ(gate.waiting(), std::nullopt);
}

TEST(ShowGate, WaitingShowsJoinFocusAndTheNewerLaunch) {
  struct Case {
    Show first, second, joined;
  };
  // Focus is kept if either show asked for it, and the newer non-empty startup id wins, so an
  // empty second id leaves the first in place.
  const Case cases[] = {
      {{false, ""}, {true, ""}, {true, ""}},
      {{true, ""}, {false, ""}, {true, ""}},
      {{true, "one_TIME1"}, {true, "two_TIME2"}, {true, "two_TIME2"}},
      {{true, "one_TIME1"}, {false, ""}, {true, "one_TIME1"}},
  };
  for (const auto& c : cases) {
    ShowGate gate;
    gate.ask(c.first);
    gate.ask(c.second);
    EXPECT_EQ(gate.page_ready(), c.joined) << c.first.startup_id << " then " << c.second.startup_id;
  }
}

TEST(ShowGate, AHideDropsTheWaitingShow) {
  ShowGate gate;
  EXPECT_FALSE(gate.cancel());
  gate.ask(Show{});
  EXPECT_TRUE(gate.cancel());
  EXPECT_EQ(gate.page_ready(), std::nullopt) << "the page's word shows nothing that was hidden again";
}

TEST(ShowGate, TheDeadlineShowsThePageAsItIsAndThePageMayStillSayItIsReady) {
  ShowGate gate;
  gate.ask(Show{true, "x"});
  // waited_out returns the waiting show only once and leaves the page unready; a later page_ready
  // then has nothing to show but still marks the page ready.
  EXPECT_EQ(gate.waited_out(), (Show{true, "x"}));
  EXPECT_EQ(gate.waited_out(), std::nullopt);
  EXPECT_FALSE(gate.ready());
  EXPECT_EQ(gate.page_ready(), std::nullopt);
  EXPECT_TRUE(gate.ready());
}

TEST(ShowGate, AReloadedPageIsWaitedForAgain) {
  ShowGate gate;
  gate.page_ready();
  gate.page_started();
  EXPECT_EQ(gate.ask(Show{}), Step::wait_started);
  EXPECT_EQ(gate.page_ready(), Show{});
}

}  // namespace
}  // namespace meterlo::shell
