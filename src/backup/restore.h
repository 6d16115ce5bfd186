// Restoring settings and provider credentials from an encrypted backup, and
// putting back what was changed when a step fails.
//
// Credentials are written and deleted through the auth service, under the
// same per-profile lock as sign-ins, sign-outs and refreshes, so a refresh
// that was on its way cannot store the old account's token over a restored
// credential or bring back one the restore removed.
//
// The credential store and "settings.json" cannot change together, so the
// restore records every profile id whose credential it is about to write or
// delete; on a failure the rollback saves back each such id's previous
// credential (or deletes the entry when there was none) and, when the
// settings save itself failed, saves the previous settings again.
//
// Blocks on the credential store, the settings file and scrypt: any thread
// but the GTK one. Takes no lock of its own: the caller chooses where the
// changes run (RunChanges).
#pragma once

#include <functional>
#include <map>
#include <set>
#include <span>
#include <string>

#include "age_passphrase/secret.h"
#include "app/shell_services.h"
#include "auth/provider_auth_service.h"
#include "backup/backup_encryption.h"
#include "haspel/chunked_credential_store.h"
#include "meterlo/result.h"
#include "settings/settings.h"
#include "tessun/auth_credential.h"

namespace meterlo::backup {

// Runs `changes`, the part of a restore that reads and changes the settings
// and the credentials, and returns once it has run. The commands run it in
// the order of the settings saves, so that a save sent before the backup was
// opened is written before the restored settings, never over them.
using RunChanges = std::function<void(const std::function<void()>& changes)>;
inline void run_changes_at_once(const std::function<void()>& changes) {
  changes();
}

// Decrypts and validates `file`, then (through `run_changes`) asks a locked
// keyring to unlock (the one prompt of the restore; refused, it fails with
// auth::kKeyringLocked and changes nothing), stores the backup's credentials,
// deletes the previous credentials of profiles the backup does not hold,
// and saves the backup's settings (which emits "settings-changed").
// Credentials under ids that neither the previous settings nor the backup
// name are left alone. On failure the error text; when the rollback could
// not undo everything, the text goes on with "; rollback failed: " and each
// rollback failure, separated by "; ".
meterlo::Result<void, std::string> restore_backup(app::ShellServices& shell, auth::ProviderAuthService& auth,
                                                  std::span<const unsigned char> file,
                                                  const age::SecretString& password, const ScryptPolicy& policy = {},
                                                  const RunChanges& run_changes = run_changes_at_once);

// Undoes a failed restore: each touched id gets its previous credential
// back, or loses its entry when it had none; with `restore_settings` the
// previous settings are saved again. Returns `error` unchanged when all of
// that worked, else `error` followed by the rollback failures. Logs one
// warning line saying what is rolled back.
std::string rollback_restore(std::string error, app::ShellServices& shell, auth::ProviderAuthService& auth,
                             const settings::Settings& previous_settings,
                             const std::map<std::string, tessun::AuthCredential>& previous_credentials,
                             const std::set<std::string>& touched_ids, bool restore_settings);

}  // namespace meterlo::backup
