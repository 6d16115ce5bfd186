// The settings backup document: the whole settings record and every stored
// provider credential, as one compact JSON document.
//
// The serialised form holds tokens, so it only ever lives in wiped storage
// (age::SecureBytes). Everything here is a pure function of its input and
// may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "age_passphrase/secret.h"
#include "meterlo/result.h"
#include "meterlo/strict_json.h"
#include "settings/settings.h"
#include "tessun/auth_credential.h"

namespace meterlo::backup {

// The document format this program writes and the only one it reads.
inline constexpr std::uint32_t kBackupFormatVersion = 1;

// The application version written into new documents.
std::string_view app_version();

// One backed-up credential. JSON keys in order: "providerProfileId",
// "credential".
struct BackupCredential {
  std::string provider_profile_id;
  tessun::AuthCredential credential;

  bool operator==(const BackupCredential&) const = default;
};

// JSON keys in order: "formatVersion", "appVersion", "exportedAt",
// "settings", "credentials".
struct SettingsBackup {
  std::uint32_t format_version = kBackupFormatVersion;
  std::string app_version;
  std::string exported_at;  // RFC 3339 date-time
  settings::Settings settings;
  std::vector<BackupCredential> credentials;  // in the order of the profiles

  // A new document of the current format and version, stamped with the
  // current UTC time. Takes over both arguments.
  static SettingsBackup create(settings::Settings settings, std::vector<BackupCredential> credentials);

  bool operator==(const SettingsBackup&) const = default;
};

// Compact JSON of the document, keys in the order above.
age::SecureBytes serialize_settings_backup(const SettingsBackup& backup);

// Reads a document by key: unknown keys are skipped; a missing or repeated
// key, a wrong type, a formatVersion that is not a 32-bit unsigned integer,
// an exportedAt that is not an RFC 3339 date-time and trailing characters
// are errors. The settings are read from their own text with
// Settings::deserialize: in document order, with the position of a failure
// (counted in the whole document) in the error's line and column. The
// credential may also be given in its six-element array form. Strings
// copied out of the document while parsing are wiped.
meterlo::Result<SettingsBackup, json::JsonError> parse_settings_backup(std::span<const unsigned char> json);

// The text of a parse error for logs and answers: its kind, the member path
// and the position, never a value (or an unknown key) of the document.
std::string describe_parse_error(const json::JsonError& error);

// `time` as RFC 3339 in UTC ending in "Z", with 3, 6 or 9 digits of
// fraction (the fewest that hold it exactly) or none when it is zero.
std::string format_exported_at(std::chrono::system_clock::time_point time);

// Whether `text` is an RFC 3339 date-time ("2025-03-07T09:05:02.5+09:00").
bool is_rfc3339_date_time(std::string_view text);

}  // namespace meterlo::backup
