// The tooltip's and the notifications' texts with the translation document
// the build embeds: the same language for a code as the pages' runtime picks
// (the cases its own tests check), and the new sentences and names in every
// language. Skipped in a build without the web UI, which has no document.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <string_view>
#include <utility>

#include "app/asset_protocol.h"
#include "app/embedded_assets.h"
#include "glance/glance_texts.h"

namespace meterlo::glance {
namespace {

using namespace std::chrono_literals;

const char* const kLanguages[] = {"ko", "en", "ja", "zh-CN", "zh-TW", "es", "de", "fr"};

class EmbeddedTextsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto served = app::serve_asset(app::embedded_ui_assets(), "/i18n-tables.json");
    ASSERT_TRUE(served) << served.error();
    // Any unknown path answers with the page: the stand-in page has no document.
    if (served->path != "/i18n-tables.json") GTEST_SKIP() << "built without the web UI";
    tables_ = TranslationTables::parse(served->body);
    ASSERT_FALSE(tables_.empty());
  }

  TranslationTables tables_;
};

TEST_F(EmbeddedTextsTest, ACodeMeansTheLanguageThePagesRuntimeGivesIt) {
  std::ifstream in(METERLO_LANGUAGE_MATCHING_CASES);
  ASSERT_TRUE(in) << METERLO_LANGUAGE_MATCHING_CASES;
  const auto cases = nlohmann::json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
  ASSERT_GE(cases.size(), 20u);
  for (const auto& c : cases) {
    EXPECT_EQ(tables_.language(c.at(0).get<std::string>()), c.at(1).get<std::string>()) << c.at(0);
  }
  // What a German Swiss desktop reads.
  EXPECT_EQ(GlanceTexts(tables_, "de-CH").text("notifications.window.fiveHour"), "5-Stunden-Limit");
}

// `meterlo status` reads the document for one language: each language's
// table and the fallback's as the whole document gives them, and no other.
TEST_F(EmbeddedTextsTest, OneLanguagesParseHoldsThatLanguagesWholeTable) {
  auto served = app::serve_asset(app::embedded_ui_assets(), "/i18n-tables.json");
  ASSERT_TRUE(served);
  for (const char* language : kLanguages) {
    const auto one = TranslationTables::parse_for(served->body, language);
    ASSERT_NE(one.table(language), nullptr) << language;
    EXPECT_EQ(*one.table(language), *tables_.table(language)) << language;
    ASSERT_NE(one.fallback_table(), nullptr) << language;
    EXPECT_EQ(*one.fallback_table(), *tables_.fallback_table()) << language;
    for (const char* other : kLanguages) {
      if (std::string_view(other) != language && std::string_view(other) != "ko") {
        EXPECT_EQ(one.table(other), nullptr) << language << " keeps " << other;
      }
    }
  }
}

// Times of day in each language's order and words, as the pages write them
// (their tests check the same cases against the engine's formatter).
TEST_F(EmbeddedTextsTest, TimesOfDayAreWrittenAsThePagesWriteThemInEveryLanguage) {
  std::ifstream in(METERLO_CLOCK_TIME_CASES);
  ASSERT_TRUE(in) << METERLO_CLOCK_TIME_CASES;
  const auto cases = nlohmann::json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
  std::set<std::pair<std::string, bool>> covered;
  for (const auto& c : cases) {
    const auto language = c.at(0).get<std::string>();
    const bool use_24_hour_time = c.at(3).get<bool>();
    covered.emplace(language, use_24_hour_time);
    EXPECT_EQ(GlanceTexts(tables_, language).time_of_day(c.at(1).get<int>(), c.at(2).get<int>(), use_24_hour_time),
              c.at(4).get<std::string>())
        << c.dump();
  }
  EXPECT_EQ(covered.size(), std::size(kLanguages) * 2) << "every language on both clocks";
}

