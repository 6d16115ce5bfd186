// Backup files on disk: writing an encrypted backup into a folder and
// restoring from a backup file.
//
// Both block for the scrypt work and the file I/O: any thread but the GTK
// one. Errors are detail texts for the log.
#pragma once

#include <filesystem>
#include <string>

#include "age_passphrase/secret.h"
#include "app/shell_services.h"
#include "auth/provider_auth_service.h"
#include "backup/backup_encryption.h"
#include "backup/restore.h"
#include "meterlo/result.h"

namespace meterlo::backup {

// Writes a new backup named by backup_file_name() into `directory`
// (followed if it is a link), replacing the file atomically. Nothing is
// written unless the encryption succeeded. Returns the file's path.
meterlo::Result<std::filesystem::path, std::string> export_backup_to_directory(app::ShellServices& shell,
                                                                               auth::ProviderAuthService& auth,
                                                                               const std::filesystem::path& directory,
                                                                               const age::SecretString& password,
                                                                               const ScryptPolicy& policy = {});

// Reads the backup file at `path` (at most 16 MiB, a regular file after
// following links) and restores it with restore_backup, whose changes run
// through `run_changes`.
meterlo::Result<void, std::string> import_backup_file(app::ShellServices& shell, auth::ProviderAuthService& auth,
                                                      const std::filesystem::path& path,
                                                      const age::SecretString& password,
                                                      const ScryptPolicy& policy = {},
                                                      const RunChanges& run_changes = run_changes_at_once);

}  // namespace meterlo::backup
