// The document's JSON form: writing, reading by key, and error texts that
// never quote the document.
#include "backup/settings_backup.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <string>

#include "backup/backup_file_name.h"
#include "backup_test_support.h"

namespace meterlo::backup {
namespace {

using tessun::ProviderKind;
using testing::credential;

// A view of the string's bytes with no copy, so the text must outlive the span.
std::span<const unsigned char> bytes_of(std::string_view text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

// Copies the secure bytes into a plain string so the tests can run text checks on it.
std::string text_of(const age::SecureBytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// The access token holds a quote, a newline and a control byte to test escaping. The second
// profile has no nickname, and exported_at is fixed so the expected prefix stays stable.
SettingsBackup sample() {
  settings::Settings record;
  record.language = "ko";
  record.anthropic_hide_model_windows = true;
  record.provider_profiles.push_back(settings::ProviderProfile{"openai-1", ProviderKind::openai, "work"});
  record.provider_profiles.push_back(settings::ProviderProfile{"z_ai-2", ProviderKind::z_ai, {}});
  SettingsBackup backup =
      SettingsBackup::create(record, {BackupCredential{"openai-1", credential(ProviderKind::openai, "tok\"\n\x01")}});
  backup.exported_at = "2025-03-07T00:05:02.5Z";
  return backup;
}

// A document with `credential_json` as the one credential of profile "p".
std::string document_with(std::string_view top_extra, std::string_view credential_json) {
  // top_extra goes before "settings" and must end with a comma. An empty credential_json gives an
  // empty credentials array.
  return std::string(R"({"formatVersion":1,"appVersion":"0.5.4","exportedAt":"2025-01-01T00:00:00Z",)") +
         std::string(top_extra) +
         R"("settings":{"language":"en","widgetVisible":true,"widgetPosition":"bottom-right","widgetOpacity":0.9,)"
         R"("providerProfiles":[{"id":"p","kind":"openai","nickname":null}]},"credentials":[)" +
         std::string(credential_json) + "]}";
}

TEST(SettingsBackupJson, WritesCompactJsonInKeyOrderAndReadsItBack) {
  const SettingsBackup backup = sample();
  const std::string text = text_of(serialize_settings_backup(backup));
  EXPECT_TRUE(
      text.starts_with(R"({"formatVersion":1,"appVersion":")" + std::string(backup.app_version) +
                       R"(","exportedAt":"2025-03-07T00:05:02.5Z","settings":{)"))
      << text;
  EXPECT_TRUE(text.ends_with(
      R"("credentials":[{"providerProfileId":"openai-1","credential":{"provider":"openai","type":"oauth","access":"tok\"\n\u0001","refresh":"refresh-openai","expires":1900000000000}}]})"))
      << text;
  // No space appears anywhere, which shows the output is compact: no space occurs in any value of
  // the sample.
  EXPECT_EQ(text.find(' '), std::string::npos);
  EXPECT_NE(text.find(backup.settings.serialize()), std::string::npos);
  EXPECT_NE(text.find(R"("anthropicHideModelWindows":true,)"), std::string::npos) << "the setting goes with the backup";

  // A round trip must give back a document equal to the one written, exported_at and credential
  // included.
  auto parsed = parse_settings_backup(bytes_of(text));
  ASSERT_TRUE(parsed) << parsed.error().to_string();
  EXPECT_EQ(*parsed, backup);
}

TEST(SettingsBackupJson, ReadingRules) {
  const std::string good_credential =
      R"({"providerProfileId":"p","credential":{"provider":"openai","type":"oauth","access":"a","refresh":"r","expires":5}})";
  struct Case {
    std::string name;
    std::string json;
    // Errors are matched by prefix because some texts end with a position that the cases leave
    // out.
    std::string error;  // empty: accepted
  };
  // The unknown-key and provider cases put "secret" or "SECRET" into the input, and the checks at
  // the end require that the error text never repeats them.
  const Case cases[] = {
      {"plain", document_with("", good_credential), ""},
      {"unknown keys",
       document_with(
           R"("extra":[1,{"x":2}],)",
           R"({"providerProfileId":"p","more":true,"credential":{"provider":"openai","type":"api_key","access":"a","refresh":"","expires":0}})"),
       ""},
      {"array credential",
       document_with("", R"({"providerProfileId":"p","credential":["openai","oauth","a","r",5,null]})"), ""},
      {"offset date",
       R"({"formatVersion":1,"appVersion":"x","exportedAt":"2025-01-01t10:00:00.123456+09:00","settings":{"language":"en","widgetVisible":true,"widgetPosition":"top-left","widgetOpacity":1},"credentials":[]})",
       ""},
      {"missing exportedAt", R"({"formatVersion":1,"appVersion":"x","settings":{},"credentials":[]})",
       "Invalid backup document: missing field `exportedAt`"},
      {"credentials twice", document_with(R"("credentials":[],)", ""),
       "Invalid backup document: duplicate field `credentials`"},
      {"unknown key twice", document_with(R"("secret-key-name":1,"secret-key-name":2,)", ""),
       "Invalid backup document: duplicate field"},
      {"negative version", R"({"formatVersion":-1})", "Invalid backup document: invalid value at `formatVersion`"},
      {"fractional version", R"({"formatVersion":1.0})",
       "Invalid backup document: invalid type, expected u64 at `formatVersion`"},
      {"version above 32 bits", R"({"formatVersion":4294967296})",
       "Invalid backup document: invalid value at `formatVersion`"},
      {"bad date",
       document_with("", "").replace(document_with("", "").find("2025-01-01T00:00:00Z"), 20, "2025-02-30T00:00:00Z"),
       "Invalid backup document: invalid value, expected an RFC 3339 date-time at `exportedAt`"},
      {"trailing", document_with("", "") + " x", "Invalid backup document: trailing characters at line 1 column "},
      {"not json", "{\"formatVersion\":1,", "Invalid backup document: EOF while parsing a value at line 1 column "},
      {"provider is not a kind",
       document_with(
           "",
           R"({"providerProfileId":"p","credential":{"provider":"sk-live-SECRET","type":"oauth","access":"a","refresh":"r","expires":5}})"),
       "Invalid backup document: unknown variant, expected one of `openai`, `anthropic`, `google`, `z_ai` at "
       "`credentials[0].credential.provider`"},
      {"settings value of the wrong type",
       R"({"formatVersion":1,"appVersion":"0.5.4","exportedAt":"2025-01-01T00:00:00Z","settings":{"language":"en",)"
       R"("widgetVisible":true,"widgetPosition":"bottom-right","widgetOpacity":"SECRET-VALUE"},"credentials":[]})",
       "Invalid backup document: invalid type, expected f64 at `settings`"},
  };
  // Accepted cases only need to parse; rejected ones are checked for the expected prefix and for
  // the absence of any quoted secret.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_settings_backup(bytes_of(c.json));
    if (c.error.empty()) {
      EXPECT_TRUE(parsed) << describe_parse_error(parsed.error());
      continue;
    }
    ASSERT_FALSE(parsed);
    const std::string text = describe_parse_error(parsed.error());
    EXPECT_TRUE(text.starts_with(c.error)) << text;
    EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
  }
}

// The fraction is written with 0, 3, 6 or 9 digits, the fewest that hold it exactly. For example,
// 120us needs six digits (000120) and 7ns needs nine.
TEST(SettingsBackupJson, ExportedAtUsesTheFewestFractionDigits) {
  using namespace std::chrono;
  const sys_seconds base = sys_days{2025y / March / 7} + 9h + 5min + 2s;
  const std::pair<nanoseconds, const char*> cases[] = {
      {0ns, "2025-03-07T09:05:02Z"},           {500ms, "2025-03-07T09:05:02.500Z"},
      {1us, "2025-03-07T09:05:02.000001Z"},    {120us, "2025-03-07T09:05:02.000120Z"},
      {7ns, "2025-03-07T09:05:02.000000007Z"},
  };
  for (const auto& [fraction, expected] : cases) {
    const std::string text = format_exported_at(time_point_cast<system_clock::duration>(base + fraction));
    EXPECT_EQ(text, expected);
    EXPECT_TRUE(is_rfc3339_date_time(text));
  }
  // A document built with create stamps exported_at in UTC, ending in Z.
  EXPECT_TRUE(SettingsBackup::create({}, {}).exported_at.ends_with("Z"));
}

TEST(SettingsBackupJson, Rfc3339DateTimes) {
  // Accepted: a leap second on 29 February of a leap year, a space instead of T with a negative
  // offset, and a lowercase z.
  for (const char* good : {"2024-02-29T23:59:60Z", "1999-12-31 00:00:00-05:30", "2025-01-01T00:00:00.1z"}) {
    EXPECT_TRUE(is_rfc3339_date_time(good)) << good;
  }
  // Rejected: a bare date, no zone, 29 February 2023, month 13, hour 24, an empty fraction, an
  // offset without a colon, trailing text and a one-digit month.
  for (const char* bad :
       {"", "2025-01-01", "2025-01-01T00:00:00", "2023-02-29T00:00:00Z", "2025-13-01T00:00:00Z", "2025-01-01T24:00:00Z",
        "2025-01-01T00:00:00.Z", "2025-01-01T00:00:00+0900", "2025-01-01T00:00:00Zx", "2025-1-01T00:00:00Z"}) {
    EXPECT_FALSE(is_rfc3339_date_time(bad)) << bad;
  }
}

TEST(BackupFileName, UsesTheLocalClock) {
  // The value getenv returns may not survive a later setenv, so it is copied into saved first.
  const char* old_tz = std::getenv("TZ");
  const std::string saved = old_tz != nullptr ? old_tz : "";
  ::setenv("TZ", "Asia/Seoul", 1);
  ::tzset();
  // 2025-03-07 00:05:02 UTC is 09:05:02 in Seoul.
  EXPECT_EQ(backup_file_name(std::time_t{1741305902}), "Meterlo-backup-2025-03-07-09-05-02.age");
  // Restores TZ, or unsets it if it was absent, and calls tzset again so later tests use the
  // process's original zone.
  if (old_tz != nullptr) {
    ::setenv("TZ", saved.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

}  // namespace
}  // namespace meterlo::backup
