/*
 * Checks that read_usage_json gives back exactly what tessun::serialize_usage_data wrote, and that
 * it refuses text the writer would not produce. The round-trip test compares both the read value
 * and a second serialization byte for byte. Inputs are chosen to exercise awkward numbers, escaped
 * and non-ASCII text, and optional members left unset. The refusal test checks only that the error
 * path starts with the expected member path.
 */
#include "history/usage_json.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace {

using meterlo::history::read_usage_json;
using tessun::UsageData;

UsageData full_usage() {
  UsageData u;
  // 33.333333333333336 needs all its digits to name the same double, so it tests the shortest
  // exact number form; the reset time carries fractional seconds and an offset.
  u.five_hour = tessun::UsageWindow{33.333333333333336, "2026-12-16T20:57:00.123+02:00"};
  u.seven_day = tessun::UsageWindow{100.0, std::nullopt};
  u.plan_type = "plus";
  u.rate_limit_reset_credits = tessun::RateLimitResetCredits{
      {{"cr_1", "Usage reset \"now\"", "2026-02-01T00:00:00Z"}, {"cr_2", "Ünïcode ✓", ""}}, -5000000000LL};
  // 1e-7 and 1e21 sit at small and large magnitudes, where number formatting is most likely to
  // differ.
  u.extra_windows.push_back({"codex-bengalfox-five-hour-window", "Spark 5h", std::nullopt, 1e-7, std::nullopt});
  u.extra_windows.push_back({"web", "Web", "W", 1e21, "2026-12-17T00:00:00Z"});
  // A paid pool keeps its amounts, so a restart shows them from the kept answer.
  u.extra_windows.push_back(
      {"extra_usage", "Extra usage", "Extra", 24.68, std::nullopt, tessun::ExtraUsageSpend{1234, 5000.0, "USD"}});
  u.extra_windows.push_back(
      {"extra_usage", "Extra usage", "Extra", 1.5, std::nullopt, tessun::ExtraUsageSpend{12.5, std::nullopt, "EUR"}});
  return u;
}

TEST(UsageJsonTest, EveryFieldComesBackAsWritten) {
  struct Case {
    const char* name;
    UsageData usage;
  };
  UsageData only_extra;
  only_extra.extra_windows.push_back({"x", "", "", -0.5, ""});
  UsageData whole_numbers;
  whole_numbers.five_hour = tessun::UsageWindow{0.0, "t"};
  // 12345678901234567 is above 2^53, so the stored double is the nearest representable one; it
  // must still survive the round trip.
  whole_numbers.seven_day = tessun::UsageWindow{12345678901234567.0, std::nullopt};
  // Present credits with an empty list and a zero count must stay distinct from absent credits.
  whole_numbers.rate_limit_reset_credits = tessun::RateLimitResetCredits{{}, 0};
  const std::vector<Case> cases = {
      {"empty", UsageData{}},
      {"full", full_usage()},
      {"only an extra window, empty texts", only_extra},
      {"whole and large numbers, no credits", whole_numbers},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = tessun::serialize_usage_data(c.usage);
    const auto read = read_usage_json(text);
    ASSERT_TRUE(read.has_value()) << read.error().to_string();
    EXPECT_EQ(*read, c.usage);
    // Writing the read value again must give the same bytes, not just an equal value.
    EXPECT_EQ(tessun::serialize_usage_data(*read), text);
  }
}

// Infinity is kept out of the round-trip test because it reads back as NaN, and NaN never compares
// equal.
TEST(UsageJsonTest, AnUtilizationWrittenAsNullReadsAsNotANumber) {
  UsageData u;
  u.five_hour = tessun::UsageWindow{std::numeric_limits<double>::infinity(), std::nullopt};
  const auto read = read_usage_json(tessun::serialize_usage_data(u));
  ASSERT_TRUE(read.has_value());
  ASSERT_TRUE(read->five_hour.has_value());
  EXPECT_TRUE(std::isnan(read->five_hour->utilization));
}

TEST(UsageJsonTest, RefusesWhatTheWriterNeverWrites) {
  struct Case {
    const char* text;
    const char* path;
  };
  const std::vector<Case> cases = {
      {R"({"five_hour":{"resets_at":null}})", "five_hour"},
      {R"({"five_hour":{"utilization":"12"}})", "five_hour.utilization"},
      {R"({"extra_windows":[{"id":"x","utilization":1}]})", "extra_windows[0]"},
      {R"({"extra_windows":[{"id":"x","label":"X","utilization":1,"spend":{"used":1}}]})", "extra_windows[0].spend"},
      {R"({"rate_limit_reset_credits":{"credits":[],"available_count":1.5}})",
       "rate_limit_reset_credits.available_count"},
      {R"({"plan_type":"a","plan_type":"b"})", ""},
      {R"([])", ""},
      {R"({"five_hour":null} x)", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto read = read_usage_json(c.text);
    ASSERT_FALSE(read.has_value());
    // rfind(path, 0) == 0 is a starts-with check; an empty expected path accepts any error
    // location.
    EXPECT_EQ(read.error().path.rfind(c.path, 0), 0u) << read.error().to_string();
  }
}

}  // namespace
