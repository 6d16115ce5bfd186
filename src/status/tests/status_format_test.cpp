/*
 * Checks the status formats against documents that glance::usage_report_json builds from fixed
 * settings and usage facts, read at a fixed clock kNow so countdowns and threshold classes come
 * out the same on every run. A table of usage states drives the text, waybar and json output for
 * one profile. Further tests cover printing every profile, marking figures as last known, markup
 * escaping and one-line names, choosing a profile by the name its card shows, and the absence
 * causes. The rest cover format names and a WatchedOutput stepped through next_tick and tick on a
 * clock the test moves.
 */
#include "status/status_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "glance/usage_report.h"

namespace meterlo::status {
namespace {

using namespace std::chrono_literals;
using settings::ProviderProfile;
using tessun::ProviderKind;
using Failure = glance::UsageResult::Failure;

// 2026-12-17T09:49:50Z: 2h 10m 10s before the five-hour window resets.
const auto kNow = std::chrono::system_clock::time_point(std::chrono::seconds(1797500990));

// Two profiles, so each document also holds "openai-2": the one-profile cases filter it out and
// the multi-profile tests print it.
settings::Settings one_profile() {
  settings::Settings s;
  s.language = "en";
  s.provider_profiles = {ProviderProfile{"anthropic-1", ProviderKind::anthropic, "Claude work"},
                         ProviderProfile{"openai-2", ProviderKind::openai, "Codex"}};
  s.usage_notification_thresholds = {95, 80};  // unsorted: the lower one is the first
  return s;
}

// Both resets lie after kNow. The text lines count down to the five-hour one because it is the
// first window with a reset that parses.
tessun::UsageData usage(double five, double seven) {
  tessun::UsageData u;
  u.five_hour = tessun::UsageWindow{five, std::string("2026-12-17T12:00:00Z")};
  u.seven_day = tessun::UsageWindow{seven, std::string("2026-12-20T00:00:00Z")};
  return u;
}

// Builds the document as the program serves it from the facts fill sets; the default-built tables
// are read in language "en", as in each test below.
std::string document(void (*fill)(glance::UsageFacts&)) {
  glance::UsageFacts facts;
  fill(facts);
  const glance::TranslationTables tables;
  return glance::usage_report_json(one_profile(), facts, glance::GlanceTexts(tables, "en"));
}

// One row per usage state. text is only a prefix of the line, because last-known lines end in a
// receipt time the test does not pin down; waybar_text, classes and percentage are compared whole.
struct Case {
  const char* name;
  void (*fill)(glance::UsageFacts&);
  const char* text;  // the first profile's line in the text format
  const char* waybar_text;
  std::vector<std::string> classes;
  int percentage;
};

// With levels 80 and 95, a share of 80 reaches "warning" and 96.6 reaches "critical" and shows as
// 97. Failures and empty usage show their no-figures text with percentage 0.
const Case kCases[] = {
    {"current",
     [](glance::UsageFacts& f) {
       f.latest["anthropic-1"] = usage(42, 13);
       // A receipt time alone does not make figures last known: this line has no "as of" and no
       // "stale" class.
       f.received_at["anthropic-1"] = 1797500000000;
     },
     "Claude work: 5h 42% \u00b7 7d 13% \u00b7 resets in 2h 10m",
     "5h 42% \u00b7 7d 13%",
     {},
     42},
    {"first threshold",
     [](glance::UsageFacts& f) { f.latest["anthropic-1"] = usage(80, 13); },
     "Claude work: 5h 80% \u00b7 7d 13% \u00b7 resets in 2h 10m",
     "5h 80% \u00b7 7d 13%",
     {"warning"},
     80},
    {"second threshold",
     [](glance::UsageFacts& f) { f.latest["anthropic-1"] = usage(40, 96.6); },
     "Claude work: 5h 40% \u00b7 7d 97% \u00b7 resets in 2h 10m",
     "5h 40% \u00b7 7d 97%",
     {"critical"},
     97},
    {"last known",
     [](glance::UsageFacts& f) {
       f.latest["anthropic-1"] = usage(85, 13);
       f.received_at["anthropic-1"] = 1797500000000;
       // Stale figures add "as of" to the line and "stale" to the classes, after "warning" from 85
       // ≥ 80.
       f.stale["anthropic-1"] = true;
     },
     "Claude work: 5h 85% \u00b7 7d 13% \u00b7 resets in 2h 10m \u00b7 as of ",
     "5h 85% \u00b7 7d 13%",
     {"warning", "stale"},
     85},
    {"not running",
     [](glance::UsageFacts& f) {
       f.latest["anthropic-1"] = usage(5, 13);
       f.received_at["anthropic-1"] = 1797500000000;
       // Not-running figures also print as last known. The highest share is the seven-day 13, so
       // percentage is 13 and, being under 80, it adds no level class.
       f.not_running = true;
     },
     "Claude work: 5h 5% \u00b7 7d 13% \u00b7 resets in 2h 10m \u00b7 as of ",
     "5h 5% \u00b7 7d 13%",
     {"stale"},
     13},
    {"signed out",
     [](glance::UsageFacts& f) { f.failures["anthropic-1"] = Failure::signed_out; },
     "Claude work: signed out",
     "signed out",
     {},
     0},
    {"locked",
     [](glance::UsageFacts& f) { f.failures["anthropic-1"] = Failure::keyring; },
     "Claude work: keyring locked",
     "keyring locked",
     {},
     0},
    {"no windows",
     [](glance::UsageFacts& f) { f.latest["anthropic-1"] = tessun::UsageData{}; },
     "Claude work: no usage yet",
     "no usage yet",
     {},
     0},
};

// Choosing by id leaves one profile in every format: text and waybar must be a single line, and
// json must hold just that profile, unchanged from the full document.
TEST(StatusFormatTest, TextWaybarAndJsonFollowEachUsageState) {
  const glance::TranslationTables tables;
  const glance::GlanceTexts texts(tables, "en");
  for (const auto& c : kCases) {
    const std::string doc = document(c.fill);
    FormatOptions options;
    options.profile = "anthropic-1";

    options.format = Format::text;
    auto text = format_usage(doc, options, texts, kNow);
    ASSERT_TRUE(text) << c.name;
    EXPECT_TRUE(text->starts_with(c.text)) << c.name << ": " << *text;
    EXPECT_TRUE(text->ends_with("\n")) << c.name;
    // The only newline is the final one, so a bar reading lines gets exactly one line.
    EXPECT_EQ(text->find('\n'), text->size() - 1) << c.name;

    options.format = Format::waybar;
    auto waybar = format_usage(doc, options, texts, kNow);
    ASSERT_TRUE(waybar) << c.name;
    EXPECT_EQ(waybar->find('\n'), waybar->size() - 1) << c.name;
    const auto line = nlohmann::json::parse(*waybar);
    EXPECT_EQ(line["text"], c.waybar_text) << c.name;
    // With one profile the tooltip is that profile's text line, and nothing in these cases needs
    // escaping, so it is compared unescaped.
    EXPECT_TRUE(line["tooltip"].get<std::string>().starts_with(c.text)) << c.name;
    EXPECT_EQ(line["class"], nlohmann::json(c.classes)) << c.name;
    EXPECT_EQ(line["percentage"], c.percentage) << c.name;

    options.format = Format::json;
    auto json = format_usage(doc, options, texts, kNow);
    ASSERT_TRUE(json) << c.name;
    EXPECT_EQ(json->find('\n'), json->size() - 1) << c.name;
    const auto parsed = nlohmann::json::parse(*json);
    ASSERT_EQ(parsed["profiles"].size(), 1u) << c.name;
    EXPECT_EQ(parsed["profiles"][0], nlohmann::json::parse(doc)["profiles"][0]) << c.name;
  }
}

// Without --profile every profile prints in settings order. In waybar each profile's figures take
// its label because there are two, and Codex's seven-day 81% reaches the 80 level.
TEST(StatusFormatTest, EveryProfileWithoutAChoiceAndOneByLabel) {
  const std::string doc = document([](glance::UsageFacts& f) {
    f.latest["anthropic-1"] = usage(42, 13);
    f.latest["openai-2"] = usage(7, 81);
  });
  const glance::TranslationTables tables;
  const glance::GlanceTexts texts(tables, "en");
  FormatOptions options;
  auto text = format_usage(doc, options, texts, kNow);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "Claude work: 5h 42% \u00b7 7d 13% \u00b7 resets in 2h 10m\n"
            "Codex: 5h 7% \u00b7 7d 81% \u00b7 resets in 2h 10m\n");
  options.format = Format::waybar;
  const auto both = nlohmann::json::parse(*format_usage(doc, options, texts, kNow));
  EXPECT_EQ(both["text"], "Claude work 5h 42% \u00b7 7d 13%  Codex 5h 7% \u00b7 7d 81%");
  EXPECT_EQ(both["class"], nlohmann::json::array({"warning"}));
  // Codex matches by label; with a single profile chosen, the label drops from the waybar text.
  options.profile = "Codex";
  const auto one = nlohmann::json::parse(*format_usage(doc, options, texts, kNow));
  EXPECT_EQ(one["text"], "5h 7% \u00b7 7d 81%");
  options.profile = "nobody";
  // An unmatched name and a document that is not JSON give different errors.
  EXPECT_EQ(format_usage(doc, options, texts, kNow).error(), FormatError::no_profile);
  EXPECT_EQ(format_usage("not json", FormatOptions{}, texts, kNow).error(), FormatError::unreadable);
}

TEST(StatusFormatTest, AProgramThatQuitLeavesItsFiguresAsLastKnown) {
  const std::string doc = document([](glance::UsageFacts& f) {
    f.latest["anthropic-1"] = usage(42, 13);
    f.received_at["anthropic-1"] = 1797500000000;
    f.next_try["anthropic-1"] = 1797500999000;
  });
  // mark_not_running keeps receivedAt, nulls the next try that lay after kNow, and leaves the
  // second profile's "none" state alone.
  const auto marked = nlohmann::json::parse(mark_not_running(doc));
  EXPECT_EQ(marked["profiles"][0]["state"], "lastKnown");
  EXPECT_EQ(marked["profiles"][0]["cause"], "notRunning");
  EXPECT_EQ(marked["profiles"][0]["receivedAt"], 1797500000000);
  EXPECT_TRUE(marked["profiles"][0]["nextTry"].is_null());
  EXPECT_EQ(marked["profiles"][1]["state"], "none");
  const glance::TranslationTables tables;
  FormatOptions options;
  options.format = Format::waybar;
  options.profile = "anthropic-1";
  const auto line =
      nlohmann::json::parse(*format_usage(mark_not_running(doc), options, glance::GlanceTexts(tables, "en"), kNow));
  EXPECT_EQ(line["class"], nlohmann::json::array({"stale"}));
  // The tooltip carries the absence text after the last-known figures.
  EXPECT_NE(line["tooltip"].get<std::string>().find("Meterlo is not running"), std::string::npos);
}

// Waybar reads "text" and "tooltip" as Pango markup: a name or a window
// label with "&" or "<" must arrive escaped, or the module shows nothing.
// The text format stays one line per profile whatever a nickname holds.
TEST(StatusFormatTest, NamesAreEscapedForWaybarAndKeptOnOneLine) {
  struct NameCase {
    const char* nickname;
    const char* shown;  // the name as both formats show it (before escaping)
  };
  // The cases cover markup characters, quotes, C0 controls and DEL, a two-byte C1 control, the
  // line and paragraph separators, and ordinary multibyte text that must pass through untouched.
  const NameCase cases[] = {
      {"R&D <ops>", "R&D <ops>"},
      {"Tom's \"AI\"", "Tom's \"AI\""},
      {"two\nlines", "two lines"},
      {"tab\there\r", "tab here "},
      {"bell\a del\x7f", "bell  del "},
      {"c1\xc2\x85next", "c1 next"},
      {"ls\xe2\x80\xa8ps\xe2\x80\xa9", "ls ps "},
      {"caf\xc3\xa9 \xe2\x80\x94 ok", "caf\xc3\xa9 \xe2\x80\x94 ok"},
  };
  // "&amp;" is undone last, so a name holding "&lt;", printed as "&amp;lt;", reads back as "&lt;"
  // and not as "<".
  const auto unescaped = [](std::string text) {
    for (const auto& [entity, c] : std::vector<std::pair<std::string, std::string>>{
             {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}}) {
      // Each replacement leaves a single character, so searching again from at + 1 never rescans
      // it.
      for (auto at = text.find(entity); at != std::string::npos; at = text.find(entity, at + 1)) {
        text.replace(at, entity.size(), c);
      }
    }
    return text;
  };
  // Markup Pango takes: no "<" or ">" at all, every "&" starts an entity.
  const auto is_plain_markup = [](const std::string& text) {
    // Raw quotes also fail, because markup_escaped turns them into entities.
    if (text.find_first_of("<>\"'") != std::string::npos) return false;
    for (auto at = text.find('&'); at != std::string::npos; at = text.find('&', at + 1)) {
      const auto rest = std::string_view(text).substr(at);
      if (!rest.starts_with("&amp;") && !rest.starts_with("&lt;") && !rest.starts_with("&gt;") &&
          !rest.starts_with("&quot;") && !rest.starts_with("&#39;")) {
        return false;
      }
    }
    return true;
  };
  const glance::TranslationTables tables;
  const glance::GlanceTexts texts(tables, "en");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nickname);
    settings::Settings s;
    s.language = "en";
    // The second profile has no nickname and an extra window labelled "C&G5", so every case holds
    // an "&" to escape, whatever the nickname.
    s.provider_profiles = {ProviderProfile{"anthropic-1", ProviderKind::anthropic, std::string(c.nickname)},
                           ProviderProfile{"google-2", ProviderKind::google, std::nullopt}};
    glance::UsageFacts facts;
    facts.latest["anthropic-1"] = usage(42, 13);
    auto google = usage(7, 8);
    google.extra_windows.push_back(tessun::ExtraUsageWindow{"claude-gpt-five-hour-window", "Claude & GPT 5h",
                                                            std::string("C&G5"), 30, std::nullopt});
    facts.latest["google-2"] = google;
    const std::string doc = glance::usage_report_json(s, facts, texts);

