/*
 * Checks exact_json_equal and the two text writers on values read by parse_strict, plus a few
 * values built directly, so that both integer sign kinds and fractional numbers take part.
 */
#include "integration/json_value.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "meterlo/strict_json.h"

namespace {

using meterlo::integration::compact_json_text;
using meterlo::integration::exact_json_equal;
using meterlo::integration::JsonValue;
using meterlo::integration::pretty_json_text;

// A parse failure is recorded and a null value is returned, so one bad case does not stop the
// table.
JsonValue parse(const std::string& text) {
  auto parsed = meterlo::json::parse_strict(text);
  if (!parsed) {
    ADD_FAILURE() << text << ": " << parsed.error().to_string();
    return JsonValue();
  }
  return std::move(parsed).value();
}

TEST(ExactJsonEqualTest, FollowsTypeKeySetAndNumberKindRules) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  // Key order and spacing must not matter, but number forms must. 1e2 is read as fractional, so it
  // differs from 100 yet equals 100.0. -1 differs from the largest unsigned 64-bit value, which
  // shares its bits.
  const Case cases[] = {
      {R"({"a":1,"b":"x"})", R"({ "b" : "x",
                                "a" : 1 })",
       true},
      {R"({"a":1})", R"({"a":1,"b":null})", false},
      {R"({"a":1})", R"({"b":1})", false},
      {R"({})", R"({})", true},
      {"0", "0.0", false},
      {"0.0", "0", false},
      {"1", "1", true},
      {"-1", "-1", true},
      {"-1", "18446744073709551615", false},
      {"1.5", "1.50", true},
      {"100", "1e2", false},
      {"100.0", "1e2", true},
      {"1700000000000", "1700000000000.0", false},
      {R"("a")", R"("a")", true},
      {R"("a")", R"("A")", false},
      {R"("\u00e9")", "\"\xC3\xA9\"", true},
      {"[1,2]", "[1,2]", true},
      {"[1,2]", "[2,1]", false},
      {"[1]", "[1,1]", false},
      {"[]", "{}", false},
      {"null", "null", true},
      {"null", "{}", false},
      {"true", "true", true},
      {"true", "1", false},
      {R"("1")", "1", false},
      {R"({"x":[{"y":0}]})", R"({"x":[{"y":0}]})", true},
      {R"({"x":[{"y":0}]})", R"({"x":[{"y":0.0}]})", false},
  };
  // Each pair is checked both ways, so the relation must be symmetric.
  for (const auto& c : cases) {
    const JsonValue a = parse(c.a);
    const JsonValue b = parse(c.b);
    EXPECT_EQ(exact_json_equal(a, b), c.equal) << c.a << " vs " << c.b;
    EXPECT_EQ(exact_json_equal(b, a), c.equal) << c.b << " vs " << c.a;
  }
}

TEST(ExactJsonEqualTest, SignedAndUnsignedIntegersOfOneValueAreEqual) {
  // Built values hold signed integers; parsed non-negative ones are unsigned.
  JsonValue built = JsonValue::object();
  built["expires"] = std::int64_t{1700000000000};
  EXPECT_TRUE(exact_json_equal(built, parse(R"({"expires":1700000000000})")));
  EXPECT_FALSE(exact_json_equal(built, parse(R"({"expires":1700000000001})")));
  EXPECT_TRUE(exact_json_equal(JsonValue(std::int64_t{0}), JsonValue(std::uint64_t{0})));
  EXPECT_FALSE(exact_json_equal(JsonValue(std::int64_t{0}), JsonValue(0.0)));
}

TEST(JsonTextTest, PrettyTextIsIndentedSortedAndHasNoFinalNewline) {
  const JsonValue value = parse(
      R"({"z":{"b":[1,{"d":null,"c":true}],"a":{}},"empty":[],"n":-12,"f":[1.0,2.5,1e21,1e-7],"s":"é \"q\" \u0001"})");
  const std::string expected =
      "{\n"
      "  \"empty\": [],\n"
      "  \"f\": [\n"
      "    1.0,\n"
      "    2.5,\n"
      "    1e21,\n"
      "    1e-7\n"
      "  ],\n"
      "  \"n\": -12,\n"
      "  \"s\": \"\xC3\xA9 \\\"q\\\" \\u0001\",\n"
      "  \"z\": {\n"
      "    \"a\": {},\n"
      "    \"b\": [\n"
      "      1,\n"
      "      {\n"
      "        \"c\": true,\n"
      "        \"d\": null\n"
      "      }\n"
      "    ]\n"
      "  }\n"
      "}";
  EXPECT_EQ(pretty_json_text(value), expected);
  EXPECT_EQ(
      compact_json_text(value),
      R"({"empty":[],"f":[1.0,2.5,1e21,1e-7],"n":-12,"s":"é \"q\" \u0001","z":{"a":{},"b":[1,{"c":true,"d":null}]}})");
  // An empty object and a bare scalar each come out on one line.
  EXPECT_EQ(pretty_json_text(JsonValue::object()), "{}");
  EXPECT_EQ(pretty_json_text(parse("\"x\"")), "\"x\"");
}

TEST(JsonTextTest, KeysSortByBytes) {
  // Upper case before lower case, and multi-byte characters after ASCII.
  const JsonValue value = parse("{\"\xC3\xA9\":1,\"b\":2,\"B\":3,\"a\":4}");
  EXPECT_EQ(compact_json_text(value), "{\"B\":3,\"a\":4,\"b\":2,\"\xC3\xA9\":1}");
}

}  // namespace
