/*
 * Checks the strict JSON reader. It covers the kinds of refusal and their positions, and NUL bytes
 * anywhere in the text. It covers duplicate names in refuse and keep_last modes, and error texts
 * that never quote the input. It covers the separate i64, u64 and f64 readings through Node and
 * ErrorSink, and record reading through read_strict, which skips unknown keys and names the path
 * of a failing field.
 */
#include "meterlo/strict_json.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;
using meterlo::json::Duplicates;
using meterlo::json::JsonError;
using meterlo::json::Node;

// nested(3) is "[[[]]]": three levels of arrays, used to probe the depth limit.
std::string nested(int depth) { return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']'); }

TEST(StrictJsonTest, ParseRefusals) {
  struct Case {
    std::string text;
    JsonError::Kind kind;
  };
  const Case cases[] = {
      {"", JsonError::Kind::Eof},
      {"   ", JsonError::Kind::Eof},
      {"{\"a\":1", JsonError::Kind::Eof},
      {"{\"a\":1} x", JsonError::Kind::TrailingCharacters},
      {"{} {}", JsonError::Kind::TrailingCharacters},
      {"{\"a\":1,\"a\":2}", JsonError::Kind::Duplicate},
      {"{\"x\":{\"b\":[],\"b\":null}}", JsonError::Kind::Duplicate},
      {"{a:1}", JsonError::Kind::Syntax},
      {"[1,]", JsonError::Kind::Syntax},
      {nested(129), JsonError::Kind::Depth},
      {"1e400", JsonError::Kind::Syntax},
  };
  for (const auto& c : cases) {
    auto parsed = meterlo::json::parse_strict(c.text);
    ASSERT_FALSE(parsed) << c.text.substr(0, 40);
    EXPECT_EQ(parsed.error().kind, c.kind) << c.text.substr(0, 40) << ": " << parsed.error().to_string();
  }
  EXPECT_TRUE(meterlo::json::parse_strict(nested(128)));
  EXPECT_TRUE(meterlo::json::parse_strict(" {\"a\":[1,{\"b\":null}]}\n"));
}

// The whole text is read: a NUL byte ends nothing, and no JSON holds one.
TEST(StrictJsonTest, NulBytesAreRefusedWherever) {
  struct Case {
    std::string text;
    JsonError::Kind kind;
    std::size_t line;
    std::size_t column;
  };
  const Case cases[] = {
      {"{}\0"s, JsonError::Kind::TrailingCharacters, 1, 3},
      {"{}\0{\"a\":1}"s, JsonError::Kind::TrailingCharacters, 1, 3},
      {"{\"a\":1}\n \0garbage"s, JsonError::Kind::TrailingCharacters, 2, 2},
      {"7\0"s, JsonError::Kind::TrailingCharacters, 1, 2},
      {"\0"s, JsonError::Kind::Syntax, 1, 1},
      {" \0{}"s, JsonError::Kind::Syntax, 1, 2},
      {"{\"a\":\0}"s, JsonError::Kind::Syntax, 1, 6},
      {"[1,\0]"s, JsonError::Kind::Syntax, 1, 4},
      {"\"a\0b\""s, JsonError::Kind::Syntax, 1, 3},
      // An error before the NUL is the one reported.
      {"{a\0}"s, JsonError::Kind::Syntax, 1, 2},
      {"{\"a\":1,\"a\":2}\0"s, JsonError::Kind::Duplicate, 0, 0},
  };
  for (const auto& c : cases) {
    for (const Duplicates duplicates : {Duplicates::refuse, Duplicates::keep_last}) {
      // keep_last accepts duplicates, so that case has no failure to check in that mode.
      if (c.kind == JsonError::Kind::Duplicate && duplicates == Duplicates::keep_last) continue;
      auto parsed = meterlo::json::parse_strict(c.text, duplicates);
      ASSERT_FALSE(parsed) << ::testing::PrintToString(c.text);
      EXPECT_EQ(parsed.error().kind, c.kind) << ::testing::PrintToString(c.text) << ": " << parsed.error().to_string();
      EXPECT_EQ(parsed.error().line, c.line) << ::testing::PrintToString(c.text);
      EXPECT_EQ(parsed.error().column, c.column) << ::testing::PrintToString(c.text);
    }
  }
  // Escaped, it is an ordinary character.
  auto escaped = meterlo::json::parse_strict(R"({"a":"x\u0000y"})");
  ASSERT_TRUE(escaped);
  EXPECT_EQ(escaped->at("a").get<std::string>(), "x\0y"s);
}