    FormatOptions options;
    auto text = format_usage(doc, options, texts, kNow);
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->starts_with(std::string(c.shown) + ": 5h 42%")) << *text;
    // Two lines for two profiles: no control character in the nickname may add a line break.
    EXPECT_EQ(std::count(text->begin(), text->end(), '\n'), 2) << *text;
    EXPECT_NE(text->find("C&G5 30%"), std::string::npos) << *text;

    options.format = Format::waybar;
    auto waybar = format_usage(doc, options, texts, kNow);
    ASSERT_TRUE(waybar);
    const auto line = nlohmann::json::parse(*waybar);
    const auto shown = line["text"].get<std::string>();
    const auto tooltip = line["tooltip"].get<std::string>();
    EXPECT_TRUE(is_plain_markup(shown)) << shown;
    EXPECT_TRUE(is_plain_markup(tooltip)) << tooltip;
    EXPECT_EQ(shown.find('\n'), std::string::npos) << shown;
    EXPECT_TRUE(unescaped(shown).starts_with(std::string(c.shown) + " 5h 42%")) << shown;
    EXPECT_NE(unescaped(shown).find("C&G5 30%"), std::string::npos) << shown;
    // One tooltip line per profile.
    EXPECT_EQ(unescaped(tooltip), text->substr(0, text->size() - 1)) << tooltip;
  }
}

