#include "meterlo/utf8.h"

#include <gtest/gtest.h>

namespace {

TEST(Utf8Test, ReplacesEachMaximalInvalidSubpart) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},      // valid two-byte
      {"a\xFF" "b", "a" + r + "b"},                    // never valid byte
      {"\xC3", r},                                     // truncated at the end
      {"\xE2\x82" "x", r + "x"},                       // truncated three-byte: one replacement
      {"\xED\xA0\x80", r + r + r},                     // surrogate: each byte
      {"\xC0\xAF", r + r},                             // overlong
      {"\xF4\x90\x80\x80", r + r + r + r},             // above U+10FFFF
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},        // emoji
  };
  for (const auto& c : cases) {
    EXPECT_EQ(meterlo::to_valid_utf8(c.input), c.expected) << c.input;
    EXPECT_EQ(meterlo::is_valid_utf8(c.input), c.input == c.expected) << c.input;
  }
}

}  // namespace
