/*
 * Pins the text form of chunk metadata. serialize_metadata writes compact JSON with keys in the
 * order version, chunks and then generation only when one is set. parse_metadata accepts an object
 * with any key order, whitespace or unknown keys, or a two-element array, and demands a generation
 * only for version 2. Each refusal is checked against its exact message, naming the field or array
 * index that failed.
 */
#include "metadata.h"

#include <gtest/gtest.h>

namespace haspel {
namespace {

TEST(MetadataTest, WritesCompactlyInKeyOrder) {
  EXPECT_EQ(serialize_metadata({1, 2}), R"({"version":1,"chunks":2})");
  // The largest 64-bit count is written in full, with no rounding or exponent.
  EXPECT_EQ(serialize_metadata({1, 18446744073709551615u}), R"({"version":1,"chunks":18446744073709551615})");
  // A third initializer sets the generation, which then follows chunks.
  EXPECT_EQ(serialize_metadata({2, 3, 7}), R"({"version":2,"chunks":3,"generation":7})");
}

TEST(MetadataTest, ReadsTheObjectAndArrayForms) {
  struct Case {
    std::string text;
    unsigned version;
    std::uint64_t chunks;
    std::optional<std::uint64_t> generation = std::nullopt;
  };
  // Cases leave generation unset unless they give it, so version 1 and 3 entries expect none even
  // when the text carries one, malformed or not.
  const Case cases[] = {
      {R"({"version":1,"chunks":2})", 1, 2},
      {R"( {"chunks":2, "version":1} )", 1, 2},
      {R"({"version":1,"note":"x","chunks":3})", 1, 3},
      {R"({"version":0,"chunks":0})", 0, 0},
      {R"({"version":255,"chunks":18446744073709551615})", 255, 18446744073709551615u},
      {"[1,2]", 1, 2},
      {"[2, 0]\n", 2, 0},
      {R"({"version":2,"chunks":3,"generation":7})", 2, 3, 7},
      {R"({"generation":18446744073709551615,"version":2,"chunks":0})", 2, 0, 18446744073709551615u},
      // Only version 2 has a generation.
      {R"({"version":1,"chunks":2,"generation":"x"})", 1, 2},
      {R"({"version":3,"chunks":2,"generation":4})", 3, 2},
  };
  for (const auto& c : cases) {
    auto parsed = parse_metadata(c.text);
    // On failure the parse error text is shown beside the input.
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().to_string();
    EXPECT_EQ(parsed->version, c.version) << c.text;
    EXPECT_EQ(parsed->chunks, c.chunks) << c.text;
    EXPECT_EQ(parsed->generation, c.generation) << c.text;
  }
}

TEST(MetadataTest, RefusesWhatIsNotMetadata) {
  // Version is read as u8, so 256 and -1 are out of range, and 1.0 is refused as a float even
  // though it is integral.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"version":256,"chunks":1})", "invalid value: integer out of range for u8 at `version`"},
      {R"({"version":-1,"chunks":1})", "invalid value: integer out of range for u8 at `version`"},
      {R"({"version":1.0,"chunks":1})", "invalid type: floating point number, expected u8 at `version`"},
      {R"({"version":"1","chunks":1})", "invalid type: string, expected u8 at `version`"},
      {R"({"version":1,"chunks":-1})", "invalid value: integer out of range for u64 at `chunks`"},
      {R"({"version":1,"chunks":1.5})", "invalid type: floating point number, expected u64 at `chunks`"},
      {R"({"chunks":1})", "missing field `version`"},
      {R"({"version":1})", "missing field `chunks`"},
      {R"({"version":1,"chunks":1,"chunks":2})", "duplicate field `chunks`"},
      {R"({"version":2,"chunks":1})", "missing field `generation`"},
      {R"({"version":2,"chunks":1,"generation":1.5})",
       "invalid type: floating point number, expected u64 at `generation`"},
      {"[1]", "invalid length 1, expected an array of 2 elements"},
      {"[1,2,3]", "invalid length 3, expected an array of 2 elements"},
      {"[256,2]", "invalid value: integer out of range for u8 at `[0]`"},
      {"null", "invalid type: null, expected struct Metadata"},
      {"", "EOF while parsing a value at line 1 column 1"},
  };
  for (const auto& [text, message] : cases) {
    auto parsed = parse_metadata(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error().to_string(), message) << text;
  }
  // A second JSON value after the metadata is refused; this case is checked by error kind rather
  // than text.
  auto trailing = parse_metadata(R"({"version":1,"chunks":2} {})");
  ASSERT_FALSE(trailing);
  EXPECT_EQ(trailing.error().kind, meterlo::json::JsonError::Kind::TrailingCharacters);
}

}  // namespace
}  // namespace haspel
