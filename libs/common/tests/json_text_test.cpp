/*
 * Checks JSON text for numbers and strings. A finite double is written in shortest round-trip
 * form, always with a fraction or an exponent. NaN and the infinities become null. Strings are
 * escaped, and invalid UTF-8 is replaced.
 */
#include "meterlo/json_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(JsonTextTest, NumbersInShortestRoundTripForm) {
  struct Case {
    double value;
    const char* text;
  };
  // The switch points show in the pairs: 1e15 is written in full with ".0" but 1e16 takes an
  // exponent; 1.5e-5 stays decimal but 1.5e-6 takes an exponent.
  const Case cases[] = {
      {0.0, "0.0"},       {-0.0, "-0.0"},    {12.0, "12.0"},          {12.5, "12.5"},   {0.1, "0.1"},
      {-3.25, "-3.25"},   {1e16, "1e16"},    {1e15, "1000000000000000.0"}, {1e21, "1e21"}, {1e-7, "1e-7"},
      {0.0001, "0.0001"}, {1.5e-5, "0.000015"}, {1.5e-6, "1.5e-6"}, {123456.789, "123456.789"}, {1.7976931348623157e308, "1.7976931348623157e308"},
  };
  for (const auto& c : cases) EXPECT_EQ(meterlo::json::number_text(c.value), c.text) << c.value;
  EXPECT_EQ(meterlo::json::number_text(std::nan("")), "null");
  EXPECT_EQ(meterlo::json::number_text(std::numeric_limits<double>::infinity()), "null");
  EXPECT_EQ(meterlo::json::number_text(-std::numeric_limits<double>::infinity()), "null");
}

TEST(JsonTextTest, StringsAreEscapedAndMadeValid) {
  EXPECT_EQ(meterlo::json::string_text("a\"b\\c\n"), R"("a\"b\\c\n")");
  // The lone 0xFF byte becomes the three UTF-8 bytes of U+FFFD inside the quotes.
  EXPECT_EQ(meterlo::json::string_text("\xFF"), "\"\xEF\xBF\xBD\"");
}

}  // namespace
