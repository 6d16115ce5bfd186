/*
 * Checks form encoding and the header helpers against fixed examples. The encoding case shows '~'
 * escaped along with '+', '/', '&' and '=', and a two-byte UTF-8 character escaped byte by byte.
 * form_encode keeps pair order and duplicate names, and gives an empty string for no fields. Each
 * header case runs one string through both validity checks. The lookups show that the first of two
 * names differing only in case wins and that an empty value still counts as present.
 */
#include "http/form.h"

#include <gtest/gtest.h>

#include "http/headers.h"

namespace meterlo::http {
namespace {

TEST(FormTest, EncodesNamesAndValuesInOrder) {
  EXPECT_EQ(form_urlencode("aZ09*-._ ~+/&=\xC3\xA9"), "aZ09*-._+%7E%2B%2F%26%3D%C3%A9");
  EXPECT_EQ(form_encode({{"b", "1"}, {"a", "x y"}, {"b", ""}}), "b=1&a=x+y&b=");
  EXPECT_EQ(form_encode({}), "");
}

TEST(HeadersTest, ChecksAndLookups) {
  struct Case {
    std::string_view text;
    bool name;
    bool value;
  };
  // Names reject spaces, colons, tabs, control bytes and bytes above 0x7F. Values reject only
  // control bytes other than tab, and DEL.
  const Case cases[] = {
      {"Authorization", true, true},
      {"X-Custom_1!#$%&'*+.^`|~", true, true},
      {"", false, true},
      {"Bad Name", false, true},
      {"Name:", false, true},
      {"tab\there", false, true},
      {"line\r\nInjected: yes", false, false},
      {std::string_view("nul\0x", 5), false, false},
      {"del\x7F", false, false},
      {"caf\xC3\xA9", false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(valid_header_name(c.text), c.name) << c.text;
    EXPECT_EQ(valid_header_value(c.text), c.value) << c.text;
  }
  // Two Content-Type entries differing only in case: lookup returns the first, "a".
  const Headers headers = {{"Content-Type", "a"}, {"content-type", "b"}, {"X-Empty", ""}};
  EXPECT_EQ(find_header(headers, "CONTENT-TYPE"), "a");
  EXPECT_EQ(find_header(headers, "x-empty"), "");
  EXPECT_EQ(find_header(headers, "Missing"), std::nullopt);
  EXPECT_TRUE(has_header(headers, "x-EMPTY"));
  EXPECT_FALSE(has_header(headers, "Content"));
}

}  // namespace
}  // namespace meterlo::http
