/*
 * Tests rfc3339_utc_millis, which writes signed epoch milliseconds as UTC text with a +00:00
 * offset, and gives no value outside four-digit years.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "tessun/z_ai/rfc3339.h"

namespace {

using tessun::z_ai::rfc3339_utc_millis;

// The fraction is written as three digits (5 gives ".005", 990 keeps ".990") and left out when
// zero. Negative values round down: -1 becomes second -1 plus 999 ms.
TEST(ZAiRfc3339Test, MillisecondsOnlyWhenNotZero) {
  struct Case {
    std::int64_t millis;
    const char* text;
  };
  const Case cases[] = {
      {0, "1970-01-01T00:00:00+00:00"},
      {1738342800000, "2025-01-31T17:00:00+00:00"},
      {1738342800123, "2025-01-31T17:00:00.123+00:00"},
      {1738342800005, "2025-01-31T17:00:00.005+00:00"},
      {1738342800990, "2025-01-31T17:00:00.990+00:00"},
      {-1, "1969-12-31T23:59:59.999+00:00"},
      {-1000, "1969-12-31T23:59:59+00:00"},
      {253402300799999, "9999-12-31T23:59:59.999+00:00"},
      {-62167219200000, "0000-01-01T00:00:00+00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(rfc3339_utc_millis(c.millis), c.text) << c.millis;
}

// One millisecond past either end of the range, and both int64 extremes, give no text.
TEST(ZAiRfc3339Test, UnwritableInstantsHaveNoText) {
  for (std::int64_t millis : {std::int64_t{253402300800000}, std::int64_t{-62167219200001},
                              std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()}) {
    EXPECT_FALSE(rfc3339_utc_millis(millis)) << millis;
  }
}

}  // namespace
