/*
 * Checks an imported backup document in one pass over its profiles and one over its credentials,
 * failing with a text on the first problem found.
 */
#include "backup/backup_validation.h"

#include <map>
#include <set>

#include "meterlo/utf8.h"
#include "settings/settings_store.h"

namespace meterlo::backup {

meterlo::Result<void, std::string> validate_backup(const SettingsBackup& backup) {
  if (backup.format_version != kBackupFormatVersion) {
    return meterlo::fail("Unsupported backup format version: " + std::to_string(backup.format_version));
  }
  auto settings_valid = settings::validate_settings(backup.settings);
  if (!settings_valid) return meterlo::fail(std::move(settings_valid).error());

  // Maps profile id to provider kind; filled while checking profiles, then used to match each
  // credential to its profile.
  std::map<std::string, tessun::ProviderKind, std::less<>> profile_kinds;
  for (const settings::ProviderProfile& profile : backup.settings.provider_profiles) {
    // An id made only of whitespace counts as empty.
    if (trim_unicode_whitespace(profile.id).empty())
      return meterlo::fail(std::string("Provider profile ID cannot be empty."));
    if (!profile_kinds.emplace(profile.id, profile.kind).second) {
      return meterlo::fail("Duplicate provider profile ID: " + profile.id);
    }
  }

  std::set<std::string, std::less<>> credential_ids;
  for (const BackupCredential& entry : backup.credentials) {
    const std::string& id = entry.provider_profile_id;
    // A repeated credential id is reported as a duplicate before its profile is looked up.
    if (!credential_ids.insert(id).second) return meterlo::fail("Duplicate credential profile ID: " + id);
    const auto profile = profile_kinds.find(id);
    if (profile == profile_kinds.end()) return meterlo::fail("Credential profile not found: " + id);
    if (entry.credential.provider != profile->second) return meterlo::fail("Credential provider mismatch: " + id);
  }
  return {};
}

}  // namespace meterlo::backup
