/*
 * Tests UsageNotifier, which turns each usage answer into the threshold and reset notices that are
 * due, and records in a file what was delivered so that a restart repeats nothing. The fixture's
 * observe helper marks every due notice delivered at once, as a desktop that shows everything
 * would. Tests that need a pending or failed delivery call notifier.observe and delivered
 * themselves. All times count from kNow, two hours before kPeriod's reset and seven before
 * kNextPeriod's; that is where the "2h" and "7h" in the expected bodies come from.
 */
#include "glance/usage_notifier.h"

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace meterlo::glance {
namespace {

using namespace std::chrono_literals;
using Notices = std::vector<Notice>;

// The reset time that marks the first period; an answer whose resets_at moves to another time is
// in a new period.
constexpr const char* kPeriod = "2026-12-16T10:00:00Z";
constexpr const char* kNextPeriod = "2026-12-16T15:00:00Z";
// A fixed clock for every observe, so the remaining-time text in the bodies is stable.
const auto kNow = std::chrono::system_clock::time_point(1'797'408'000s);  // 08:00Z

// Usage with only a five-hour window, so that window is the only one that can give notices.
tessun::UsageData five_hour(double used, std::optional<std::string> resets_at) {
  tessun::UsageData usage;
  usage.five_hour = tessun::UsageWindow{used, std::move(resets_at)};
  return usage;
}

// The expected threshold notice for the "Work" profile's five-hour window; for example,
// reached("85%", "2h") has the title "Work: 5-hour limit at 85%" and the body "Resets in 2h.".
Notice reached(const std::string& percent, const std::string& left) {
  return Notice{"Work: 5-hour limit at " + percent, "Resets in " + left + "."};
}

class UsageNotifierTest : public ::testing::Test {
 protected:
  UsageNotifierTest() {
    // One OpenAI profile nicknamed "Work"; its nickname starts every notice title below.
    settings_.provider_profiles = {settings::ProviderProfile{"openai-1", tessun::ProviderKind::openai, "Work"}};
  }

  // The notifier's record file in the test's temporary directory; tests build new notifiers on
  // this same path to act as restarts.
  std::filesystem::path file() const { return dir_ / kNotifiedFileName; }
  // The notices due, each shown by the desktop at once.
  Notices observe(UsageNotifier& notifier, const tessun::UsageData& usage, std::chrono::seconds later = 0s) {
    Notices shown;
    // `later` moves the clock on from kNow for tests that need time to pass between answers.
    for (const auto& due : notifier.observe(settings_, "openai-1", usage, texts_, kNow + later)) {
      // Marking each notice delivered at once records it, so later answers in the same period do
      // not repeat it.
      notifier.delivered(due, true);
      shown.push_back(due.notice);
    }
    return shown;
  }

  testing::TempDir dir_;
  settings::Settings settings_;
  TranslationTables tables_;
  // Default tables, so the texts are the English ones that the expected notices spell out.
  GlanceTexts texts_{tables_, "en"};
};

TEST_F(UsageNotifierTest, EachThresholdOncePerPeriodThenOnceWhenTheWindowCanBeUsedAgain) {
  UsageNotifier notifier(file());
  // 50 % is below the lowest default threshold, so nothing is due.
  EXPECT_EQ(observe(notifier, five_hour(50, kPeriod)), Notices{});
  EXPECT_EQ(observe(notifier, five_hour(85, kPeriod)), Notices{reached("85%", "2h")});
  // 86 % is past the same threshold that 85 % already reported in this period.
  EXPECT_EQ(observe(notifier, five_hour(86, kPeriod)), Notices{});
  // A reset time a second off (counted from the request) is the same period.
  EXPECT_EQ(observe(notifier, five_hour(96, "2026-12-16T10:00:01Z")), Notices{reached("96%", "2h")});
  EXPECT_EQ(observe(notifier, five_hour(97, kPeriod)), Notices{});
  // A new reset time is a new period; the first answer in it announces the reset with the current
  // usage instead of a threshold.
  EXPECT_EQ(observe(notifier, five_hour(3, kNextPeriod)),
            (Notices{{"Work: 5-hour limit has reset", "It can be used again: 3% used."}}));
  // The reset is announced once per period.
  EXPECT_EQ(observe(notifier, five_hour(4, kNextPeriod)), Notices{});
  // Thresholds start over in the new period; 81 % crosses the lowest one again, and kNextPeriod
  // lies seven hours after kNow.
  EXPECT_EQ(observe(notifier, five_hour(81, kNextPeriod)), Notices{reached("81%", "7h")});
}

TEST_F(UsageNotifierTest, ARestartRepeatsNothingOfTheSamePeriod) {
  {
    UsageNotifier notifier(file());
    observe(notifier, five_hour(50, kPeriod));
    EXPECT_EQ(observe(notifier, five_hour(96, kPeriod)).size(), 1u);  // a jump past both: one notice
  }
  UsageNotifier restarted(file());
  // The reloaded file already holds this period's threshold, so the same 96 % answer gives
  // nothing.
  EXPECT_EQ(observe(restarted, five_hour(96, kPeriod)), Notices{});
  // What it knew survives for the reset too.
  EXPECT_EQ(observe(restarted, five_hour(0, kNextPeriod), 60s).size(), 1u);
}

TEST_F(UsageNotifierTest, AnUnreadableFileMeansNothingWasNotified) {
  // An empty file, a cut-off object, the wrong top-level type and a wrong field type: each must
  // load as an empty record instead of failing.
  for (const char* text : {"", "{", "[]", R"({"windows": 5})"}) {
    testing::write_text(file(), text);
    UsageNotifier notifier(file());
    EXPECT_EQ(observe(notifier, five_hour(85, kPeriod)), Notices{reached("85%", "2h")}) << text;
    // Removing the file keeps each case independent of the one before.
    std::filesystem::remove(file());
  }
}

TEST_F(UsageNotifierTest, NothingWhenOffOrForWindowsWithoutUsage) {
  UsageNotifier notifier(file());
  settings_.usage_notifications_enabled = false;
  EXPECT_EQ(observe(notifier, five_hour(99, kPeriod)), Notices{});
  settings_.usage_notifications_enabled = true;
  EXPECT_EQ(observe(notifier, tessun::UsageData{}), Notices{});
  // A profile id that is not configured gives nothing, even at 99 %.
  EXPECT_TRUE(notifier.observe(settings_, "not-configured", five_hour(99, kPeriod), texts_, kNow).empty());
  // None of the three answers gave a notice, so no record file was created.
  EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(UsageNotifierTest, OneThresholdAndEachWindowOnItsOwn) {
  // A single threshold of 90: each window over 90 in its own period gives exactly one notice.
  settings_.usage_notification_thresholds = {90};
  UsageNotifier notifier(file());
  tessun::UsageData usage = five_hour(91, kPeriod);
  usage.seven_day = tessun::UsageWindow{92, std::string("2026-12-20T08:00:00Z")};
  // The extra window at 10 % stays quiet in the first answer.
  usage.extra_windows.push_back(
      tessun::ExtraUsageWindow{"spark-five-hour", "Spark 5-hour", std::string("Spark"), 10, std::string(kPeriod)});
  // The seven-day window resets four days after kNow, hence "Resets in 4d."; the five-hour notice
  // comes first, then the seven-day one.
  EXPECT_EQ(observe(notifier, usage), (Notices{reached("91%", "2h"), {"Work: 7-day limit at 92%", "Resets in 4d."}}));
  usage.extra_windows[0].utilization = 95;
  usage.five_hour = tessun::UsageWindow{10, std::string(kNextPeriod)};
  // The five-hour window has moved to a new period, while the extra window, still in kPeriod, only
  // now crosses 90; each window keeps its own period and its own record.
  EXPECT_EQ(observe(notifier, usage), (Notices{{"Work: 5-hour limit has reset", "It can be used again: 10% used."},
                                               {"Work: Spark 5-hour at 95%", "Resets in 2h."}}));
}

TEST_F(UsageNotifierTest, ANoticeTheDesktopCouldNotShowIsTriedAgainAtTheNextAnswerOncePerAnswer) {
  UsageNotifier notifier(file());
  // Called directly, so the notice stays undelivered until delivered is called.
  auto due = notifier.observe(settings_, "openai-1", five_hour(96, kPeriod), texts_, kNow);
  ASSERT_EQ(due.size(), 1u);
  // Still on its way: the next answer does not ask for it twice.
  EXPECT_TRUE(notifier.observe(settings_, "openai-1", five_hour(96, kPeriod), texts_, kNow).empty());
  // A failed delivery records nothing and lets the notice be asked for again.
  notifier.delivered(due[0], false);
  // Nothing recorded: a restart (the desktop's service started meanwhile) still notifies.
  {
    UsageNotifier restarted(file());
    EXPECT_EQ(observe(restarted, five_hour(96, kPeriod)), Notices{reached("96%", "2h")});
  }
  // And without a restart: the next answer tries again, once.
  auto again = notifier.observe(settings_, "openai-1", five_hour(96, kPeriod), texts_, kNow);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].notice, reached("96%", "2h"));
  notifier.delivered(again[0], true);
  // After a successful delivery the threshold is recorded, so 97 % gives nothing.
  EXPECT_EQ(observe(notifier, five_hour(97, kPeriod)), Notices{});

  // A notice shown after its period has ended records nothing in the next one.
  std::filesystem::remove(file());
  UsageNotifier fresh(file());
  auto late = fresh.observe(settings_, "openai-1", five_hour(85, kPeriod), texts_, kNow);
  ASSERT_EQ(late.size(), 1u);
  // With the first notice still pending, the answer moves to kNextPeriod, and that period's own 85
  // % notice becomes due.
  auto current = fresh.observe(settings_, "openai-1", five_hour(85, kNextPeriod), texts_, kNow);
  ASSERT_EQ(current.size(), 1u);
  // The late success belongs to kPeriod, and the failure leaves kNextPeriod with nothing recorded,
  // so the next answer asks again.
  fresh.delivered(late[0], true);
  fresh.delivered(current[0], false);
  EXPECT_EQ(fresh.observe(settings_, "openai-1", five_hour(85, kNextPeriod), texts_, kNow).size(), 1u);
}

TEST_F(UsageNotifierTest, AWindowWithoutAResetTimeKeepsItsPeriodUntilItsUsageFallsBelowTheLowestThreshold) {
  const std::optional<std::string> none;
  {
    // A window that never has a reset time: a fall below 80 % is its reset,
    // also across restarts.
    UsageNotifier notifier(file());
    // Without a reset time the body is empty, because there is no time left to tell.
    EXPECT_EQ(observe(notifier, five_hour(96, none)), (Notices{{"Work: 5-hour limit at 96%", ""}}));
    EXPECT_EQ(observe(notifier, five_hour(96, none)), Notices{});
  }
  {
    UsageNotifier restarted(file());
    // 85 % is still at or above the lowest threshold, so the period carries on across the restart
    // and nothing repeats.
    EXPECT_EQ(observe(restarted, five_hour(85, none), 60s), Notices{});
    // The fall to 0 % counts as the reset and is announced.
    EXPECT_EQ(observe(restarted, five_hour(0, none), 120s),
              (Notices{{"Work: 5-hour limit has reset", "It can be used again: 0% used."}}));
  }
  UsageNotifier restarted(file());
  // After that reset, the 96 % threshold is due again in the new period.
  EXPECT_EQ(observe(restarted, five_hour(96, none), 180s), (Notices{{"Work: 5-hour limit at 96%", ""}}));
  std::filesystem::remove(file());

  // One answer without its reset time in a known period is that period.
  UsageNotifier notifier(file());
  EXPECT_EQ(observe(notifier, five_hour(96, kPeriod)).size(), 1u);
  // An answer without a reset time after kPeriod is taken as kPeriod itself, so neither a
  // threshold nor a reset is announced.
  EXPECT_EQ(observe(notifier, five_hour(96, none)), Notices{});
  EXPECT_EQ(observe(notifier, five_hour(97, kPeriod)), Notices{});
  // Even 1 % without a reset time is no reset here, because the window has a known period; the
  // return to kPeriod then repeats nothing.
  EXPECT_EQ(observe(notifier, five_hour(1, none)), Notices{});
  EXPECT_EQ(observe(notifier, five_hour(97, kPeriod)), Notices{});
}

TEST_F(UsageNotifierTest, AForgottenProfileAnnouncesNoResetOfTheAccountSignedInAfter) {
  UsageNotifier notifier(file());
  EXPECT_EQ(observe(notifier, five_hour(97, kPeriod)).size(), 1u);
  // After forget, the next answer under this id starts without an earlier period, so the other
  // account's reset is not announced.
  notifier.forget("openai-1");
  // Another account, at 10 % in a period of its own.
  EXPECT_EQ(observe(notifier, five_hour(10, kNextPeriod)), Notices{});
  UsageNotifier restarted(file());
  // The forgetting also reached the file: a restart that sees yet another period still announces
  // no reset.
  EXPECT_EQ(observe(restarted, five_hour(10, "2026-12-16T20:00:00Z")), Notices{});
}

TEST_F(UsageNotifierTest, AWindowTheUserHidesGivesNoNotice) {
  settings_.usage_notification_thresholds = {90};
  settings_.provider_profiles.push_back(settings::ProviderProfile{"google-2", tessun::ProviderKind::google, "G"});
  settings_.provider_profiles.push_back(settings::ProviderProfile{"anthropic-3", tessun::ProviderKind::anthropic, "C"});
  // Each case sets the three hide settings and expects a notice count from a single extra window
  // at 95 %.
  struct Case {
    std::string profile;
    std::string window;
    bool hide_spark;
    bool hide_google;
    bool hide_anthropic;
    std::size_t notices;
  };
  const Case cases[] = {
      {"openai-1", "spark", false, false, false, 1},
      {"openai-1", "spark", true, false, false, 0},
      {"openai-1", "spark", false, true, true, 1},
      {"google-2", "spark", false, false, false, 1},
      {"google-2", "spark", false, true, false, 0},
      {"google-2", "spark", true, false, true, 1},
      // Anthropic's model windows go with the setting; its extra-usage pool stays.
      {"anthropic-3", "seven_day_sonnet", false, false, false, 1},
      {"anthropic-3", "seven_day_sonnet", true, true, false, 1},
      {"anthropic-3", "seven_day_sonnet", false, false, true, 0},
      {"anthropic-3", "extra_usage", false, false, false, 1},
      {"anthropic-3", "extra_usage", false, false, true, 1},
  };
  for (const auto& c : cases) {
    // A fresh file for each case, so a record from an earlier case cannot hold back the notice.
    std::filesystem::remove(file());
    UsageNotifier notifier(file());
    tessun::UsageData usage;
    // The window id matters only for Anthropic, whose hide setting removes ids with the
    // model-window prefix; the OpenAI and Google settings hide every extra window of their
    // provider.
    usage.extra_windows.push_back(tessun::ExtraUsageWindow{c.window, "W", std::nullopt, 95, std::string(kPeriod)});
    settings_.openai_hide_spark_usage = c.hide_spark;
    settings_.google_hide_claude_gpt_usage = c.hide_google;
    settings_.anthropic_hide_model_windows = c.hide_anthropic;
    EXPECT_EQ(notifier.observe(settings_, c.profile, usage, texts_, kNow).size(), c.notices)
        << c.profile << " " << c.window << " " << c.hide_spark << " " << c.hide_google << " " << c.hide_anthropic;
  }
}

TEST_F(UsageNotifierTest, OnlyAResetSeenHappenIsAnnounced) {
  struct Case {
    const char* name;
    // How long after the threshold answer the new period is first seen.
    std::chrono::seconds reset_found_after;
    bool restart;
    bool off_meanwhile;
    bool announced;
  };
  const Case cases[] = {
      {"seen at the last poll", 300s, false, false, true},
      {"after a short restart", 1800s, true, false, true},
      {"after days off", 3 * 86400s, true, false, false},
      {"notifications back on after days", 3 * 86400s, false, true, false},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(file());
    auto notifier = std::make_unique<UsageNotifier>(file());
    EXPECT_EQ(observe(*notifier, five_hour(97, kPeriod)).size(), 1u) << c.name;
    // A restart reloads the file, so only the recorded period links the two answers.
    if (c.restart) notifier = std::make_unique<UsageNotifier>(file());
    if (c.off_meanwhile) {
      settings_.usage_notifications_enabled = false;
      // An answer seen while notifications are off gives nothing.
      EXPECT_EQ(observe(*notifier, five_hour(3, kNextPeriod), 3600s), Notices{}) << c.name;
      settings_.usage_notifications_enabled = true;
    }
    EXPECT_EQ(observe(*notifier, five_hour(3, kNextPeriod), c.reset_found_after).size(), c.announced ? 1u : 0u)
        << c.name;
  }
}

// A Z.ai profile without a nickname is "Z.ai", not "z_ai-1797427017475";
// the reset in the last minute has its own sentence; the program's own
// extra window name comes from the tables.
TEST_F(UsageNotifierTest, NoticesNameTheProfileTheWindowAndTheLastMinuteAsAPersonWould) {
  UsageNotifier notifier(file());
  settings_.provider_profiles.push_back(settings::ProviderProfile{"z_ai-1797427017475", tessun::ProviderKind::z_ai,
                                                                  std::nullopt});
  // Thirty seconds before the reset, which picks the under-a-minute body.
  tessun::UsageData usage = five_hour(85, "2026-12-16T08:00:30Z");  // in 30 s
  usage.extra_windows.push_back(
      tessun::ExtraUsageWindow{"web-searches-monthly", "Web Searches", std::string("Search"), 90, std::nullopt});
  // German is asked for; the titles that are not in its table still come out in English here.
  const auto tables = TranslationTables::parse(R"({"languages": ["ko", "en", "de"], "fallbackLanguage": "ko",
      "tables": {"de": {"extraWindow.z_ai.web-searches-monthly": "Websuchen",
                        "notifications.thresholdBodyUnderAMinute": "Zurücksetzung in weniger als einer Minute."}}})");
  Notices shown;
  // Notices are only collected and never marked delivered, because only their text is checked.
  for (const auto& due : notifier.observe(settings_, "z_ai-1797427017475", usage, GlanceTexts(tables, "de"), kNow)) {
    shown.push_back(due.notice);
  }
  // The web-searches window has no reset time, so its body is empty.
  EXPECT_EQ(shown, (Notices{{"Z.ai: 5-hour limit at 85%", "Zurücksetzung in weniger als einer Minute."},
                            {"Z.ai: Websuchen at 90%", ""}}));
}

}  // namespace
}  // namespace meterlo::glance