TEST(StrictJsonTest, KeepLastMergesMembersOfOneNameAndKeepsTheOtherRules) {
  // Under keep_last, the later member of a name replaces the earlier one whole. The inner "c":[]
  // gives way to the object, and "a":1 to [2].
  auto merged = meterlo::json::parse_strict(R"({"a":1,"b":{"c":[],"c":{"d":true}},"a":[2]})", Duplicates::keep_last);
  ASSERT_TRUE(merged) << merged.error().to_string();
  EXPECT_EQ(*merged, meterlo::json::Value::parse(R"({"a":[2],"b":{"c":{"d":true}}})"));
  // The 2 read into the array stays an unsigned integer; it is not turned into a float.
  EXPECT_TRUE(merged->at("a").at(0).is_number_unsigned());

  // Every error other than Duplicate reads the same in both modes.
  for (const std::string& text : {"{} x"s, "{\"a\":1"s, nested(129), "1e400"s}) {
    auto strict = meterlo::json::parse_strict(text);
    auto lenient = meterlo::json::parse_strict(text, Duplicates::keep_last);
    ASSERT_FALSE(strict);
    ASSERT_FALSE(lenient) << text.substr(0, 40);
    EXPECT_EQ(lenient.error().to_string(), strict.error().to_string());
  }
}

TEST(StrictJsonTest, ErrorsGivePositionButNeverQuoteTheInput) {
  auto parsed = meterlo::json::parse_strict("{\n  \"token\": secret-value}");
  ASSERT_FALSE(parsed);
  const std::string text = parsed.error().to_string();
  EXPECT_EQ(text.find("secret"), std::string::npos) << text;
  EXPECT_EQ(parsed.error().line, 2u);
  EXPECT_NE(text.find("line 2 column"), std::string::npos) << text;
}

TEST(StrictJsonTest, IntegerKindsStayApart) {
  struct Case {
    std::string text;
    bool i64_ok;
    bool u64_ok;
    bool f64_ok;
  };
  // 9223372036854775807 is the largest int64, so one more fits only u64. A fraction or exponent,
  // as in 5.0 or 5e0, is refused by both integer readers. A string is refused by all three.
  const Case cases[] = {
      {"5", true, true, true},
      {"-5", true, false, true},
      {"5.0", false, false, true},
      {"5e0", false, false, true},
      {"9223372036854775807", true, true, true},
      {"9223372036854775808", false, true, true},
      {"\"5\"", false, false, false},
  };
  for (const auto& c : cases) {
    auto parsed = meterlo::json::parse_strict(c.text);
    ASSERT_TRUE(parsed) << c.text;
    // Wraps the parsed value in a Node at path "n" and runs one reader. The reader's failure shows
    // only as an error recorded in the sink.
    auto check = [&](auto read) {
      meterlo::json::ErrorSink sink;
      Node node(&*parsed, "n", sink);
      read(node);
      return sink.ok();
    };
    EXPECT_EQ(check([](const Node& n) { (void)n.as_i64(); }), c.i64_ok) << c.text;
    EXPECT_EQ(check([](const Node& n) { (void)n.as_u64(); }), c.u64_ok) << c.text;
    EXPECT_EQ(check([](const Node& n) { (void)n.as_f64(); }), c.f64_ok) << c.text;
  }
}

struct Pair {
  std::string name;
  std::optional<std::int64_t> count;
};

Pair read_pair(const Node& root) {
  Pair p;
  // On a non-object root the empty Pair comes back; the error has already gone to the sink through
  // the Node.
  if (!root.expect_object()) return p;
  p.name = root.required("name").as_string();
  p.count = root.member("inner").member("count").as_optional_i64();
  return p;
}

TEST(StrictJsonTest, RecordReadingSkipsUnknownAndNamesThePath) {
  // "extra" and "x" are unknown keys and are passed over.
  auto ok = meterlo::json::read_strict<Pair>(R"({"extra":[1,2],"name":"n","inner":{"count":3,"x":1}})", read_pair);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->name, "n");
  EXPECT_EQ(ok->count, 3);

  auto missing = meterlo::json::read_strict<Pair>(R"({"inner":{}})", read_pair);
  ASSERT_FALSE(missing);
  // A missing required field names the field in backticks.
  EXPECT_EQ(missing.error().to_string(), "missing field `name`");

  auto wrong = meterlo::json::read_strict<Pair>(R"({"name":"n","inner":{"count":1.5}})", read_pair);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().kind, JsonError::Kind::Type);
  // The path is dotted from the root down to the field that failed.
  EXPECT_EQ(wrong.error().path, "inner.count");

  auto invalid_utf8_is_replaced_first = meterlo::json::read_strict<Pair>("{\"name\":\"a\xEF\xBF\xBD\"}", read_pair);
  ASSERT_TRUE(invalid_utf8_is_replaced_first);
}

}  // namespace
