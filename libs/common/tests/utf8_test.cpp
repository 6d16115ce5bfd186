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

namespace {

TEST(Utf8Test, TrimsUnicodeWhiteSpace) {
  const std::pair<std::string, std::string> cases[] = {
      {"  key \t\n", "key"},
      {"\xE3\x80\x80key\xC2\xA0", "key"},                       // ideographic space, no-break space
      {"\xE2\x80\x8A\xE2\x80\xA8 a b \xE2\x81\x9F", "a b"},      // hair space, line separator, math space
      {"\xE2\x80\x8B" "key", "\xE2\x80\x8B" "key"},              // zero-width space is not White_Space
      {"   ", ""},
      {"", ""},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(meterlo::trim_unicode_whitespace(input), expected) << input;
}

}  // namespace
