#include "glance/usage_notifier.h"

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace meterlo::glance {
namespace {

using namespace std::chrono_literals;
using Notices = std::vector<Notice>;

constexpr const char* kPeriod = "2026-12-16T10:00:00Z";
constexpr const char* kNextPeriod = "2026-12-16T15:00:00Z";
const auto kNow = std::chrono::system_clock::time_point(1'797'408'000s);  // 08:00Z

tessun::UsageData five_hour(double used, std::optional<std::string> resets_at) {
  tessun::UsageData usage;
  usage.five_hour = tessun::UsageWindow{used, std::move(resets_at)};
  return usage;
}

Notice reached(const std::string& percent, const std::string& left) {
  return Notice{"Work: 5-hour limit at " + percent, "Resets in " + left + "."};
}

class UsageNotifierTest : public ::testing::Test {
 protected:
  UsageNotifierTest() {
    settings_.provider_profiles = {settings::ProviderProfile{"openai-1", tessun::ProviderKind::openai, "Work"}};
  }

  std::filesystem::path file() const { return dir_ / kNotifiedFileName; }
  Notices observe(UsageNotifier& notifier, const tessun::UsageData& usage) {
    return notifier.observe(settings_, "openai-1", usage, texts_, kNow);
  }

  testing::TempDir dir_;
  settings::Settings settings_;
  TranslationTables tables_;
  GlanceTexts texts_{tables_, "en"};
};

TEST_F(UsageNotifierTest, EachThresholdOncePerPeriodThenOnceWhenTheWindowCanBeUsedAgain) {
  UsageNotifier notifier(file());
  EXPECT_EQ(observe(notifier, five_hour(50, kPeriod)), Notices{});
  EXPECT_EQ(observe(notifier, five_hour(85, kPeriod)), Notices{reached("85%", "2h")});
  EXPECT_EQ(observe(notifier, five_hour(86, kPeriod)), Notices{});
  // A reset time a second off (counted from the request) is the same period.
  EXPECT_EQ(observe(notifier, five_hour(96, "2026-12-16T10:00:01Z")), Notices{reached("96%", "2h")});
  EXPECT_EQ(observe(notifier, five_hour(97, kPeriod)), Notices{});
  EXPECT_EQ(observe(notifier, five_hour(3, kNextPeriod)),
            (Notices{{"Work: 5-hour limit has reset", "It can be used again: 3% used."}}));
  EXPECT_EQ(observe(notifier, five_hour(4, kNextPeriod)), Notices{});
  EXPECT_EQ(observe(notifier, five_hour(81, kNextPeriod)), Notices{reached("81%", "7h")});
}

TEST_F(UsageNotifierTest, ARestartRepeatsNothingOfTheSamePeriod) {
  {
    UsageNotifier notifier(file());
    observe(notifier, five_hour(50, kPeriod));
    EXPECT_EQ(observe(notifier, five_hour(96, kPeriod)).size(), 1u);  // a jump past both: one notice
  }
  UsageNotifier restarted(file());
  EXPECT_EQ(observe(restarted, five_hour(96, kPeriod)), Notices{});
  // What it knew survives for the reset too.
  EXPECT_EQ(observe(restarted, five_hour(0, std::nullopt)).size(), 1u);
}

TEST_F(UsageNotifierTest, AnUnreadableFileMeansNothingWasNotified) {
  for (const char* text : {"", "{", "[]", R"({"windows": 5})"}) {
    testing::write_text(file(), text);
    UsageNotifier notifier(file());
    EXPECT_EQ(observe(notifier, five_hour(85, kPeriod)), Notices{reached("85%", "2h")}) << text;
    std::filesystem::remove(file());
  }
}

TEST_F(UsageNotifierTest, NothingWhenOffOrForWindowsWithoutUsage) {
  UsageNotifier notifier(file());
  settings_.usage_notifications_enabled = false;
  EXPECT_EQ(observe(notifier, five_hour(99, kPeriod)), Notices{});
  settings_.usage_notifications_enabled = true;
  EXPECT_EQ(observe(notifier, tessun::UsageData{}), Notices{});
  EXPECT_EQ(notifier.observe(settings_, "not-configured", five_hour(99, kPeriod), texts_, kNow), Notices{});
  EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(UsageNotifierTest, OneThresholdAndEachWindowOnItsOwn) {
  settings_.usage_notification_thresholds = {90};
  UsageNotifier notifier(file());
  tessun::UsageData usage = five_hour(91, kPeriod);
  usage.seven_day = tessun::UsageWindow{92, std::string("2026-12-20T08:00:00Z")};
  usage.extra_windows.push_back(
      tessun::ExtraUsageWindow{"spark-five-hour", "Spark 5-hour", std::string("Spark"), 10, std::string(kPeriod)});
  EXPECT_EQ(observe(notifier, usage), (Notices{reached("91%", "2h"), {"Work: 7-day limit at 92%", "Resets in 4d."}}));
  usage.extra_windows[0].utilization = 95;
  usage.five_hour = tessun::UsageWindow{10, std::string(kNextPeriod)};
  EXPECT_EQ(observe(notifier, usage), (Notices{{"Work: 5-hour limit has reset", "It can be used again: 10% used."},
                                               {"Work: Spark 5-hour at 95%", "Resets in 2h."}}));
}

}  // namespace
}  // namespace meterlo::glance