// --profile takes what the cards call a profile: its nickname, or the
// provider's name numbered among its profiles ("Z.ai 2"), as well as its id.
TEST(StatusFormatTest, AProfileIsChosenByTheNameTheCardsGiveIt) {
  // Two unnamed Z.ai profiles take the numbers 1 and 2; the lone Anthropic and OpenAI profiles go
  // by their bare provider names.
  settings::Settings s;
  s.language = "en";
  s.provider_profiles = {ProviderProfile{"z_ai-1", ProviderKind::z_ai, std::nullopt},
                         ProviderProfile{"z_ai-2", ProviderKind::z_ai, std::nullopt},
                         ProviderProfile{"anthropic-3", ProviderKind::anthropic, std::string("Work")},
                         ProviderProfile{"openai-4", ProviderKind::openai, std::nullopt}};
  glance::UsageFacts facts;
  facts.latest["z_ai-1"] = usage(1, 2);
  facts.latest["z_ai-2"] = usage(3, 4);
  facts.latest["anthropic-3"] = usage(5, 6);
  facts.latest["openai-4"] = usage(7, 8);
  const glance::TranslationTables tables;
  const glance::GlanceTexts texts(tables, "en");
  const std::string doc = glance::usage_report_json(s, facts, texts);
  // A bare "Z.ai" matches nothing, because with two profiles each carries a number. "z.ai 2" fails
  // because matching is exact and case-sensitive, and "Anthropic 1" fails because a lone profile's
  // name has no number.
  const struct {
    const char* profile;
    const char* line;  // the start of the line printed; nullptr: no such profile
  } cases[] = {
      {"Z.ai 1", "Z.ai 1: 5h 1%"}, {"Z.ai 2", "Z.ai 2: 5h 3%"},  {"z_ai-2", "Z.ai 2: 5h 3%"},
      {"Work", "Work: 5h 5%"},     {"Anthropic", "Work: 5h 5%"}, {"OpenAI", "OpenAI: 5h 7%"},
      {"Z.ai", nullptr},           {"z.ai 2", nullptr},          {"Anthropic 1", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile);
    FormatOptions options;
    options.profile = c.profile;
    auto text = format_usage(doc, options, texts, kNow);
    if (c.line == nullptr) {
      EXPECT_EQ(text.error(), FormatError::no_profile);
      continue;
    }
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->starts_with(c.line)) << *text;
    // A name that matches selects a single profile, so exactly one line is printed.
    EXPECT_EQ(std::count(text->begin(), text->end(), '\n'), 1) << *text;
  }
}

