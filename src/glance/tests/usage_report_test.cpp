/*
 * Tests usage_report_json, which writes a JSON document listing each configured profile in
 * settings order with its state, cause, times and windows, taken from the UsageFacts maps keyed by
 * profile id. Each test parses the returned string with nlohmann::json and checks its fields. The
 * last test compares the document's window ids with widget_rows, so that the document and the
 * widget list the same windows.
 */
#include "glance/usage_report.h"

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "glance/floating_widget.h"

namespace meterlo::glance {
namespace {

using settings::ProviderProfile;
using tessun::ProviderKind;
using Failure = UsageResult::Failure;

// Two profiles, and only the first has a nickname; the thresholds are set so the document's
// thresholds field can be checked.
settings::Settings two_profiles() {
  settings::Settings s;
  s.language = "en";
  s.provider_profiles = {ProviderProfile{"anthropic-1", ProviderKind::anthropic, "Work"},
                         ProviderProfile{"openai-2", ProviderKind::openai, std::nullopt}};
  s.usage_notification_thresholds = {80, 95};
  return s;
}

// A five-hour window with a reset time and a seven-day window without one, so both forms of
// resetsAt are covered.
tessun::UsageData usage(double five, double seven) {
  tessun::UsageData u;
  u.five_hour = tessun::UsageWindow{five, std::string("2026-12-17T12:00:00Z")};
  u.seven_day = tessun::UsageWindow{seven, std::nullopt};
  return u;
}

TEST(UsageReportTest, EachStateOfAProfileIsNamedWithItsCause) {
  struct Case {
    const char* name;
    // Fills the facts for the first profile only; the second stays empty in every case.
    void (*fill)(UsageFacts&);
    const char* state;
    const char* cause;  // null: none
    bool has_received_at;
    std::size_t windows;
  };
  // Fresh usage is current; stale usage, or usage while the program is not running, is lastKnown
  // with its cause; no usage is none, with the failure's cause when there is one.
  const Case cases[] = {
      {"current",
       [](UsageFacts& f) {
         f.latest["anthropic-1"] = usage(42, 13);
         f.received_at["anthropic-1"] = 1000;
       },
       "current", nullptr, true, 2},
      {"last known from an earlier run",
       [](UsageFacts& f) {
         f.latest["anthropic-1"] = usage(42, 13);
         f.received_at["anthropic-1"] = 1000;
         f.stale["anthropic-1"] = true;
       },
       "lastKnown", "earlierRun", true, 2},
      {"last known after a failure",
       [](UsageFacts& f) {
         f.latest["anthropic-1"] = usage(42, 13);
         f.received_at["anthropic-1"] = 1000;
         f.stale["anthropic-1"] = true;
         // A failure together with a next try makes the cause temporary instead of earlierRun.
         f.failures["anthropic-1"] = Failure::passing;
         f.next_try["anthropic-1"] = 5000;
       },
       "lastKnown", "temporary", true, 2},
      {"not running",
       [](UsageFacts& f) {
         f.latest["anthropic-1"] = usage(42, 13);
         f.received_at["anthropic-1"] = 1000;
         f.not_running = true;
       },
       "lastKnown", "notRunning", true, 2},
      {"signed out", [](UsageFacts& f) { f.failures["anthropic-1"] = Failure::signed_out; }, "none", "signedOut", false,
       0},
      {"locked keyring", [](UsageFacts& f) { f.failures["anthropic-1"] = Failure::keyring; }, "none", "keyring", false,
       0},
      {"no answer yet", [](UsageFacts&) {}, "none", nullptr, false, 0},
      {"no windows",
       [](UsageFacts& f) {
         // Empty usage is still current, just with no windows.
         f.latest["anthropic-1"] = tessun::UsageData{};
         f.received_at["anthropic-1"] = 1000;
       },
       "current", nullptr, true, 0},
  };
  const TranslationTables tables;
  const GlanceTexts texts(tables, "en");
  for (const auto& c : cases) {
    UsageFacts facts;
    c.fill(facts);
    const auto doc = nlohmann::json::parse(usage_report_json(two_profiles(), facts, texts));
    const auto& profile = doc["profiles"][0];
    EXPECT_EQ(profile["state"], c.state) << c.name;
    // When the case has no cause, the field must compare equal to JSON null.
    EXPECT_EQ(profile["cause"], c.cause ? nlohmann::json(c.cause) : nlohmann::json(nullptr)) << c.name;
    EXPECT_EQ(profile["receivedAt"].is_number(), c.has_received_at) << c.name;
    EXPECT_EQ(profile["windows"].size(), c.windows) << c.name;
    // The second profile has nothing in any case.
    EXPECT_EQ(doc["profiles"][1]["state"], "none") << c.name;
  }
}

TEST(UsageReportTest, ProfilesComeInTheDashboardsOrderWithTheirNamesAndWindows) {
  UsageFacts facts;
  facts.latest["anthropic-1"] = usage(42.5, 13);
  // A NaN five-hour utilization, which the check below expects to come out as null.
  facts.latest["openai-2"] = usage(std::nan(""), 99);
  // The second profile has no nickname, so its label comes from the account e-mail.
  facts.emails["openai-2"] = "me@example.com";
  // nextTry is written from next_try even though this profile has no failure or stale entry.
  facts.next_try["openai-2"] = 7000;
  const TranslationTables tables;
  const auto doc = nlohmann::json::parse(usage_report_json(two_profiles(), facts, GlanceTexts(tables, "en")));
  EXPECT_EQ(doc["version"], 1);
  EXPECT_EQ(doc["thresholds"], nlohmann::json::array({80, 95}));
  ASSERT_EQ(doc["profiles"].size(), 2u);
  EXPECT_EQ(doc["profiles"][0]["id"], "anthropic-1");
  EXPECT_EQ(doc["profiles"][0]["label"], "Work");
  EXPECT_EQ(doc["profiles"][0]["provider"], "anthropic");
  // Each window carries a short label, the raw percent and the reset time string as given.
  EXPECT_EQ(
      doc["profiles"][0]["windows"][0],
      nlohmann::json::parse(R"({"id":"five_hour","label":"5h","percent":42.5,"resetsAt":"2026-12-17T12:00:00Z"})"));
  EXPECT_EQ(doc["profiles"][0]["windows"][1],
            nlohmann::json::parse(R"({"id":"seven_day","label":"7d","percent":13,"resetsAt":null})"));
  // Named as the notifications name it; a share the provider did not give is null.
  EXPECT_EQ(doc["profiles"][1]["label"], "me@example.com");
  EXPECT_EQ(doc["profiles"][1]["provider"], "openai");
  EXPECT_TRUE(doc["profiles"][1]["windows"][0]["percent"].is_null());
  EXPECT_EQ(doc["profiles"][1]["nextTry"], 7000);
}

TEST(UsageReportTest, WithoutTimesEqualFiguresGiveEqualText) {
  const TranslationTables tables;
  const GlanceTexts texts(tables, "en");
  UsageFacts first;
  first.latest["anthropic-1"] = usage(42, 13);
  first.received_at["anthropic-1"] = 1000;
  UsageFacts later = first;
  later.received_at["anthropic-1"] = 61000;
  // With the last argument false, the received_at times are left out, so answers a minute apart
  // give identical text; with true, they differ.
  EXPECT_EQ(usage_report_json(two_profiles(), first, texts, false),
            usage_report_json(two_profiles(), later, texts, false));
  EXPECT_NE(usage_report_json(two_profiles(), first, texts, true),
            usage_report_json(two_profiles(), later, texts, true));
  // A change of figures, or of their freshness, does show.
  UsageFacts changed = first;
  changed.latest["anthropic-1"] = usage(43, 13);
  EXPECT_NE(usage_report_json(two_profiles(), first, texts, false),
            usage_report_json(two_profiles(), changed, texts, false));
  UsageFacts stale = first;
  // Staleness changes the state, which shows even without times.
  stale.stale["anthropic-1"] = true;
  EXPECT_NE(usage_report_json(two_profiles(), first, texts, false),
            usage_report_json(two_profiles(), stale, texts, false));
}

TEST(UsageReportTest, HiddenExtraWindowsStayOut) {
  auto s = two_profiles();
  // Hiding Spark removes OpenAI's extra window and leaves the five-hour and seven-day ones.
  s.openai_hide_spark_usage = true;
  UsageFacts facts;
  auto u = usage(1, 2);
  u.extra_windows.push_back(
      tessun::ExtraUsageWindow{"codex-x-five-hour-window", "Spark 5h", std::nullopt, 7, std::nullopt});
  facts.latest["openai-2"] = u;
  const TranslationTables tables;
  const GlanceTexts texts(tables, "en");
  EXPECT_EQ(nlohmann::json::parse(usage_report_json(s, facts, texts))["profiles"][1]["windows"].size(), 2u);
  s.openai_hide_spark_usage = false;
  // Shown again, the extra window makes three.
  EXPECT_EQ(nlohmann::json::parse(usage_report_json(s, facts, texts))["profiles"][1]["windows"].size(), 3u);
}

// The document lists the windows the widget shows, for every provider:
// Z.ai's web searches as much as Google's Claude and GPT window.
TEST(UsageReportTest, EveryWindowTheWidgetShowsIsInTheDocument) {
  struct Case {
    ProviderKind kind;
    const char* extra_id;
  };
  const Case cases[] = {{ProviderKind::z_ai, "web-searches-monthly"},
                        {ProviderKind::google, "claude-gpt"},
                        {ProviderKind::openai, "codex-x-five-hour-window"},
                        {ProviderKind::anthropic, "extra-usage"}};
  const TranslationTables tables;
  const GlanceTexts texts(tables, "en");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extra_id);
    settings::Settings s;
    s.language = "en";
    s.provider_profiles = {ProviderProfile{"p-1", c.kind, std::nullopt}};
    UsageFacts facts;
    auto u = usage(10, 20);
    // Each provider gets one extra window, which must come last in both lists.
    u.extra_windows.push_back(tessun::ExtraUsageWindow{c.extra_id, "Extra", "X", 30, std::nullopt});
    facts.latest["p-1"] = u;
    std::vector<std::string> in_document;
    const auto doc = nlohmann::json::parse(usage_report_json(s, facts, texts));
    for (const auto& window : doc["profiles"][0]["windows"]) {
      in_document.push_back(window["id"].get<std::string>());
    }
    std::vector<std::string> in_widget;
    // Widget row ids use hyphens and an "extra-" prefix; they are mapped onto the document's ids
    // so the two lists compare directly.
    for (const auto& row : widget_rows(s, c.kind, &u, texts, std::chrono::system_clock::now())) {
      if (row.id == "five-hour") {
        in_widget.push_back("five_hour");
      } else if (row.id == "seven-day") {
        in_widget.push_back("seven_day");
      } else {
        // For an extra row, the id after the prefix is the provider's window id.
        in_widget.push_back(row.id.substr(std::string("extra-").size()));
      }
    }
    EXPECT_EQ(in_document, in_widget);
    ASSERT_FALSE(in_document.empty());
    // This holds for Z.ai too, although shows_extra_windows keeps Z.ai's extra windows out of the
    // tray tooltip.
    EXPECT_EQ(in_document.back(), c.extra_id);
  }
}

}  // namespace
}  // namespace meterlo::glance
