/*
 * Tests the two parsing steps for an incoming callback request. The first splits a request target
 * into a normalised path and a raw query. The second decodes that query into a QueryMap. Each step
 * is driven by a table of inputs and expected outputs.
 */
#include "callback_request.h"

#include <gtest/gtest.h>

namespace kestrow::detail {
namespace {

// Dot segments in the path are resolved, while percent escapes, the query and bytes above ASCII
// pass through unchanged. A fragment is dropped, a bare '?' gives an empty query, and a leading
// double slash stays part of the path.
TEST(ParseRequestTarget, GivesTheNormalisedPathAndTheRawQuery) {
  const struct {
    std::string target;
    const char* path;
    const char* query;
  } cases[] = {
      {"/callback", "/callback", ""},
      {"/callback?code=a&state=b", "/callback", "code=a&state=b"},
      {"/callback?", "/callback", ""},
      {"/x/../callback?c=1", "/callback", "c=1"},
      {"/./callback/.", "/callback/", ""},
      {"/call%62ack?c=%41", "/call%62ack", "c=%41"},  // escapes are not decoded
      {"/callback#fragment", "/callback", ""},
      {"/cb?q=\xFF", "/cb", "q=\xFF"},
      {"//evil/callback", "//evil/callback", ""},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_request_target(c.target);
    ASSERT_TRUE(parsed.has_value()) << c.target;
    EXPECT_EQ(parsed->path, c.path) << c.target;
    EXPECT_EQ(parsed->query, c.query) << c.target;
  }
}

// Control bytes, a space, an embedded NUL, DEL and the asterisk form are all refused, so the
// result is empty rather than a partial parse.
TEST(ParseRequestTarget, RefusesWhatTheUrlParserRefuses) {
  const std::string targets[] = {"/callback\x01", "/a b", "*", std::string("/cb\0x", 5), "/callback\x7F"};
  for (const auto& target : targets) {
    EXPECT_FALSE(parse_request_target(target).has_value()) << target;
  }
}

// Pairs split on '&' and on the first '='. A '+' becomes a space, empty pairs are skipped, and a
// name without '=' maps to an empty value. A repeated name keeps the later value. Escapes decode
// in names as well as values, while malformed escapes stay as written. An escaped lone high byte
// maps to the fixed three-byte sequence shown, in keys as in values.
TEST(ParseFormQuery, DecodesLikeAnHtmlForm) {
  const struct {
    const char* query;
    QueryMap map;
  } cases[] = {
      {"", {}},
      {"code=abc&state=xyz", {{"code", "abc"}, {"state", "xyz"}}},
      {"code=a&code=b", {{"code", "b"}}},  // the later pair wins
      {"state=a+b", {{"state", "a b"}}},
      {"v=%2Fx%3D1%26y%2B", {{"v", "/x=1&y+"}}},
      {"flag&empty=", {{"flag", ""}, {"empty", ""}}},
      {"a=1&&b=2&", {{"a", "1"}, {"b", "2"}}},
      {"=x", {{"", "x"}}},
      {"k=a=b", {{"k", "a=b"}}},
      {"na%6De=v", {{"name", "v"}}},
      {"bad=%zz%4", {{"bad", "%zz%4"}}},
      {"v=%FF", {{"v", "\xEF\xBF\xBD"}}},
      {"v=\xC3\xA9%C3%A9", {{"v", "\xC3\xA9\xC3\xA9"}}},
      {"%FF=1", {{"\xEF\xBF\xBD", "1"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_form_query(c.query), c.map) << c.query;
  }
}

}  // namespace
}  // namespace kestrow::detail
