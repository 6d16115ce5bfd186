/*
 * Builds, encrypts and decrypts settings backups and checks export and import password lengths.
 * build_encrypted_backup reads settings, unlocks the keyring, gathers credentials and hands the
 * document to encrypt_backup, which serializes it and encrypts it with a scrypt work factor taken
 * from the policy or measured. decrypt_backup runs the same steps backwards, bounding the accepted
 * work factor before it decrypts and parses.
 */
#include "backup/backup_encryption.h"

#include <algorithm>
#include <utility>

#include "age_passphrase/age.h"
#include "settings/settings_store.h"

namespace meterlo::backup {
namespace {

// Limits count characters, not bytes, and both ends are inclusive.
constexpr std::size_t kMinExportPasswordLength = 8;
constexpr std::size_t kMaxPasswordLength = 256;
constexpr const char* kPasswordLengthInvalid = "Backup password length is invalid.";

// Unicode scalar values of UTF-8 text: every byte that starts a sequence.
std::size_t character_count(std::string_view text) {
  // UTF-8 continuation bytes have the form 10xxxxxx, so only lead bytes count: "é" is two bytes
  // and counts once, "ab" counts twice.
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

meterlo::Result<age::SecretString, std::string> check_length(age::SecretString password, std::size_t min_length) {
  const std::size_t length = character_count(password.view());
  // For export, 8 characters pass and 7 fail; 257 fail for both export and import.
  if (length < min_length || length > kMaxPasswordLength) return meterlo::fail(std::string(kPasswordLengthInvalid));
  return password;
}

}  // namespace

meterlo::Result<std::vector<unsigned char>, std::string> build_encrypted_backup(app::ShellServices& shell,
                                                                                auth::ProviderAuthService& auth,
                                                                                const age::SecretString& password,
                                                                                const ScryptPolicy& policy) {
  auto current = settings::read_settings(shell);
  // A settings read error is returned as its text before the keyring is touched.
  if (!current) return meterlo::fail(std::move(current).error());

  // The user's own request: a locked keyring may prompt once, here; refused,
  // the export ends with the keyring's sentence.
  if (auto opened = auth.unlock_for_change(); !opened) return meterlo::fail(std::move(opened).error());
  std::vector<BackupCredential> credentials;
  // Profiles are read in settings order and the first load error ends the export; a profile with
  // nothing stored is left out rather than failing.
  for (const settings::ProviderProfile& profile : current->provider_profiles) {
    auto loaded = auth.load_auth(profile.id, profile.kind);
    if (!loaded) return meterlo::fail(std::move(loaded).error());
    if (*loaded) credentials.push_back(BackupCredential{profile.id, std::move(**loaded)});
  }
  return encrypt_backup(SettingsBackup::create(std::move(current).value(), std::move(credentials)), password, policy);
}

meterlo::Result<std::vector<unsigned char>, std::string> encrypt_backup(const SettingsBackup& backup,
                                                                        const age::SecretString& password,
                                                                        const ScryptPolicy& policy) {
  int work_factor = 0;
  // A fixed work factor from the policy skips the machine measurement entirely.
  if (policy.work_factor) {
    work_factor = *policy.work_factor;
  } else {
    auto measured = age::calibrated_work_factor();
    if (!measured) return meterlo::fail(measured.error().to_string());
    work_factor = *measured;
  }
  const age::SecureBytes plaintext = serialize_settings_backup(backup);
  auto encrypted = age::encrypt(plaintext, password, work_factor);
  // Age errors come back as their text; nothing partial is returned.
  if (!encrypted) return meterlo::fail(encrypted.error().to_string());
  return std::move(encrypted).value();
}

meterlo::Result<SettingsBackup, std::string> decrypt_backup(std::span<const unsigned char> file,
                                                            const age::SecretString& password,
                                                            const ScryptPolicy& policy) {
  // The size check comes before the scrypt measurement: nothing is spent on
  // an input that is refused anyway.
  if (file.size() > age::kMaxFileSize)
    return meterlo::fail(age::AgeError::of(age::AgeError::Kind::FileTooLarge).to_string());
  int limit = 0;
  // Likewise a fixed limit skips the measurement of how much work this machine accepts.
  if (policy.max_work_factor) {
    limit = *policy.max_work_factor;
  } else {
    auto measured = age::accepted_work_factor_limit();
    if (!measured) return meterlo::fail(measured.error().to_string());
    limit = *measured;
  }
  // A file may ask for at most 2^22 whatever this machine would accept.
  limit = std::min(limit, age::kMaxWorkFactor);

  auto plaintext = age::decrypt(file, password, limit);
  if (!plaintext) return meterlo::fail(plaintext.error().to_string());
  auto parsed = parse_settings_backup(*plaintext);
  // A parse failure is turned into text by describe_parse_error rather than passed on raw.
  if (!parsed) return meterlo::fail(describe_parse_error(parsed.error()));
  return std::move(parsed).value();
}

meterlo::Result<age::SecretString, std::string> validate_export_password(age::SecretString password) {
  return check_length(std::move(password), kMinExportPasswordLength);
}

meterlo::Result<age::SecretString, std::string> validate_import_password(age::SecretString password) {
  // The minimum of 1 refuses only an empty password on import.
  return check_length(std::move(password), 1);
}

}  // namespace meterlo::backup
