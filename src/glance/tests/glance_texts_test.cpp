#include "glance/glance_texts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

namespace meterlo::glance {
namespace {

using namespace std::chrono_literals;

// The pages' languages in their order, and a few texts.
const char* kTables = R"({
  "languages": ["ko", "en", "ja", "zh-CN", "zh-TW", "es", "de", "fr"],
  "fallbackLanguage": "ko",
  "tables": {
    "ko": {"tray.tooltipNoUsage": "사용량 없음", "notifications.resetBody": "ko {{percent}}",
           "extraWindow.z_ai.web-searches-monthly": "웹 검색", "extraWindow.z_ai.web-searches-monthly.short": "검색"},
    "en": {"tray.tooltipNoUsage": "nothing yet", "widget.resetTime.shortDays": "{{days}} days",
           "extraWindow.z_ai.web-searches-monthly": "Web Searches",
           "extraWindow.openai.five-hour-window": "Spark 5h", "extraWindow.openai.five-hour-window.short": "Spark5"},
    "de": {"tray.tooltipNoUsage": "noch nichts", "extraWindow.z_ai.web-searches-monthly": "Websuchen",
           "extraWindow.openai.five-hour-window": "Spark 5 h"},
    "zh-CN": {"tray.tooltipNoUsage": "暂无用量"},
    "zh-TW": {"tray.tooltipNoUsage": "尚無用量"}
  }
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

// A code with a region the pages do not offer means its language, as on the
// pages (not the fallback language).
TEST(GlanceTextsTest, RegionalCodesMeanTheLanguageThePagesGiveThem) {
  const auto tables = TranslationTables::parse(kTables);
  struct Case {
    const char* code;
    const char* language;
    const char* text;
  };
  const Case cases[] = {
      {"en-US", "en", "nothing yet"},      {"en_GB", "en", "nothing yet"},
      {"de-CH", "de", "noch nichts"},      {"DE-at", "de", "noch nichts"},
      {"zh-HK", "zh-CN", "暂无用量"},      {"zh-TW", "zh-TW", "尚無用量"},
      {"zh-Hant-TW", "zh-CN", "暂无用量"}, {"ja-JP", "ja", "사용량 없음"},  // no Japanese text here: the fallback's
      {"pt-BR", "ko", "사용량 없음"},      {"", "ko", "사용량 없음"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tables.language(c.code), c.language) << c.code;
    EXPECT_EQ(GlanceTexts(tables, c.code).text("tray.tooltipNoUsage"), c.text) << c.code;
  }
}

// A short-lived reader parses one language's table and the fallback's: the
// texts are those of the whole document, the other languages' tables are
// not kept, and a document with its tables before the language list (not
// the build's order) reads the same.
TEST(GlanceTextsTest, OneLanguagesTablesGiveTheWholeDocumentsTexts) {
  const auto whole = TranslationTables::parse(kTables);
  const auto parsed = nlohmann::json::parse(kTables);
  nlohmann::ordered_json tables_first;
  tables_first["tables"] = parsed["tables"];
  tables_first["fallbackLanguage"] = parsed["fallbackLanguage"];
  tables_first["languages"] = parsed["languages"];
  const std::string documents[] = {kTables, tables_first.dump()};
  const char* const keys[] = {"tray.tooltipNoUsage", "notifications.resetBody", "extraWindow.z_ai.web-searches-monthly",
                              "notifications.window.fiveHour"};
  for (const auto& document : documents) {
    for (const char* code : {"en", "en-US", "de-CH", "zh-HK", "zh-TW", "ja-JP", "pt-BR", "ko", ""}) {
      const auto one = TranslationTables::parse_for(document, code);
      EXPECT_EQ(one.language(code), whole.language(code)) << code;
      for (const char* key : keys) {
        EXPECT_EQ(GlanceTexts(one, code).text(key, {{"percent", "5%"}}),
                  GlanceTexts(whole, code).text(key, {{"percent", "5%"}}))
            << code << " " << key;
      }
      for (const auto& language : parsed["languages"]) {
        const std::string name = language.get<std::string>();
        const bool kept = name == whole.language(code) || name == "ko";
        EXPECT_EQ(one.table(name) != nullptr, kept && whole.table(name) != nullptr) << code << " " << name;
      }
    }
  }
  EXPECT_TRUE(TranslationTables::parse_for("not json", "en").empty());
}

TEST(GlanceTextsTest, WithoutTablesTheBuiltInEnglishIsUsedAndArgumentsFillTheirPlaces) {
  // A document without the languages (the tables alone) is not read either.
  for (const char* document : {"", "not json", "[1]", R"({"en": {"tray.tooltipNoUsage": "x"}})"}) {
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

// "soon" is the widget's word for a column: put into "Resets in {{time}}." it
// read "Resets in soon." The last minute and a reset time that has come have
// sentences of their own.
TEST(GlanceTextsTest, TheLastMinuteBeforeAResetHasSentencesOfItsOwn) {
  const TranslationTables no_tables;
  const GlanceTexts texts(no_tables, "en");
  const auto now = std::chrono::system_clock::time_point(1'700'000'000s);
  struct Case {
    std::chrono::system_clock::duration left;
    const char* notification;
    const char* tooltip;
  };
  const Case cases[] = {
      {2h + 10min + 30s, "Resets in 2h 10m.", "5h 85%, resets in 2h 10m"},
      {60s, "Resets in 1m.", "5h 85%, resets in 1m"},
      {59s, "Resets in under a minute.", "5h 85%, resets in under a minute"},
      {1ms, "Resets in under a minute.", "5h 85%, resets in under a minute"},
      {0s, "Resetting now.", "5h 85%, resets now"},
      {-5min, "Resetting now.", "5h 85%, resets now"},
  };
  for (const auto& c : cases) {
    const auto reset = now + c.left;
    EXPECT_EQ(texts.reset_sentence(kNotificationResetKeys, reset, now), c.notification);
    EXPECT_EQ(texts.reset_sentence(kTooltipResetKeys, reset, now, {{"window", "5h"}, {"percent", "85%"}}), c.tooltip);
  }
}

// The names the program gives extra windows are looked up by the window's
// id (OpenAI's Spark windows by their period, whatever feature name the
// provider sent); a window without a key keeps the name it came with.
TEST(GlanceTextsTest, ExtraWindowsTakeTheTablesNamesByTheirId) {
  using tessun::ExtraUsageWindow;
  using tessun::ProviderKind;
  const auto tables = TranslationTables::parse(kTables);
  const ExtraUsageWindow searches{"web-searches-monthly", "Web Searches", std::string("Search"), 64, std::nullopt};
  const ExtraUsageWindow spark{"gpt-5-3-codex-spark-five-hour-window", "Spark 5h", std::string("Spark5"), 3,
                               std::nullopt};
  const ExtraUsageWindow sent{"team-quota", "Team Quota", std::nullopt, 10, std::nullopt};
  struct Case {
    const char* language;
    ProviderKind kind;
    const ExtraUsageWindow* window;
    const char* name;
    const char* short_name;
  };
  const Case cases[] = {
      {"en", ProviderKind::z_ai, &searches, "Web Searches", "검색"},  // a short name only the fallback has
      {"de", ProviderKind::z_ai, &searches, "Websuchen", "검색"},
      {"ko", ProviderKind::z_ai, &searches, "웹 검색", "검색"},
      {"de", ProviderKind::openai, &spark, "Spark 5 h", "Spark5"},
      // The same id under another provider is not the program's name.
      {"de", ProviderKind::google, &searches, "Web Searches", "Search"},
      {"de", ProviderKind::z_ai, &sent, "Team Quota", "Team Quota"},
  };
  for (const auto& c : cases) {
    const GlanceTexts texts(tables, c.language);
    EXPECT_EQ(texts.extra_window_name(c.kind, *c.window, false), c.name) << c.language << " " << c.window->id;
    EXPECT_EQ(texts.extra_window_name(c.kind, *c.window, true), c.short_name) << c.language << " " << c.window->id;
  }
  EXPECT_EQ(extra_window_name_key(ProviderKind::openai, "codex-bengalfox-seven-day-window", true),
            "extraWindow.openai.seven-day-window.short");
  EXPECT_EQ(extra_window_name_key(ProviderKind::google, "claude-gpt-five-hour-window", false),
            "extraWindow.google.claude-gpt-five-hour-window");
  EXPECT_EQ(extra_window_name_key(ProviderKind::openai, "five-hour-window", false), "extraWindow.openai.five-hour-window");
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