// The widget's "soon" never stands in the "in {{time}}" sentence.
TEST_F(EmbeddedTextsTest, EveryLanguageSaysTheLastMinuteInASentenceOfItsOwn) {
  const auto now = std::chrono::system_clock::time_point(1'797'400'000s);
  for (const char* language : kLanguages) {
    const GlanceTexts texts(tables_, language);
    const std::string soon = texts.text("widget.resetTime.shortSoon");
    const TextArgs tooltip = {{"window", "5h"}, {"percent", "85%"}};
    std::vector<std::string> sentences;
    for (const std::chrono::seconds left : {std::chrono::seconds(2h + 10min), 30s, -60s}) {
      sentences.push_back(texts.reset_sentence(kNotificationResetKeys, now + left, now));
      sentences.push_back(texts.reset_sentence(kTooltipResetKeys, now + left, now, tooltip));
    }
    for (const auto& sentence : sentences) {
      EXPECT_EQ(sentence.find(soon), std::string::npos) << language << ": " << sentence;
      EXPECT_EQ(sentence.find("{{"), std::string::npos) << language << ": " << sentence;
    }
    for (std::size_t i = 0; i < sentences.size(); ++i) {
      for (std::size_t j = i + 1; j < sentences.size(); ++j) EXPECT_NE(sentences[i], sentences[j]) << language;
    }
  }
  EXPECT_EQ(GlanceTexts(tables_, "de").reset_sentence(kNotificationResetKeys, now + 30s, now),
            "Zurücksetzung in weniger als einer Minute.");
  EXPECT_EQ(GlanceTexts(tables_, "ko").reset_sentence(kNotificationResetKeys, now - 1min, now), "지금 초기화됩니다.");
  EXPECT_EQ(GlanceTexts(tables_, "en").reset_sentence(kTooltipResetKeys, now, now, {{"window", "5h"}, {"percent", "85%"}}),
            "5h 85%, resets now");
}

// Z.ai's monthly web searches, a name the program gives, in each language;
// a name the provider sent stays as it came.
TEST_F(EmbeddedTextsTest, TheProgramsOwnExtraWindowNamesAreTranslated) {
  const tessun::ExtraUsageWindow searches{"web-searches-monthly", "Web Searches", std::string("Search"), 64,
                                          std::nullopt};
  const tessun::ExtraUsageWindow sent{"team-quota", "Team Quota", std::nullopt, 10, std::nullopt};
  const std::map<std::string, std::string> expected = {
      {"ko", "웹 검색"},       {"en", "Web Searches"}, {"ja", "ウェブ検索"}, {"zh-CN", "网页搜索"},
      {"zh-TW", "網頁搜尋"}, {"es", "Búsquedas web"}, {"de", "Websuchen"},  {"fr", "Recherches web"},
  };
  for (const char* language : kLanguages) {
    const GlanceTexts texts(tables_, language);
    EXPECT_EQ(texts.extra_window_name(tessun::ProviderKind::z_ai, searches, false), expected.at(language));
    EXPECT_EQ(texts.extra_window_name(tessun::ProviderKind::z_ai, sent, false), "Team Quota") << language;
  }
  EXPECT_EQ(GlanceTexts(tables_, "ko").extra_window_name(tessun::ProviderKind::openai,
                                                         {"codex-bengalfox-seven-day-window", "Spark 7d",
                                                          std::string("Spark7"), 1, std::nullopt},
                                                         false),
            "Spark 7일");
}

// The tray icon's menu in each language (a build that fixed it to Korean
// showed "Meterlo 열기" on every desktop).
TEST_F(EmbeddedTextsTest, TheTrayMenuSpeaksEachLanguage) {
  struct Labels {
    const char* open;
    const char* quit;
  };
  const std::map<std::string, Labels> expected = {
      {"ko", {"Meterlo 열기", "종료"}},      {"en", {"Open Meterlo", "Quit"}},      {"ja", {"Meterlo を開く", "終了"}},
      {"zh-CN", {"打开 Meterlo", "退出"}},   {"zh-TW", {"開啟 Meterlo", "結束"}},   {"es", {"Abrir Meterlo", "Salir"}},
      {"de", {"Meterlo öffnen", "Beenden"}}, {"fr", {"Ouvrir Meterlo", "Quitter"}},
  };
  for (const char* language : kLanguages) {
    const GlanceTexts texts(tables_, language);
    EXPECT_EQ(texts.text("tray.menuOpen"), expected.at(language).open) << language;
    EXPECT_EQ(texts.text("tray.menuQuit"), expected.at(language).quit) << language;
  }
  // A regional code takes its language's.
  EXPECT_EQ(GlanceTexts(tables_, "de-AT").text("tray.menuQuit"), "Beenden");
}

}  // namespace
}  // namespace meterlo::glance
