#include "status/status_format.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "glance/usage_report.h"

namespace meterlo::status {
namespace {

using namespace std::chrono_literals;
using settings::ProviderProfile;
using tessun::ProviderKind;
using Failure = glance::UsageResult::Failure;

// 2026-12-17T09:49:50Z: 2h 10m 10s before the five-hour window resets.
const auto kNow = std::chrono::system_clock::time_point(std::chrono::seconds(1797500990));

settings::Settings one_profile() {
  settings::Settings s;
  s.language = "en";
  s.provider_profiles = {ProviderProfile{"anthropic-1", ProviderKind::anthropic, "Claude work"},
                         ProviderProfile{"openai-2", ProviderKind::openai, "Codex"}};
  s.usage_notification_thresholds = {95, 80};  // unsorted: the lower one is the first
  return s;
}

tessun::UsageData usage(double five, double seven) {
  tessun::UsageData u;
  u.five_hour = tessun::UsageWindow{five, std::string("2026-12-17T12:00:00Z")};
  u.seven_day = tessun::UsageWindow{seven, std::string("2026-12-20T00:00:00Z")};
  return u;
}

std::string document(void (*fill)(glance::UsageFacts&)) {
  glance::UsageFacts facts;
  fill(facts);
  const glance::TranslationTables tables;
  return glance::usage_report_json(one_profile(), facts, glance::GlanceTexts(tables, "en"));
}

struct Case {
  const char* name;
  void (*fill)(glance::UsageFacts&);
  const char* text;  // the first profile's line in the text format
  const char* waybar_text;
  std::vector<std::string> classes;
  int percentage;
};

const Case kCases[] = {
    {"current",
     [](glance::UsageFacts& f) {
       f.latest["anthropic-1"] = usage(42, 13);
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
    EXPECT_EQ(text->find('\n'), text->size() - 1) << c.name;

    options.format = Format::waybar;
    auto waybar = format_usage(doc, options, texts, kNow);
    ASSERT_TRUE(waybar) << c.name;
    EXPECT_EQ(waybar->find('\n'), waybar->size() - 1) << c.name;
    const auto line = nlohmann::json::parse(*waybar);
    EXPECT_EQ(line["text"], c.waybar_text) << c.name;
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
  options.profile = "Codex";
  const auto one = nlohmann::json::parse(*format_usage(doc, options, texts, kNow));
  EXPECT_EQ(one["text"], "5h 7% \u00b7 7d 81%");
  options.profile = "nobody";
  EXPECT_EQ(format_usage(doc, options, texts, kNow).error(), FormatError::no_profile);
  EXPECT_EQ(format_usage("not json", FormatOptions{}, texts, kNow).error(), FormatError::unreadable);
}

TEST(StatusFormatTest, AProgramThatQuitLeavesItsFiguresAsLastKnown) {
  const std::string doc = document([](glance::UsageFacts& f) {
    f.latest["anthropic-1"] = usage(42, 13);
    f.received_at["anthropic-1"] = 1797500000000;
    f.next_try["anthropic-1"] = 1797500999000;
  });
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
  EXPECT_NE(line["tooltip"].get<std::string>().find("Meterlo is not running"), std::string::npos);
}

TEST(StatusFormatTest, FormatsAreNamedAsTheOptionSpellsThem) {
  EXPECT_EQ(format_named("text"), Format::text);
  EXPECT_EQ(format_named("json"), Format::json);
  EXPECT_EQ(format_named("waybar"), Format::waybar);
  EXPECT_EQ(format_named("Waybar"), std::nullopt);
}

}  // namespace
}  // namespace meterlo::status
