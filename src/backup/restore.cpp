#include "backup/restore.h"

#include <utility>

#include "backup/backup_validation.h"
#include "logger_setup/log.h"
#include "settings/settings_store.h"

namespace meterlo::backup {

namespace {

// Replaces the credentials and the settings with the backup's, rolling back on failure.
meterlo::Result<void, std::string> apply_backup(app::ShellServices& shell, auth::ProviderAuthService& auth,
                                                SettingsBackup& backup) {
  // The user's own request: a locked keyring may prompt once, here, for all
  // the changes below (which never prompt). Refused, nothing has changed and
  // there is nothing to roll back.
  if (auto opened = auth.unlock_for_change(); !opened) return meterlo::fail(std::move(opened).error());
  // Snapshot of what the restore may change.
  auto previous_settings = settings::read_settings(shell);
  if (!previous_settings) return meterlo::fail(std::move(previous_settings).error());
  std::map<std::string, tessun::AuthCredential> previous_credentials;
  for (const settings::ProviderProfile& profile : previous_settings->provider_profiles) {
    auto loaded = auth.load_auth(profile.id, profile.kind);
    if (!loaded) return meterlo::fail(std::move(loaded).error());
    if (*loaded) previous_credentials.insert_or_assign(profile.id, std::move(**loaded));
  }
  std::set<std::string> backup_ids;
  for (const BackupCredential& entry : backup.credentials) backup_ids.insert(entry.provider_profile_id);

  // An id counts as touched before its save or delete is tried, so the
  // rollback puts its previous credential back whatever the failed change
  // did (the store means to leave it whole, but the rollback does not count
  // on the back end's answer).
  std::set<std::string> touched;
  for (const BackupCredential& entry : backup.credentials) {
    touched.insert(entry.provider_profile_id);
    auto saved = auth.save_auth(entry.provider_profile_id, entry.credential);
    if (!saved) {
      return meterlo::fail(rollback_restore(std::move(saved).error(), shell, auth, *previous_settings,
                                            previous_credentials, touched, false));
    }
  }
  for (const auto& [id, credential] : previous_credentials) {
    if (backup_ids.contains(id)) continue;  // overwritten above
    touched.insert(id);
    auto removed = auth.delete_auth(id);
    if (!removed) {
      return meterlo::fail(rollback_restore(std::move(removed).error(), shell, auth, *previous_settings,
                                            previous_credentials, touched, false));
    }
  }
  auto persisted = settings::persist_settings(shell, std::move(backup.settings));
  if (!persisted) {
    return meterlo::fail(rollback_restore(std::move(persisted).error(), shell, auth, *previous_settings,
                                          previous_credentials, touched, true));
  }
  return {};
}

}  // namespace

meterlo::Result<void, std::string> restore_backup(app::ShellServices& shell, auth::ProviderAuthService& auth,
                                                  std::span<const unsigned char> file,
                                                  const age::SecretString& password, const ScryptPolicy& policy,
                                                  const RunChanges& run_changes) {
  auto backup = decrypt_backup(file, password, policy);
  if (!backup) return meterlo::fail(std::move(backup).error());
  auto valid = validate_backup(*backup);
  if (!valid) return meterlo::fail(std::move(valid).error());
  meterlo::Result<void, std::string> applied;
  run_changes([&] { applied = apply_backup(shell, auth, *backup); });
  return applied;
}

std::string rollback_restore(std::string error, app::ShellServices& shell, auth::ProviderAuthService& auth,
                             const settings::Settings& previous_settings,
                             const std::map<std::string, tessun::AuthCredential>& previous_credentials,
                             const std::set<std::string>& touched_ids, bool restore_settings) {
  METERLO_LOG_WARN("rollback_restore", "Rolling back settings backup restore(error: {}, credentials: {}, settings: {})",
                   error, touched_ids.size(), restore_settings);
  std::vector<std::string> failures;
  for (const std::string& id : touched_ids) {
    const auto previous = previous_credentials.find(id);
    auto undone = previous != previous_credentials.end() ? auth.save_auth(id, previous->second) : auth.delete_auth(id);
    if (!undone) failures.push_back(std::move(undone).error());
  }
  if (restore_settings) {
    auto saved = settings::persist_settings(shell, previous_settings);
    if (!saved) failures.push_back(std::move(saved).error());
  }
  if (failures.empty()) return error;
  error += "; rollback failed: ";
  for (std::size_t i = 0; i < failures.size(); ++i) {
    if (i != 0) error += "; ";
    error += failures[i];
  }
  return error;
}

}  // namespace meterlo::backup
