/*
 * Tests the time helpers and slugify against a fixed clock. It covers expiry checks and deadlines
 * in Unix milliseconds derived from a nanosecond now, RFC 3339 text for Unix seconds up to year
 * 9999, the rule for when a reset time is believable, and the hyphen rule for slugs.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

#include "tessun/slugify.h"
#include "tessun/time_util.h"

namespace {

using tessun::AuthCredential;
using tessun::Duration;

// This is nanoseconds; kNowMs is the same instant cut down to milliseconds, which leaves a 456789
// ns remainder that the rounding case depends on.
constexpr std::int64_t kNow = 1'700'000'000'123'456'789;  // ns
constexpr std::int64_t kNowMs = 1'700'000'000'123;

AuthCredential expiring_at(std::int64_t ms) {
  AuthCredential c;
  c.expires = ms;
  return c;
}

// expires is in milliseconds. 0 means no expiry and is never within any margin, while a negative
// value counts as already expired. At kNowMs + 60000 the credential expires exactly one minute out
// and is within the minute; one millisecond later it is not.
TEST(TimeTest, ExpiresWithin) {
  const Duration minute = Duration::from_seconds(60);
  EXPECT_FALSE(tessun::expires_within_at(expiring_at(0), minute, kNow));
  EXPECT_FALSE(tessun::expires_within_at(expiring_at(0), Duration::from_seconds(UINT64_MAX), kNow));
  EXPECT_TRUE(tessun::expires_within_at(expiring_at(kNowMs + 60'000), minute, kNow));
  EXPECT_FALSE(tessun::expires_within_at(expiring_at(kNowMs + 60'001), minute, kNow));
  EXPECT_TRUE(tessun::expires_within_at(expiring_at(kNowMs - 1), minute, kNow));
  EXPECT_TRUE(tessun::expires_within_at(expiring_at(-1), minute, kNow));
  // An overflowing margin is "not within".
  EXPECT_FALSE(tessun::expires_within_at(expiring_at(kNowMs), Duration::from_seconds(UINT64_MAX), kNow));
  EXPECT_TRUE(tessun::expires_within(expiring_at(1), minute));
}

TEST(TimeTest, UnixMillisAfter) {
  EXPECT_EQ(tessun::unix_millis_after_at(Duration::from_seconds(3600), kNow), kNowMs + 3'600'000);
  // The sum is 1456788 ns past kNowMs, so the deadline is cut down to kNowMs + 1 rather than
  // rounded up.
  EXPECT_EQ(tessun::unix_millis_after_at(Duration{0, 999'999}, kNow), kNowMs + 1);  // 456789 + 999999 ns
  // An overflowing sum, or a negative now, saturates at INT64_MAX.
  EXPECT_EQ(tessun::unix_millis_after_at(Duration::from_seconds(UINT64_MAX), kNow),
            std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(tessun::unix_millis_after_at(Duration::from_seconds(1), -5), std::numeric_limits<std::int64_t>::max());
  // Uses the real clock, so the result only needs to fall within a 5-second window.
  const std::int64_t before = tessun::unix_now_nanos() / 1'000'000;
  const std::int64_t got = tessun::unix_millis_after(Duration::from_seconds(3600));
  EXPECT_GE(got, before + 3'600'000);
  EXPECT_LE(got, before + 3'600'000 + 5'000);
}

TEST(TimeTest, Rfc3339) {
  EXPECT_EQ(tessun::rfc3339_utc_seconds(0), "1970-01-01T00:00:00+00:00");
  EXPECT_EQ(tessun::rfc3339_utc_seconds(1738342800), "2025-01-31T17:00:00+00:00");
  EXPECT_EQ(tessun::rfc3339_utc_seconds(951782400), "2000-02-29T00:00:00+00:00");
  EXPECT_EQ(tessun::rfc3339_utc_seconds(-1), "1969-12-31T23:59:59+00:00");
  // 253402300799 is the last second that can be written; one more, or INT64_MIN, gives no text.
  EXPECT_EQ(tessun::rfc3339_utc_seconds(253402300799), "9999-12-31T23:59:59+00:00");
  EXPECT_FALSE(tessun::rfc3339_utc_seconds(253402300800));
  EXPECT_FALSE(tessun::rfc3339_utc_seconds(std::numeric_limits<std::int64_t>::min()));
}

// A reset time is one to come, or one just passed that the provider has not
// moved on yet; 0 and one older than the window's length name none.
TEST(TimeTest, PlausibleResetTime) {
  constexpr std::int64_t kNowS = 1'700'000'000;
  constexpr std::int64_t kFiveHours = 18'000;
  struct Case {
    std::int64_t reset;
    std::optional<std::int64_t> length;
    std::optional<std::int64_t> expected;
  };
  const Case cases[] = {
      {kNowS + 3600, kFiveHours, kNowS + 3600},
      {kNowS, kFiveHours, kNowS},
      {kNowS - kFiveHours, kFiveHours, kNowS - kFiveHours},  // just passed: kept
      {kNowS - kFiveHours - 1, kFiveHours, std::nullopt},    // longer ago than the window lasts
      {0, kFiveHours, std::nullopt},                         // an unused window's
      {0, std::nullopt, std::nullopt},
      {-1, std::nullopt, std::nullopt},
      {1, std::nullopt, 1},  // no length: only 0 and below are refused
      {1, -5, 1},
      {kNowS - 10, 0, std::nullopt},
      {1, std::numeric_limits<std::int64_t>::max(), 1},
      {std::numeric_limits<std::int64_t>::max(), kFiveHours, std::numeric_limits<std::int64_t>::max()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tessun::plausible_reset_time(c.reset, c.length, kNowS), c.expected)
        << c.reset << " / " << c.length.value_or(-1);
  }
  // With now at INT64_MIN, subtracting the length would overflow, yet the reset of 5 is still
  // returned.
  EXPECT_EQ(tessun::plausible_reset_time(5, 10, std::numeric_limits<std::int64_t>::min()), 5) << "no overflow";
}

// ASCII letters are lowered, lowercase letters, digits and hyphens are kept, and every other
// character becomes a single hyphen without runs being merged; a multibyte UTF-8 sequence counts
// as one character.
TEST(SlugifyTest, OneHyphenPerReplacedCharacter) {
  const std::pair<const char*, const char*> cases[] = {
      {"codex_bengalfox", "codex-bengalfox"}, {"Codex Spark", "codex-spark"},
      {"GPT-5 (beta)", "gpt-5--beta-"},       {"\xC3\x9C" "ber", "-ber"},
      {"", ""},                               {"a\xF0\x9F\x98\x80" "b", "a-b"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(tessun::slugify(input), expected) << input;
}

}  // namespace
