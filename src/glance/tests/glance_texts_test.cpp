#include "glance/glance_texts.h"

#include <gtest/gtest.h>

#include <chrono>

namespace meterlo::glance {
namespace {

using namespace std::chrono_literals;

const char* kTables = R"({
  "ko": {"tray.tooltipNoUsage": "사용량 없음", "notifications.resetBody": "ko {{percent}}"},
  "en": {"tray.tooltipNoUsage": "nothing yet", "widget.resetTime.shortDays": "{{days}} days"},
  "zh-CN": {"tray.tooltipNoUsage": "暂无用量"}
})";

TEST(GlanceTextsTest, PicksTheLanguageAsThePagesMatchItAndFallsBackKeyByKey) {
  const auto tables = TranslationTables::parse(kTables);
  struct Case {
    const char* language;
    const char* key;
    const char* expected;
  };
  const Case cases[] = {
      {"en", "tray.tooltipNoUsage", "nothing yet"},
      {"EN", "tray.tooltipNoUsage", "nothing yet"},
      {"zh-cn", "tray.tooltipNoUsage", "暂无用量"},
      // An unknown language, and a key the language lacks: the pages' fallback language.
      {"xx", "tray.tooltipNoUsage", "사용량 없음"},
      {"zh-CN", "notifications.resetBody", "ko 5%"},
      // A key no table has: the built-in English text.
      {"en", "notifications.window.fiveHour", "5-hour limit"},
  };
  for (const auto& c : cases) {
    const GlanceTexts texts(tables, c.language);
    EXPECT_EQ(texts.text(c.key, {{"percent", "5%"}}), c.expected) << c.language << " " << c.key;
  }
}

TEST(GlanceTextsTest, WithoutTablesTheBuiltInEnglishIsUsedAndArgumentsFillTheirPlaces) {
  for (const char* document : {"", "not json", "[1]"}) {
    const auto tables = TranslationTables::parse(document);
    EXPECT_TRUE(tables.empty());
    const GlanceTexts texts(tables, "de");
    EXPECT_EQ(texts.text("notifications.thresholdTitle",
                         {{"profile", "Work"}, {"window", "5-hour limit"}, {"percent", "85%"}}),
              "Work: 5-hour limit at 85%");
    // A place without an argument stays as it is; so does an unknown key.
    EXPECT_EQ(texts.text("notifications.thresholdBody"), "Resets in {{time}}.");
    EXPECT_EQ(texts.text("no.such.key"), "no.such.key");
  }
}

TEST(GlanceTextsTest, PercentagesAndTimesAreWrittenAsTheWidgetWritesThem) {
  EXPECT_EQ(GlanceTexts::percent(84.5), "85%");
  EXPECT_EQ(GlanceTexts::percent(84.49), "84%");
  EXPECT_EQ(GlanceTexts::percent(0.0), "0%");
  EXPECT_EQ(GlanceTexts::percent(100.0), "100%");

  const auto tables = TranslationTables::parse(kTables);
  const GlanceTexts texts(tables, "en");
  const auto now = std::chrono::system_clock::time_point(1'700'000'000s);
  struct Case {
    std::chrono::system_clock::duration left;
    const char* expected;
  };
  const Case cases[] = {
      {-5min, "soon"}, {60s, "soon"},          {61s, "1m"},         {45min + 59s, "45m"},
      {5h, "5h"},      {5h + 20min, "5h 20m"}, {2 * 24h, "2 days"}, {2 * 24h + 3h + 59min, "2d 3h"},
  };
  for (const auto& c : cases) EXPECT_EQ(texts.remaining(now + c.left, now), c.expected);
}

TEST(GlanceTextsTest, ResetTimesAreReadAsRfc3339) {
  const auto at = parse_reset_time("2026-12-16T10:00:00.500+02:00");
  ASSERT_TRUE(at.has_value());
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(at->time_since_epoch()).count(), 1797408000500);
  EXPECT_FALSE(parse_reset_time("").has_value());
  EXPECT_FALSE(parse_reset_time("tomorrow").has_value());
}

}  // namespace
}  // namespace meterlo::glance