// Figures from the history say why they are not the program's own.
TEST(StatusFormatTest, RecordedFiguresSayWhyTheProgramGaveNone) {
  // Both profiles get the cause, so even Codex, which has no figures, ends its line with the
  // reason.
  const std::string doc = document([](glance::UsageFacts& f) {
    f.latest["anthropic-1"] = usage(42, 13);
    f.received_at["anthropic-1"] = 1797500000000;
  });
  const struct {
    Absence absence;
    const char* cause;
    const char* words;
  } cases[] = {{Absence::not_running, "notRunning", "Meterlo is not running"},
               {Absence::not_answering, "notAnswering", "Meterlo does not answer"},
               {Absence::older_program, "olderProgram", "an older Meterlo is running (restart it)"}};
  const glance::TranslationTables tables;
  const glance::GlanceTexts texts(tables, "en");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cause);
    const std::string marked = mark_absent(doc, c.absence);
    const auto parsed = nlohmann::json::parse(marked);
    EXPECT_EQ(parsed["profiles"][0]["cause"], c.cause);
    EXPECT_EQ(parsed["profiles"][0]["state"], "lastKnown");
    EXPECT_EQ(parsed["profiles"][1]["cause"], c.cause);
    FormatOptions options;
    const auto text = format_usage(marked, options, texts, kNow);
    ASSERT_TRUE(text);
    // The reason is the last part of the line, after the countdown and the "as of" part.
    EXPECT_NE(text->find(std::string("\u00b7 ") + c.words + "\n"), std::string::npos) << *text;
    EXPECT_NE(text->find(std::string("Codex: no usage yet \u00b7 ") + c.words + "\n"), std::string::npos) << *text;
    options.format = Format::waybar;
    EXPECT_EQ(nlohmann::json::parse(*format_usage(marked, options, texts, kNow))["class"],
              nlohmann::json::array({"stale"}));
  }
}

