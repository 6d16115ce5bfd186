/*
 * Tests three readers of a provider kind: one from a parsed JSON value, one for a command argument
 * value, and one from JSON text. Each accepts the kind's JSON name either as a string or as the
 * single key of a map whose value is null. Failures name what was found and what was expected. The
 * text reader also appends a 1-based line and column.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "settings/settings.h"

namespace meterlo::settings {
namespace {

using tessun::ProviderKind;

// Shared tail of every unknown-name message, listing the accepted names in order.
constexpr const char* kKindsExpected = "expected one of `openai`, `anthropic`, `google`, `z_ai`";

TEST(SettingsProviderKindTest, ReadsEachKindByItsJsonName) {
  // Looping over kAllProviderKinds means a newly added kind is checked without editing this test.
  for (ProviderKind kind : tessun::kAllProviderKinds) {
    const std::string name(tessun::json_name(kind));
    EXPECT_EQ(*provider_kind_from_value(nlohmann::json(name)), kind) << name;
    EXPECT_EQ(*parse_provider_kind_arg(nlohmann::json(name)), kind) << name;
    // Whitespace around the value, including a trailing newline, is accepted by the text reader.
    EXPECT_EQ(*provider_kind_deserialize(" \"" + name + "\"\n"), kind) << name;
    // The one-member map form names the variant as its key.
    EXPECT_EQ(*provider_kind_from_value(nlohmann::json::parse("{\"" + name + "\":null}")), kind) << name;
    EXPECT_EQ(*provider_kind_deserialize("{ \"" + name + "\" : null }"), kind) << name;
  }
}

// Names must match exactly, case included. Numbers, booleans, null and arrays fail by type. A map
// must have exactly one key, that key must be a known name, and its value must be null.
TEST(SettingsProviderKindTest, ParsedValueFailures) {
  const struct {
    const char* value;
    std::string message;
  } cases[] = {
      {R"("OpenAI")", std::string("unknown variant `OpenAI`, ") + kKindsExpected},
      {R"("z-ai")", std::string("unknown variant `z-ai`, ") + kKindsExpected},
      {R"("")", std::string("unknown variant ``, ") + kKindsExpected},
      {"1", "invalid type: integer `1`, expected string or map"},
      {"-1", "invalid type: integer `-1`, expected string or map"},
      {"2.5", "invalid type: floating point `2.5`, expected string or map"},
      {"true", "invalid type: boolean `true`, expected string or map"},
      {"null", "invalid type: null, expected string or map"},
      {R"(["openai"])", "invalid type: sequence, expected string or map"},
      {"{}", "invalid value: map, expected map with a single key"},
      {R"({"openai":null,"google":null})", "invalid value: map, expected map with a single key"},
      {R"({"Google":null})", std::string("unknown variant `Google`, ") + kKindsExpected},
      {R"({"google":1})", "invalid type: integer `1`, expected unit"},
  };
  for (const auto& c : cases) {
    const nlohmann::json value = nlohmann::json::parse(c.value);
    const auto read = provider_kind_from_value(value);
    ASSERT_FALSE(read) << c.value;
    EXPECT_EQ(read.error(), c.message);
    // The command argument is read by the same rule, message unchanged.
    EXPECT_EQ(parse_provider_kind_arg(value).error(), c.message);
  }
}

// Positions point at the last character read when the error appeared. In "OpenAI" quoted, column 8
// is the closing quote, and in the two-key map, column 15 is the comma before the second key.
// Unlike the value readers, "1" and "[]" fail as "expected value" at column 1, empty text reports
// column 0, and anything after a valid value is refused.
TEST(SettingsProviderKindTest, TextFailures) {
  const struct {
    const char* text;
    std::string message;
  } cases[] = {
      {R"("OpenAI")", std::string("unknown variant `OpenAI`, ") + kKindsExpected + " at line 1 column 8"},
      {"1", "expected value at line 1 column 1"},
      {"\n null", "expected value at line 2 column 2"},
      {"[]", "expected value at line 1 column 1"},
      {"{}", "invalid value: map, expected map with a single key at line 1 column 2"},
      {R"({"google":null,"openai":null})", "invalid value: map, expected map with a single key at line 1 column 15"},
      {R"({"google":true})", "invalid type: boolean `true`, expected unit at line 1 column 14"},
      {R"("google" 1)", "trailing characters at line 1 column 10"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) {
    const auto read = provider_kind_deserialize(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error(), c.message);
  }
}

}  // namespace
}  // namespace meterlo::settings
