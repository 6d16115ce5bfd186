// Rules shared by both readers: every table runs through Settings::from_value
// (on nlohmann's parse of the document) and Settings::deserialize (on the
// text), which must agree apart from the position suffix.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "settings/settings.h"

namespace meterlo::settings {
namespace {

using tessun::ProviderKind;

// `members` completed by valid values of the required members it lacks.
std::string with_required(std::string_view members) {
  const std::pair<std::string_view, std::string_view> required[] = {
      {"\"language\"", "\"en\""},
      {"\"widgetVisible\"", "true"},
      {"\"widgetPosition\"", "\"bottom-right\""},
      {"\"widgetOpacity\"", "0.9"},
  };
  std::string doc = "{";
  doc += members;
  for (const auto& [key, value] : required) {
    // The quoted key is searched anywhere in members, so a required member given with a wrong
    // value, such as "widgetPosition":5, is not added a second time. The test then sees the value
    // error rather than a duplicate. find is case-sensitive, so "Language" does not count as
    // "language".
    if (members.find(key) != std::string_view::npos) continue;
    // A comma is added only when something already follows the brace: with_required("") gives
    // {"language":"en",...} with no leading comma. For the same reason, members must not end in a
    // comma.
    if (doc.size() > 1) doc += ',';
    doc += key;
    doc += ':';
    doc += value;
  }
  doc += '}';
  return doc;
}

// Reads `doc` both ways; both must succeed with the same record.
Settings read_both(const std::string& doc) {
  // The parsed-value reader gets nlohmann's tree and the text reader gets the raw string. Both
  // must succeed before their records can be compared.
  const auto from_value = Settings::from_value(nlohmann::json::parse(doc));
  const auto from_text = Settings::deserialize(doc);
  EXPECT_TRUE(from_value) << doc << ": " << from_value.error();
  EXPECT_TRUE(from_text) << doc << ": " << from_text.error();
  // A default record lets the calling test carry on after a failure that the two checks above have
  // already recorded.
  if (!from_value || !from_text) return Settings{};
  EXPECT_EQ(*from_value, *from_text) << doc;
  return *from_value;
}

// Returns the parsed-value reader's error, or the marker "<read>" when it succeeds, so a mismatch
// prints a readable value.
std::string value_error(const std::string& doc) {
  const auto r = Settings::from_value(nlohmann::json::parse(doc));
  return r ? std::string("<read>") : r.error();
}

// Works like value_error but for the text reader, whose messages end with a position.
std::string text_error(const std::string& doc) {
  const auto r = Settings::deserialize(doc);
  return r ? std::string("<read>") : r.error();
}

// Both readers fail with `message`; the text reader adds its position.
void expect_both_fail(const std::string& doc, const std::string& message) {
  // The parsed-value reader has no positions, so its message must match exactly.
  EXPECT_EQ(value_error(doc), message) << doc;
  const std::string text = text_error(doc);
  EXPECT_EQ(text.substr(0, message.size()), message) << doc;
  // std::min keeps substr from throwing when the text error is shorter than the message; the empty
  // rest then fails the pattern.
  EXPECT_TRUE(
      std::regex_match(text.substr(std::min(message.size(), text.size())), std::regex(" at line [0-9]+ column [0-9]+")))
      << doc << ": " << text;
}

TEST(SettingsReaderTest, FourRequiredMembersGiveTheDefaultRecord) {
  const Settings s =
      read_both(R"({"language":"ja","widgetVisible":false,"widgetPosition":"top-center","widgetOpacity":0.5})");
  // The expected record starts from Settings{} and sets only the four members that were read, so
  // every other member must keep its default.
  Settings expected{};
  expected.language = "ja";
  expected.widget_visible = false;
  expected.widget_position = "top-center";
  expected.widget_opacity = 0.5;
  EXPECT_EQ(s, expected);
  EXPECT_TRUE(s.provider_refresh_intervals.empty());
  EXPECT_EQ(s.widget_display_mode, WidgetDisplayMode::floating);
  EXPECT_EQ(s.widget_monitor_id, std::nullopt);
  EXPECT_EQ(s.main_window_width, std::nullopt);
  EXPECT_EQ(s.widget_usage_bar_width_percent, 100u);
  EXPECT_EQ(s.main_window_color_mode, ColorMode::system);
  EXPECT_TRUE(s.main_window_timeline_visible);
  EXPECT_FALSE(s.reverse_usage_display);
}

TEST(SettingsReaderTest, MissingRequiredMembersInKeyOrder) {
  const struct {
    const char* doc;
    const char* missing;
  } cases[] = {
      {R"({})", "language"},
      {R"({"language":"en"})", "widgetVisible"},
      {R"({"language":"en","widgetPosition":"top-left"})", "widgetVisible"},
      {R"({"language":"en","widgetVisible":true})", "widgetPosition"},
      {R"({"language":"en","widgetVisible":true,"widgetPosition":"top-left"})", "widgetOpacity"},
      {R"({"widgetOpacity":1,"widgetPosition":"x","widgetVisible":true})", "language"},
  };
  // Absent members are reported in the fixed order language, widgetVisible, widgetPosition,
  // widgetOpacity, whatever order the document uses. The last case lists three members backwards
  // and still names language.
  for (const auto& c : cases) expect_both_fail(c.doc, std::string("missing field `") + c.missing + "`");
}

TEST(SettingsReaderTest, BadValueIsReportedBeforeMissingRequiredMember) {
  // A present member with a value of the wrong kind is reported ahead of the required members
  // still missing. Here that is a double given as text, and an unsigned given as a negative
  // integer.
  expect_both_fail(R"({"widgetOpacity":"0.9"})", R"(invalid type: string "0.9", expected f64)");
  expect_both_fail(R"({"language":"en","widgetUsageBarWidthPercent":-1})", "invalid value: integer `-1`, expected u64");
}

TEST(SettingsReaderTest, RecordThatIsNotAnObject) {
  const struct {
    const char* doc;
    const char* found;
  } cases[] = {
      {"5", "integer `5`"},        {"-2", "integer `-2`"},     {"1.5", "floating point `1.5`"},
      {R"("x")", R"(string "x")"}, {"true", "boolean `true`"}, {"null", "null"},
      {"[]", "sequence"},
  };
  for (const auto& c : cases) {
    // A record that is not an object is refused by its type, with what was found named; an array
    // is called a sequence.
    expect_both_fail(c.doc, std::string("invalid type: ") + c.found + ", expected struct Settings");
    const auto profile = ProviderProfile::from_value(nlohmann::json::parse(c.doc));
    ASSERT_FALSE(profile);
    EXPECT_EQ(profile.error(), std::string("invalid type: ") + c.found + ", expected struct ProviderProfile");
    const auto profile_text = ProviderProfile::deserialize(c.doc);
    ASSERT_FALSE(profile_text);
    // rfind at position 0 only tests whether the error starts with the message, leaving the
    // position suffix free.
    EXPECT_EQ(
        profile_text.error().rfind(std::string("invalid type: ") + c.found + ", expected struct ProviderProfile", 0),
        0u)
        << profile_text.error();
  }
}

// An exponent makes a number floating point even when its value is whole, so 1e2 is refused just
// like 100.0. 18446744073709551616 is one above the largest u64, so it is parsed as a double and
// shown as 1.8446744073709552e19. Map values follow the u64 rules, an optional reports errors
// against its inner type, and a found string is quoted with its controls escaped.
TEST(SettingsReaderTest, ValuesOfTheWrongKindAreRefused) {
  const struct {
    const char* member;
    const char* message;
  } cases[] = {
      // unsigned
      {R"("widgetUsageBarWidthPercent":100.0)", "invalid type: floating point `100.0`, expected u64"},
      {R"("widgetUsageBarWidthPercent":1e2)", "invalid type: floating point `100.0`, expected u64"},
      {R"("widgetUsageBarWidthPercent":-5)", "invalid value: integer `-5`, expected u64"},
      {R"("widgetUsageBarWidthPercent":"100")", R"(invalid type: string "100", expected u64)"},
      {R"("widgetUsageBarWidthPercent":null)", "invalid type: null, expected u64"},
      {R"("widgetUsageBarWidthPercent":18446744073709551616)",
       "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      // interval map
      {R"("providerRefreshIntervals":[])", "invalid type: sequence, expected a map"},
      {R"("providerRefreshIntervals":null)", "invalid type: null, expected a map"},
      {R"("providerRefreshIntervals":{"a":60,"b":-1})", "invalid value: integer `-1`, expected u64"},
      {R"("providerRefreshIntervals":{"a":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {R"("providerRefreshIntervals":{"a":"60"})", R"(invalid type: string "60", expected u64)"},
      // boolean
      {R"("startInTray":null)", "invalid type: null, expected a boolean"},
      {R"("startInTray":"true")", R"(invalid type: string "true", expected a boolean)"},
      {R"("use24HourTime":1)", "invalid type: integer `1`, expected a boolean"},
      {R"("autoStartOnBoot":{})", "invalid type: map, expected a boolean"},
      // text, also inside an optional
      {R"("widgetPosition":5)", "invalid type: integer `5`, expected a string"},
      {R"("widgetMonitorId":5)", "invalid type: integer `5`, expected a string"},
      {R"("widgetMonitorId":false)", "invalid type: boolean `false`, expected a string"},
      // double, also inside an optional
      {R"("mainWindowWidth":"800")", R"(invalid type: string "800", expected f64)"},
      {R"("mainWindowHeight":[600])", "invalid type: sequence, expected f64"},
      {R"("widgetOpacity":true)", "invalid type: boolean `true`, expected f64"},
      // lists
      {R"("widgetProviderIds":null)", "invalid type: null, expected a sequence"},
      {R"("widgetProviderIds":{})", "invalid type: map, expected a sequence"},
      {R"("widgetProviderIds":"a")", R"(invalid type: string "a", expected a sequence)"},
      {R"("widgetProviderIds":["a",1])", "invalid type: integer `1`, expected a string"},
      {R"("providerProfiles":null)", "invalid type: null, expected a sequence"},
      {R"("providerProfiles":[5])", "invalid type: integer `5`, expected struct ProviderProfile"},
      {R"("providerProfiles":[{"id":"a"}])", "missing field `kind`"},
      {R"("providerProfiles":[{"kind":"google"}])", "missing field `id`"},
      {R"("providerProfiles":[{"id":"a","kind":"google","nickname":3}])",
       "invalid type: integer `3`, expected a string"},
      {R"("providerProfiles":[{"id":"a","kind":"Google"}])",
       "unknown variant `Google`, expected one of `openai`, `anthropic`, `google`, `z_ai`"},
      // enumerations
      {R"("widgetDisplayMode":"Taskbar")", "unknown variant `Taskbar`, expected `floating` or `taskbar`"},
      {R"("widgetDisplayMode":"")", "unknown variant ``, expected `floating` or `taskbar`"},
      {R"("mainWindowColorMode":"Dark")", "unknown variant `Dark`, expected one of `system`, `light`, `dark`"},
      // the found part escapes like the writers do
      {R"("startInTray":"a\"b\\c\n\u0001/é")", R"(invalid type: string "a\"b\\c\n\u0001/é", expected a boolean)"},
  };
  // with_required wraps each member, so the member under test is the only fault in its document.
  for (const auto& c : cases) expect_both_fail(with_required(c.member), c.message);
}

// Enumerations given as a number, boolean, null or array: the parsed-value
// reader names what it found; the text reader cannot start an enumeration
// value there at all.
TEST(SettingsReaderTest, EnumerationOfTheWrongKind) {
  const struct {
    const char* member;
    const char* found;
  } cases[] = {
      {R"("mainWindowColorMode":1)", "integer `1`"},          {R"("mainWindowColorMode":null)", "null"},
      {R"("widgetDisplayMode":true)", "boolean `true`"},      {R"("widgetDisplayMode":["taskbar"])", "sequence"},
      {R"("widgetDisplayMode":0.5)", "floating point `0.5`"},
  };
  for (const auto& c : cases) {
    const std::string doc = with_required(c.member);
    // For an enumeration, the parsed-value reader accepts only a string or a map and names any
    // other kind it finds.
    EXPECT_EQ(value_error(doc), std::string("invalid type: ") + c.found + ", expected string or map");
    // The text reader fails at the start of the value. Its column depends on the member's length,
    // so only the prefix is checked.
    EXPECT_EQ(text_error(doc).rfind("expected value at line 1 column ", 0), 0u) << text_error(doc);
  }
}

// The reader sets no ranges: 0 and 5000 for the bar width are kept, as are the largest u64 and a
// negative height, and range limits are left to the store's validation. Widget provider ids keep
// their order and duplicates, and interval keys come back sorted.
TEST(SettingsReaderTest, AcceptedValues) {
  // base holds only the four required members, with with_required's values.
  const Settings base = read_both(with_required(""));
  const struct {
    const char* member;
    void (*expect)(const Settings&);
  } cases[] = {
      {R"("widgetUsageBarWidthPercent":100)",
       [](const Settings& s) { EXPECT_EQ(s.widget_usage_bar_width_percent, 100u); }},
      {R"("widgetUsageBarWidthPercent":5000)",
       [](const Settings& s) { EXPECT_EQ(s.widget_usage_bar_width_percent, 5000u); }},
      {R"("widgetUsageBarWidthPercent":0)", [](const Settings& s) { EXPECT_EQ(s.widget_usage_bar_width_percent, 0u); }},
      {R"("widgetUsageBarWidthPercent":18446744073709551615)",
       [](const Settings& s) { EXPECT_EQ(s.widget_usage_bar_width_percent, 18446744073709551615u); }},
      {R"("mainWindowWidth":800)", [](const Settings& s) { EXPECT_EQ(s.main_window_width, 800.0); }},
      {R"("mainWindowHeight":-1.25e2)", [](const Settings& s) { EXPECT_EQ(s.main_window_height, -125.0); }},
      {R"("mainWindowWidth":null)", [](const Settings& s) { EXPECT_EQ(s.main_window_width, std::nullopt); }},
      {R"("widgetMonitorId":null)", [](const Settings& s) { EXPECT_EQ(s.widget_monitor_id, std::nullopt); }},
      {R"("widgetMonitorId":"")", [](const Settings& s) { EXPECT_EQ(s.widget_monitor_id, ""); }},
      {R"("widgetMonitorId":"geometry:0:0:1920:1080:1.000")",
       [](const Settings& s) { EXPECT_EQ(s.widget_monitor_id, "geometry:0:0:1920:1080:1.000"); }},
      {R"("widgetDisplayMode":"taskbar")",
       [](const Settings& s) { EXPECT_EQ(s.widget_display_mode, WidgetDisplayMode::taskbar); }},
      {R"("mainWindowColorMode":"light")",
       [](const Settings& s) { EXPECT_EQ(s.main_window_color_mode, ColorMode::light); }},
      {R"("mainWindowColorMode":"dark")",
       [](const Settings& s) { EXPECT_EQ(s.main_window_color_mode, ColorMode::dark); }},
      {R"("widgetProviderIds":["b","a","b"])",
       [](const Settings& s) {
         EXPECT_EQ(s.widget_provider_ids, (std::vector<std::string>{"b", "a", "b"}));
       }},
      {R"("providerRefreshIntervals":{"z_ai-2":300,"anthropic-1":0})",
       [](const Settings& s) {
         EXPECT_EQ(s.provider_refresh_intervals,
                   (std::map<std::string, std::uint64_t>{{"anthropic-1", 0}, {"z_ai-2", 300}}));
       }},
      {R"("mainWindowTimelineVisible":false,"use24HourTime":true,"anthropicHideOrgSelector":true,
          "openaiHideSparkUsage":true,"googleHideClaudeGptUsage":true,"anthropicHideModelWindows":true,
          "autoStartOnBoot":true,"startInTray":true)",
       [](const Settings& s) {
         EXPECT_FALSE(s.main_window_timeline_visible);
         EXPECT_TRUE(s.use_24_hour_time && s.anthropic_hide_org_selector && s.openai_hide_spark_usage &&
                     s.google_hide_claude_gpt_usage && s.anthropic_hide_model_windows && s.auto_start_on_boot &&
                     s.start_in_tray);
       }},
  };
  for (const auto& c : cases) {
    // The trace labels any failure raised inside the case's lambda with the member text.
    SCOPED_TRACE(c.member);
    c.expect(read_both(with_required(c.member)));
  }
  // Text is taken as it is: no trimming, empty allowed.
  const Settings blank = read_both(R"({"language":"","widgetVisible":true,"widgetPosition":" x ","widgetOpacity":1})");
  EXPECT_EQ(blank.language, "");
  EXPECT_EQ(blank.widget_position, " x ");
  EXPECT_EQ(blank.widget_opacity, 1.0);
  // An opacity read from the integer 1 is written back as 1.0, because the field is a double.
  EXPECT_NE(serialize(blank).find(R"("widgetOpacity":1.0,)"), std::string::npos);
  // 0.9 is the opacity with_required supplies.
  EXPECT_EQ(base.widget_opacity, 0.9);
}

TEST(SettingsReaderTest, ReadAliasesFillTheirFieldAndAreNeverWritten) {
  // Each alias fills the field of its primary name: providerId inside a registered provider fills
  // kind.
  const Settings s =
      read_both(with_required(R"("reverse":true,"registeredProviders":[{"id":"google-1","providerId":"google"}],)"
                              R"("widgetTaskbarUsageBarWidthPercent":70)"));
  EXPECT_TRUE(s.reverse_usage_display);
  EXPECT_EQ(s.widget_usage_bar_width_percent, 70u);
  ASSERT_EQ(s.provider_profiles.size(), 1u);
  // A missing nickname reads as nullopt.
  EXPECT_EQ(s.provider_profiles[0], (ProviderProfile{"google-1", ProviderKind::google, std::nullopt}));

  // The writer uses only primary names and writes a nullopt nickname as null.
  const std::string written = serialize(s);
  EXPECT_NE(written.find(R"("reverseUsageDisplay":true)"), std::string::npos);
  EXPECT_NE(written.find(R"("widgetUsageBarWidthPercent":70)"), std::string::npos);
  EXPECT_NE(written.find(R"("providerProfiles":[{"id":"google-1","kind":"google","nickname":null}])"),
            std::string::npos);
  // "reverse" is searched with its quotes because the primary name reverseUsageDisplay also
  // contains reverse.
  for (const char* alias : {"\"reverse\"", "registeredProviders", "widgetTaskbar", "providerId"}) {
    EXPECT_EQ(written.find(alias), std::string::npos) << alias;
  }
}

// A key and its alias count as one field, reported under the primary name whichever of the two
// comes first.
TEST(SettingsReaderTest, KeyTogetherWithItsAliasIsADuplicate) {
  const struct {
    const char* members;
    const char* field;
  } cases[] = {
      {R"("reverse":true,"reverseUsageDisplay":false)", "reverseUsageDisplay"},
      {R"("providerProfiles":[],"registeredProviders":[])", "providerProfiles"},
      {R"("widgetTaskbarUsageBarWidthPercent":60,"widgetUsageBarWidthPercent":80)", "widgetUsageBarWidthPercent"},
      // The duplicate is found before the second value is looked at.
      {R"("providerProfiles":[],"registeredProviders":5)", "providerProfiles"},
      {R"("providerProfiles":[{"id":"a","kind":"openai","providerId":"openai"}])", "kind"},
  };
  // The last case shows the same rule inside a provider profile, with providerId next to kind.
  for (const auto& c : cases)
    expect_both_fail(with_required(c.members), std::string("duplicate field `") + c.field + "`");
}

TEST(SettingsReaderTest, UnknownMembersAreSkippedWhateverTheyHoldAndGoneAfterWriting) {
  const Settings s = read_both(with_required(
      R"("widgetProviderId":5,"widgetMonitorNumber":"two","Language":7,"reverseusagedisplay":"x",)"
      R"("extra":{"deep":[[{"a":null}],true,-1.5e300]},"providerProfiles":[{"id":"a","kind":"z_ai","note":[]}])"));
  // The expected record is Settings{} with language "en", so the test also holds that
  // with_required's other three values equal Settings{}'s defaults. The skipped "Language":7 did
  // not satisfy with_required's case-sensitive check.
  Settings expected{};
  expected.language = "en";
  expected.provider_profiles = {{"a", ProviderKind::z_ai, std::nullopt}};
  EXPECT_EQ(s, expected);
  const std::string written = serialize_pretty(s);
  // "widgetProviderId\"" keeps its closing quote so that it does not match the written
  // widgetProviderIds member.
  for (const char* gone :
       {"widgetProviderId\"", "widgetMonitorNumber", "Language", "reverseusagedisplay", "extra", "note"}) {
    EXPECT_EQ(written.find(gone), std::string::npos) << gone;
  }
}

TEST(SettingsReaderTest, MonitorIdNullAndAbsentAreBothNoneAndWrittenAsNull) {
  // with_required("") leaves widgetMonitorId out altogether.
  for (const std::string& doc : {with_required(R"("widgetMonitorId":null)"), with_required("")}) {
    const Settings s = read_both(doc);
    EXPECT_EQ(s.widget_monitor_id, std::nullopt);
    EXPECT_NE(serialize(s).find(R"("widgetMonitorId":null)"), std::string::npos);
  }
}

TEST(SettingsReaderTest, IntervalMapIsOrderedAndKeepsTheLaterOfTwoEqualKeys) {
  // The key z_ai-2 appears twice, and its later value 900 replaces 120.
  const std::string doc = with_required(R"("providerRefreshIntervals":{"z_ai-2":120,"anthropic-1":60,"z_ai-2":900})");
  const Settings s = read_both(doc);
  EXPECT_EQ(s.provider_refresh_intervals, (std::map<std::string, std::uint64_t>{{"anthropic-1", 60}, {"z_ai-2", 900}}));
  // The interval map is written first and sorted, so the first 60 characters end exactly at the
  // comma after the map.
  EXPECT_EQ(serialize(s).substr(0, 60), R"({"providerRefreshIntervals":{"anthropic-1":60,"z_ai-2":900},)");
}

TEST(SettingsReaderTest, ProviderProfileRecord) {
  const struct {
    const char* doc;
    ProviderProfile expected;
  } ok_cases[] = {
      {R"({"id":"google-1","providerId":"google"})", {"google-1", ProviderKind::google, std::nullopt}},
      {R"({"kind":"anthropic","id":"a","nickname":"Work"})", {"a", ProviderKind::anthropic, "Work"}},
      {R"({"id":"","kind":"z_ai","nickname":null,"other":1})", {"", ProviderKind::z_ai, std::nullopt}},
      {R"({"id":"o","kind":"openai"})", {"o", ProviderKind::openai, std::nullopt}},
  };
  for (const auto& c : ok_cases) {
    const auto from_value = ProviderProfile::from_value(nlohmann::json::parse(c.doc));
    const auto from_text = ProviderProfile::deserialize(c.doc);
    ASSERT_TRUE(from_value) << from_value.error();
    ASSERT_TRUE(from_text) << from_text.error();
    EXPECT_EQ(*from_value, c.expected);
    EXPECT_EQ(*from_text, c.expected);
  }
  // Reading the alias and writing the profile again gives the primary kind and an explicit null
  // nickname.
  const auto google = ProviderProfile::from_value(nlohmann::json::parse(R"({"id":"google-1","providerId":"google"})"));
  EXPECT_EQ(serialize(*google), R"({"id":"google-1","kind":"google","nickname":null})");

  // An empty object and one holding only a nickname both report id, so id is checked before kind.
  const struct {
    const char* doc;
    const char* message;
  } bad_cases[] = {
      {R"({})", "missing field `id`"},
      {R"({"nickname":"x"})", "missing field `id`"},
      {R"({"id":"a"})", "missing field `kind`"},
      {R"({"id":5,"kind":"openai"})", "invalid type: integer `5`, expected a string"},
      {R"({"id":"a","kind":"OPENAI"})",
       "unknown variant `OPENAI`, expected one of `openai`, `anthropic`, `google`, `z_ai`"},
      {R"({"id":"a","kind":"openai","providerId":"google"})", "duplicate field `kind`"},
  };
  for (const auto& c : bad_cases) {
    const auto from_value = ProviderProfile::from_value(nlohmann::json::parse(c.doc));
    ASSERT_FALSE(from_value) << c.doc;
    EXPECT_EQ(from_value.error(), c.message);
    const auto from_text = ProviderProfile::deserialize(c.doc);
    ASSERT_FALSE(from_text) << c.doc;
    EXPECT_EQ(from_text.error().rfind(std::string(c.message) + " at line 1 column ", 0), 0u) << from_text.error();
  }
}

// The parsed value is sorted, so its first failing member is the first in
// byte order; the text reader fails on the first in the document.
TEST(SettingsReaderTest, ParsedValueVisitsMembersInByteOrder) {
  // In byte order autoStartOnBoot comes before startInTray, so the parsed-value reader reports
  // "y". The text reader follows the document and reports "x".
  const std::string doc = with_required(R"("startInTray":"x","autoStartOnBoot":"y")");
  EXPECT_EQ(value_error(doc), R"(invalid type: string "y", expected a boolean)");
  EXPECT_EQ(text_error(doc).rfind(R"(invalid type: string "x", expected a boolean at line 1 column )", 0), 0u);
}

TEST(SettingsReaderTest, ParsedValueBuiltInCodeWithSignedIntegers) {
  nlohmann::json value = nlohmann::json::parse(with_required(""));
  // nlohmann stores an assigned C++ int as a signed integer, while parsing a non-negative number
  // stores it unsigned; the reader must accept both forms.
  value["widgetUsageBarWidthPercent"] = 80;  // an int: stored signed
  value["providerRefreshIntervals"] = {{"a", 0}};
  // An integer opacity is read as the double 1.0.
  value["widgetOpacity"] = 1;
  const auto s = Settings::from_value(value);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->widget_usage_bar_width_percent, 80u);
  EXPECT_EQ(s->provider_refresh_intervals.at("a"), 0u);
  EXPECT_EQ(s->widget_opacity, 1.0);
  // A negative signed value is refused with the same message as a negative number in text.
  value["widgetUsageBarWidthPercent"] = -80;
  EXPECT_EQ(Settings::from_value(value).error(), "invalid value: integer `-80`, expected u64");
}

}  // namespace
}  // namespace meterlo::settings
