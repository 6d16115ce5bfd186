// Building, encrypting and decrypting settings backups, and the password
// rules of export and import.
//
// The backup is one age v1 file with a single scrypt passphrase stanza whose
// payload is the compact JSON of the document. The serialised document lives
// only in wiped storage and the password only in an age::SecretString.
//
// All functions block for about a second of scrypt work (plus a short
// measurement of this machine's scrypt speed) and may run on any thread but
// the GTK one. Errors are plain texts.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "age_passphrase/secret.h"
#include "app/shell_services.h"
#include "auth/provider_auth_service.h"
#include "backup/settings_backup.h"
#include "meterlo/result.h"

namespace meterlo::backup {

// How much scrypt work encryption spends and decryption accepts. Unset
// values are measured on this machine: about one second of work for a new
// file, and at most four steps more when reading one. Tests pass small
// fixed values to stay fast.
struct ScryptPolicy {
  std::optional<int> work_factor;
  std::optional<int> max_work_factor;
};

// Reads the settings and the stored credential of every profile that has
// one, builds the document and encrypts it. A locked keyring is asked to
// unlock first (may prompt); refused, the export fails with
// auth::kKeyringLocked. A settings or credential store error is returned
// unchanged and nothing is encrypted.
meterlo::Result<std::vector<unsigned char>, std::string> build_encrypted_backup(app::ShellServices& shell,
                                                                                auth::ProviderAuthService& auth,
                                                                                const age::SecretString& password,
                                                                                const ScryptPolicy& policy = {});

// Encrypts the document's compact JSON to an age file.
meterlo::Result<std::vector<unsigned char>, std::string> encrypt_backup(const SettingsBackup& backup,
                                                                        const age::SecretString& password,
                                                                        const ScryptPolicy& policy = {});

// Decrypts and parses a backup file. Refuses inputs and payloads above
// 16 MiB, files that are not passphrase-encrypted and files asking for more
// scrypt work than the policy accepts (never more than 2^22). JSON errors
// name their kind and position only.
meterlo::Result<SettingsBackup, std::string> decrypt_backup(std::span<const unsigned char> file,
                                                            const age::SecretString& password,
                                                            const ScryptPolicy& policy = {});

// Password lengths in Unicode characters: export 8 to 256, import 1 to 256.
// The password comes back unchanged, or the error
// "Backup password length is invalid.".
meterlo::Result<age::SecretString, std::string> validate_export_password(age::SecretString password);
meterlo::Result<age::SecretString, std::string> validate_import_password(age::SecretString password);

}  // namespace meterlo::backup