// A watch prints a new line when the text would read differently, at that
// moment: each minute of a countdown, "under a minute", "now" at the
// reset, and never the same line twice. The clock here is the test's.
TEST(StatusFormatTest, AWatchFollowsTheClockOverMinuteBoundariesAndNoMore) {
  const std::string doc = document([](glance::UsageFacts& f) { f.latest["anthropic-1"] = usage(42, 13); });
  const glance::TranslationTables tables;
  const glance::GlanceTexts texts(tables, "en");
  // 2026-12-17T11:57:30.250Z: 2m 29.75s before the five-hour reset.
  const auto start = std::chrono::system_clock::time_point(std::chrono::milliseconds(1797508650250));
  // The five-hour reset, 149 750 ms after start.
  const auto reset = std::chrono::system_clock::time_point(std::chrono::seconds(1797508800));
  for (const auto format : {Format::text, Format::waybar}) {
    SCOPED_TRACE(static_cast<int>(format));
    FormatOptions options;
    options.format = format;
    options.profile = "anthropic-1";
    WatchedOutput output(options, [&]() -> const glance::GlanceTexts& { return texts; });
    auto clock = start;
    std::vector<std::pair<std::chrono::system_clock::time_point, std::string>> printed;
    // The first show always prints, since nothing was printed before.
    auto first = output.show(doc, clock);
    ASSERT_TRUE(first);
    printed.emplace_back(clock, *first);
    // The same document again prints nothing.
    EXPECT_EQ(*output.show(doc, clock + 10s), "");
    int turns = 0;
    // Follows next_tick as a timer would, checking 1 ms before each moment that the output has not
    // yet changed.
    while (auto next = output.next_tick(clock)) {
      ASSERT_GT(*next, clock);
      // Just before the moment nothing reads differently.
      EXPECT_EQ(output.tick(*next - 1ms), "");
      clock = *next;
      if (auto line = output.tick(clock); !line.empty()) printed.emplace_back(clock, line);
      // Past the reset only the seven-day countdown, which the line does
      // not show, moves: no line more.
      if (clock > reset + 10min || ++turns > 100) break;
    }
    // at(d) is the moment a change is expected d before the reset: 1 ms after the minute boundary,
    // as next_change computes it, or the reset itself when d is zero.
    const auto at = [&](std::chrono::milliseconds before_reset) {
      return reset - before_reset + (before_reset > 0ms ? 1ms : 0ms);
    };
    if (format == Format::waybar) {
      // The tooltip carries the countdown.
      ASSERT_EQ(printed.size(), 4u);
    } else {
      // "2m" at start, "1m" from 119 999 ms left, "under a minute" from 59 999 ms, and "now" at
      // the reset.
      ASSERT_EQ(printed.size(), 4u);
      EXPECT_NE(printed[0].second.find("resets in 2m\n"), std::string::npos) << printed[0].second;
      EXPECT_NE(printed[1].second.find("resets in 1m\n"), std::string::npos) << printed[1].second;
      EXPECT_NE(printed[2].second.find("resets in under a minute\n"), std::string::npos) << printed[2].second;
      EXPECT_NE(printed[3].second.find("resets now\n"), std::string::npos) << printed[3].second;
    }
    EXPECT_EQ(printed[1].first, at(120s));
    EXPECT_EQ(printed[2].first, at(60s));
    EXPECT_EQ(printed[3].first, at(0s));
    // The seven-day countdown keeps next_tick returning moments, so the loop ends only through the
    // ten-minute bound.
    EXPECT_GT(clock, reset + 10min);
  }
}

TEST(StatusFormatTest, FormatsAreNamedAsTheOptionSpellsThem) {
  EXPECT_EQ(format_named("text"), Format::text);
  EXPECT_EQ(format_named("json"), Format::json);
  EXPECT_EQ(format_named("waybar"), Format::waybar);
  // Names are matched exactly, so a capitalised spelling is unknown.
  EXPECT_EQ(format_named("Waybar"), std::nullopt);
}

}  // namespace
}  // namespace meterlo::status
