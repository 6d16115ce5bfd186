// What only the text reader does: document order, a name given twice,
// positions, malformed text and the nesting limit.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "settings/settings.h"

namespace meterlo::settings {
namespace {

constexpr std::string_view kRequired =
    R"("language":"en","widgetVisible":true,"widgetPosition":"bottom-right","widgetOpacity":0.9)";

std::string with_required(std::string_view members) {
  std::string doc = "{";
  doc += members;
  if (!members.empty()) doc += ',';
  doc += kRequired;
  doc += '}';
  return doc;
}

std::string text_error(std::string_view doc) {
  const auto r = Settings::deserialize(doc);
  return r ? std::string("<read>") : r.error();
}

TEST(SettingsTextReaderTest, NameGivenTwiceIsADuplicateWhereTheParsedValueKeepsTheLater) {
  const std::string doc = R"({"language":"en","widgetVisible":true,"widgetPosition":"x","widgetOpacity":1,)"
                          R"("language":"ko"})";
  EXPECT_EQ(text_error(doc), "duplicate field `language` at line 1 column 87");
  const auto from_value = Settings::from_value(nlohmann::json::parse(doc));
  ASSERT_TRUE(from_value) << from_value.error();
  EXPECT_EQ(from_value->language, "ko");
}

TEST(SettingsTextReaderTest, AnyFieldNamedTwiceInOneObject) {
  const struct {
    std::string doc;
    const char* message;
  } cases[] = {
      {R"({"widgetVisible":true,"widgetVisible":true})", "duplicate field `widgetVisible` at line 1 column 37"},
      {R"({"providerRefreshIntervals":{},"providerRefreshIntervals":{}})",
       "duplicate field `providerRefreshIntervals` at line 1 column 57"},
      // key first, then its alias: still named by the key
      {R"({"reverseUsageDisplay":true,"reverse":true})", "duplicate field `reverseUsageDisplay` at line 1 column 37"},
      {R"({"providerProfiles":[{"id":"a","nickname":"x","nickname":"y"}]})",
       "duplicate field `nickname` at line 1 column 56"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_error(c.doc), c.message) << c.doc;

  // Unknown names may repeat: they are skipped like any unknown member.
  const auto read = Settings::deserialize(with_required(R"("widgetProviderId":"a","widgetProviderId":5)"));
  EXPECT_TRUE(read) << read.error();
}

TEST(SettingsTextReaderTest, PositionIsWhereTheReaderStopped) {
  const struct {
    std::string doc;
    const char* message;
  } cases[] = {
      {"{}", "missing field `language` at line 1 column 2"},
      {"{\n  \"language\": 5\n}", "invalid type: integer `5`, expected a string at line 2 column 15"},
      {"{\"language\": \"en\", \"widgetVisible\": true, \"widgetPosition\": \"x\", \"widgetOpacity\": 1,\n"
       " \"providerProfiles\": [\n"
       "   {\"id\": \"a\"}\n"
       " ]}",
       "missing field `kind` at line 3 column 14"},
      {R"({"widgetUsageBarWidthPercent":100.0})",
       "invalid type: floating point `100.0`, expected u64 at line 1 column 35"},
      {R"({"widgetUsageBarWidthPercent":-5})", "invalid value: integer `-5`, expected u64 at line 1 column 32"},
      {R"({"widgetUsageBarWidthPercent":-9223372036854775808})",
       "invalid value: integer `-9223372036854775808`, expected u64 at line 1 column 50"},
      {R"({"widgetDisplayMode":"Taskbar"})",
       "unknown variant `Taskbar`, expected `floating` or `taskbar` at line 1 column 30"},
      // an enumeration cannot start with a number, boolean, null or array
      {R"({"widgetDisplayMode": 1})", "expected value at line 1 column 23"},
      {"{\"mainWindowColorMode\":\n\tnull}", "expected value at line 2 column 2"},
      {R"({"widgetDisplayMode":[]})", "expected value at line 1 column 22"},
      // containers are described without being entered
      {R"({"language":[1,2]})", "invalid type: sequence, expected a string at line 1 column 12"},
      {"[]", "invalid type: sequence, expected struct Settings at line 1 column 0"},
      {"\r\n\r\n  7 ", "invalid type: integer `7`, expected struct Settings at line 3 column 3"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_error(c.doc), c.message) << c.doc;
}

TEST(SettingsTextReaderTest, MalformedTextGetsAShortMessageWithPosition) {
  const std::string complete = with_required("");
  const struct {
    std::string doc;
    std::string message;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   \n  ", "EOF while parsing a value at line 2 column 2"},
      {R"({"language": })", "expected value at line 1 column 14"},
      {R"({"language")", "EOF while parsing an object at line 1 column 11"},
      {R"({"language":"en")", "EOF while parsing an object at line 1 column 16"},
      {R"({"language":"en)", "EOF while parsing a string at line 1 column 15"},
      {R"({"language":"en",})", "trailing comma at line 1 column 18"},
      {R"({"language":"en" "x":1})", "expected `,` or `}` at line 1 column 18"},
      {R"({"language" "en"})", "expected `:` at line 1 column 13"},
      {R"({language:"en"})", "key must be a string at line 1 column 2"},
      {R"({"language":tru})", "expected ident at line 1 column 16"},
      {R"({"language":"\q"})", "invalid escape at line 1 column 15"},
      {R"({"language":"\ud800"})", "invalid unicode code point at line 1 column 20"},
      {R"({"language":"\udc00x"})", "invalid unicode code point at line 1 column 19"},
      {"{\"language\":\"a\nb\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"{\"language\":\"a\xFF\"}", "invalid UTF-8 in string at line 1 column 16"},
      {R"({"widgetOpacity":-})", "invalid number at line 1 column 19"},
      {R"({"widgetOpacity":1.})", "invalid number at line 1 column 20"},
      {R"({"widgetOpacity":1e})", "invalid number at line 1 column 20"},
      {R"({"widgetOpacity":1e400})", "number out of range at line 1 column 22"},
      {R"({"widgetProviderIds":["a",]})", "trailing comma at line 1 column 27"},
      {R"({"widgetProviderIds":["a" "b"]})", "expected `,` or `]` at line 1 column 27"},
      {R"({"extra":[1,}],"language":"en"})", "expected value at line 1 column 13"},
      {complete + " x", "trailing characters at line 1 column " + std::to_string(complete.size() + 2)},
      {complete + "{}", "trailing characters at line 1 column " + std::to_string(complete.size() + 1)},
  };
  for (const auto& c : cases) EXPECT_EQ(text_error(c.doc), c.message) << c.doc;
}

TEST(SettingsTextReaderTest, MessagesNeverQuoteMalformedInput) {
  for (const char* doc : {R"({"language": sk-ant-secret})", R"({"language": "sk-ant-secret)",
                          R"({"x": [sk-ant-secret]})", R"({"language":"en"} sk-ant-secret)"}) {
    const std::string error = text_error(doc);
    EXPECT_EQ(error.find("secret"), std::string::npos) << error;
    EXPECT_NE(error.find(" at line 1 column "), std::string::npos) << error;
  }
}

TEST(SettingsTextReaderTest, NestingIsLimitedTo128Levels) {
  auto nested = [](int levels) {
    return with_required("\"extra\":" + std::string(static_cast<std::size_t>(levels), '[') +
                         std::string(static_cast<std::size_t>(levels), ']'));
  };
  // The record itself is the first level.
  const auto deepest = Settings::deserialize(nested(127));
  EXPECT_TRUE(deepest) << deepest.error();
  EXPECT_EQ(text_error(nested(128)), "recursion limit exceeded at line 1 column 137");
  EXPECT_EQ(text_error(nested(100000)), "recursion limit exceeded at line 1 column 137");
}

TEST(SettingsTextReaderTest, TokensAreDecoded) {
  const auto s = Settings::deserialize(
      "{ \"language\" :\t\"\\u00e9\\ud83d\\ude00\\/\\\\\\\"\\b\\f\\n\\r\\t\\u0000\" ,\r\n"
      "  \"widgetVisible\" : false , \"widgetPosition\" : \"\xED\x95\x9C\" ,\n"
      "  \"widgetOpacity\" : 5E-1 , \"mainWindowWidth\" : -0 , \"mainWindowHeight\" : 1e-400 ,\n"
      "  \"widgetUsageBarWidthPercent\" : -0 , \"providerRefreshIntervals\" : { \"a\" : 1 , \"a\" : 2 } ,\n"
      "  \"extra\" : { \"k\" : [ true , false , null , 1.5e3 , \"s\" , { } , [ ] ] } }\n");
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->language, std::string("\xC3\xA9\xF0\x9F\x98\x80/\\\"\b\f\n\r\t\0", 15));
  EXPECT_FALSE(s->widget_visible);
  EXPECT_EQ(s->widget_position, "\xED\x95\x9C");
  EXPECT_EQ(s->widget_opacity, 0.5);
  EXPECT_EQ(s->main_window_width, 0.0);
  EXPECT_EQ(s->main_window_height, 0.0);
  EXPECT_EQ(s->widget_usage_bar_width_percent, 0u);
  EXPECT_EQ(s->provider_refresh_intervals, (std::map<std::string, std::uint64_t>{{"a", 2}}));
}

TEST(SettingsTextReaderTest, ProviderProfileTextReader) {
  const auto profile = ProviderProfile::deserialize("{\"id\": \"z_ai-1\",\n \"kind\": \"z_ai\", \"nickname\": \"Z\"}");
  ASSERT_TRUE(profile) << profile.error();
  EXPECT_EQ(*profile, (ProviderProfile{"z_ai-1", tessun::ProviderKind::z_ai, "Z"}));
  EXPECT_EQ(ProviderProfile::deserialize("{\"id\": \"a\",\n \"kind\": 2}").error(),
            "expected value at line 2 column 10");
  EXPECT_EQ(ProviderProfile::deserialize(R"({"id":"a","id":"b","kind":"openai"})").error(),
            "duplicate field `id` at line 1 column 14");
  EXPECT_EQ(ProviderProfile::deserialize(R"({"id":"a","kind":"openai"} [)").error(),
            "trailing characters at line 1 column 28");
}

}  // namespace
}  // namespace meterlo::settings
