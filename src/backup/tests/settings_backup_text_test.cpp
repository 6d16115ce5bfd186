// The backup document read whole, and its settings read from their own text
// (document order, positions in the whole document), never quoting it.
#include <gtest/gtest.h>

#include <string>

#include "backup/settings_backup.h"

namespace meterlo::backup {
namespace {

using namespace std::string_literals;

std::span<const unsigned char> bytes_of(std::string_view text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

// A document with `settings` as its settings member, on a line of its own.
std::string document(std::string_view settings) {
  return R"({"formatVersion":1,"appVersion":"0.5.4","exportedAt":"2025-01-01T00:00:00Z",)"s +
         "\n  \"settings\": " + std::string(settings) + ",\n" + R"("credentials":[]})";
}

constexpr std::string_view kGood =
    R"({"language":"en","widgetVisible":true,"widgetPosition":"bottom-right","widgetOpacity":0.9})";

TEST(SettingsBackupText, SettingsAreReadFromTheirTextWithPositions) {
  struct Case {
    std::string name;
    std::string settings;
    std::string error;
  };
  const Case cases[] = {
      // Document order: the first bad member in the text, not in key order.
      {"first bad member in the text",
       R"({"widgetOpacity":"SECRET","language":5,"widgetVisible":true,"widgetPosition":"x"})",
       "Invalid backup document: invalid type, expected f64 at `settings` at line 2 column 39"},
      {"missing field at the end of the object", R"({"language":"en",
 "widgetVisible":true})",
       "Invalid backup document: missing field `widgetPosition` at `settings` at line 3 column 22"},
      {"alias and key together", R"({"language":"en","reverse":true,"reverseUsageDisplay":false})",
       "Invalid backup document: duplicate field `reverseUsageDisplay` at `settings` at line 2 column 67"},
      {"enumeration that is no text", R"({"mainWindowColorMode":7})",
       "Invalid backup document: invalid value at `settings` at line 2 column 38"},
      {"unknown variant", R"({"mainWindowColorMode":"SECRET"})",
       "Invalid backup document: unknown variant, expected one of `system`, `light`, `dark` at `settings` at line 2 "
       "column 45"},
      {"not an object", R"("SECRET")",
       "Invalid backup document: invalid type, expected struct Settings at `settings` at line 2 column 22"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_settings_backup(bytes_of(document(c.settings)));
    ASSERT_FALSE(parsed);
    const std::string text = describe_parse_error(parsed.error());
    EXPECT_EQ(text, c.error);
    EXPECT_EQ(text.find("SECRET"), std::string::npos);
  }

  // An escaped member name is the same member.
  std::string escaped = document(kGood);
  escaped.replace(escaped.find("\"settings\""), 10, R"("setting\u0073")");
  auto read = parse_settings_backup(bytes_of(escaped));
  ASSERT_TRUE(read) << describe_parse_error(read.error());
  EXPECT_EQ(read->settings.widget_position, "bottom-right");
}

TEST(SettingsBackupText, TheDocumentIsReadWhole) {
  for (const std::string& tail : {"\0"s, "\0{}"s, "\n\0garbage"s}) {
    auto parsed = parse_settings_backup(bytes_of(document(kGood) + tail));
    ASSERT_FALSE(parsed) << ::testing::PrintToString(tail);
    EXPECT_TRUE(
        describe_parse_error(parsed.error()).starts_with("Invalid backup document: trailing characters at line "))
        << describe_parse_error(parsed.error());
  }
  EXPECT_TRUE(parse_settings_backup(bytes_of(document(kGood) + "\n")));
}

}  // namespace
}  // namespace meterlo::backup
