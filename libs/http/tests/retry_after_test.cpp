/*
 * Checks retry_after_wait and parse_http_date against a fixed clock. Each case is read at a `now`
 * 90 seconds before the example date. So a date in any of the three accepted forms that names the
 * example yields a 90-second wait. A bare number of seconds yields itself, and anything unusable
 * yields no hint.
 */
#include "http/retry_after.h"

#include <gtest/gtest.h>

#include <string>

namespace meterlo::http {
namespace {

using namespace std::chrono;

// 1994-11-06 08:49:37 UTC, the RFC's own example.
const system_clock::time_point kExample = sys_days{year{1994} / November / 6} + hours{8} + minutes{49} + seconds{37};

TEST(RetryAfterTest, EveryFormAServerSendsReadsAsAWaitOrAsNoHint) {
  // With `now` 90 s before kExample, the example date 08:49:37 is a 90-second wait. 08:48:07 is
  // `now` itself.
  const system_clock::time_point now = kExample - seconds(90);
  struct Case {
    std::string value;
    std::optional<seconds> wait;
  };
  // Every oversized number and every date past the clock's range expects exactly 1 << 31 seconds,
  // the largest wait the function returns. Zero and past dates give nullopt rather than a zero
  // wait.
  const Case cases[] = {
      {"40", seconds(40)},
      {"  120\t", seconds(120)},
      {"1", seconds(1)},
      {"007", seconds(7)},
      // Huge: the longest wait (callers cap it), not a wrapped number.
      {"99999999999999999999999999", seconds(std::int64_t{1} << 31)},
      {"2147483648", seconds(std::int64_t{1} << 31)},
      // The three date forms, 90 s ahead.
      {"Sun, 06 Nov 1994 08:49:37 GMT", seconds(90)},
      {"Sunday, 06-Nov-94 08:49:37 GMT", seconds(90)},
      {"Sun Nov  6 08:49:37 1994", seconds(90)},
      // Dates beyond the clock's nanoseconds (2262) are long waits too.
      {"Thu, 01 Jan 2263 00:00:00 GMT", seconds(std::int64_t{1} << 31)},
      {"Mon, 01 Jan 2300 00:00:00 GMT", seconds(std::int64_t{1} << 31)},
      {"Sun, 07 Jul 2611 23:44:33 GMT", seconds(std::int64_t{1} << 31)},
      {"Fri, 31 Dec 9999 23:59:59 GMT", seconds(std::int64_t{1} << 31)},
      {"Sun, 07 Jul 2024 23:44:33 GMT", seconds(936'284'186)},
      // No hint: zero, negative, past dates, garbage.
      {"0", std::nullopt},
      {"000", std::nullopt},
      {"-5", std::nullopt},
      {"+5", std::nullopt},
      {"1.5", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"soon", std::nullopt},
      {"40 s", std::nullopt},
      {"Sun, 06 Nov 1994 08:48:07 GMT", std::nullopt},  // now exactly
      {"Sat, 05 Nov 1994 08:49:37 GMT", std::nullopt},  // a day ago
      {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
      {"sun, 06 nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 31 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 24:49:37 GMT", std::nullopt},
      {"Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 GMT trailing", std::nullopt},
  };
  // The quoted value is streamed into the failure message, so a failing case names its input.
  for (const Case& c : cases) EXPECT_EQ(retry_after_wait(c.value, now), c.wait) << '"' << c.value << '"';
}

TEST(RetryAfterTest, ADateAFractionOfASecondAheadIsASecond) {
  // 300 ms ahead rounds up to a whole second rather than down to zero, which would read as no
  // hint.
  EXPECT_EQ(retry_after_wait("Sun, 06 Nov 1994 08:49:37 GMT", kExample - milliseconds(300)), seconds(1));
}

TEST(RetryAfterTest, DatesReadInEachForm) {
  EXPECT_EQ(parse_http_date("Sun, 06 Nov 1994 08:49:37 GMT"), kExample);
  EXPECT_EQ(parse_http_date("Sun, 07 Jul 2611 23:44:33 GMT"),
            sys_days{year{2611} / July / 7} + hours{23} + minutes{44} + seconds{33});
  EXPECT_EQ(parse_http_date("Sunday, 06-Nov-94 08:49:37 GMT"), kExample);
  EXPECT_EQ(parse_http_date("Sun Nov  6 08:49:37 1994"), kExample);
  // A seconds field of 60 (a leap second) is accepted and adds one second past 23:59.
  EXPECT_EQ(parse_http_date("Thu, 29 Feb 2024 23:59:60 GMT"),
            sys_days{year{2024} / February / 29} + hours{23} + minutes{59} + seconds{60});
  // 2023 is not a leap year, so 29 February is refused rather than rolled into March.
  EXPECT_EQ(parse_http_date("Thu, 29 Feb 2023 00:00:00 GMT"), std::nullopt);
  // The asctime form needs the day padded to two characters with a space; a single space between
  // month and day is refused.
  EXPECT_EQ(parse_http_date("Sun Nov 6 08:49:37 1994"), std::nullopt);
}

}  // namespace
}  // namespace meterlo::http
