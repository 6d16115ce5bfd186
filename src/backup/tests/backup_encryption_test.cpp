// Encryption and decryption of backups, the size and work-factor limits,
// the password rules, and building a backup from the stores.
#include "backup/backup_encryption.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "age_passphrase/age.h"
#include "backup_test_support.h"

namespace meterlo::backup {
namespace {

using tessun::ProviderKind;
using testing::BackupTest;
using testing::credential;
using testing::kFastPolicy;

// The one password everything here encrypts with; only the "wrong password" case below decrypts
// with a different secret.
const age::SecretString kPassword("correct horse battery staple");

// A minimal valid document: one OpenAI profile with its stored credential. create stamps the
// current time, so two calls can differ in exportedAt, and each test compares against the very
// object it encrypted.
SettingsBackup sample() {
  settings::Settings record;
  record.language = "de";
  record.provider_profiles = {{"openai-1", ProviderKind::openai, {}}};
  return SettingsBackup::create(record, {{"openai-1", credential(ProviderKind::openai, "access-token")}});
}

// Encrypts any text straight through age, skipping serialisation and validation, so a case can
// choose both the payload and the work factor written into the header. A failed encryption is
// recorded as a test failure and yields an empty file.
std::vector<unsigned char> encrypted_json(std::string_view json, int work_factor = 10) {
  const std::vector<unsigned char> plaintext(json.begin(), json.end());
  auto file = age::encrypt(plaintext, kPassword, work_factor);
  EXPECT_TRUE(file);
  return file ? *file : std::vector<unsigned char>{};
}

TEST(BackupEncryption, RoundTripAndPayloadIsTheCompactDocument) {
  const SettingsBackup backup = sample();
  auto file = encrypt_backup(backup, kPassword, kFastPolicy);
  ASSERT_TRUE(file) << file.error();

  // Decrypting with age alone shows that the payload is, byte for byte, the compact serialisation
  // and nothing wrapped around it.
  auto plaintext = age::decrypt(*file, kPassword, 10);
  ASSERT_TRUE(plaintext);
  const age::SecureBytes expected = serialize_settings_backup(backup);
  EXPECT_TRUE(std::equal(plaintext->begin(), plaintext->end(), expected.begin(), expected.end()));

  // The full path back must restore every field, exportedAt included, so the timestamp survives
  // formatting and parsing unchanged.
  auto decrypted = decrypt_backup(*file, kPassword, kFastPolicy);
  ASSERT_TRUE(decrypted) << decrypted.error();
  EXPECT_EQ(*decrypted, backup);
}

TEST(BackupEncryption, DecryptionFailures) {
  const auto good = encrypt_backup(sample(), kPassword, kFastPolicy);
  ASSERT_TRUE(good);
  std::vector<unsigned char> damaged = *good;
  // One flipped bit near the end lands in the payload, which must read as damage rather than as a
  // wrong password.
  damaged[damaged.size() - 3] ^= 0x40;
  std::vector<unsigned char> truncated(good->begin(), good->end() - 20);
  // The same file claiming a work factor of 2^23: refused from the header
  // alone, whatever this machine would accept.
  std::string header(good->begin(), good->end());
  // The header writes the work factor as " 10\n". The match points at its space, so the next two
  // bytes are the digits, and rewriting them to "23" leaves the file length unchanged.
  const std::size_t stanza_end = header.find(" 10\n");
  ASSERT_NE(stanza_end, std::string::npos);
  std::vector<unsigned char> greedy = *good;
  greedy[stanza_end + 1] = '2';
  greedy[stanza_end + 2] = '3';

  struct Case {
    const char* name;
    std::vector<unsigned char> file;
    ScryptPolicy policy;
    std::string error;
  };
  // The maximum is the policy's, but even a policy allowing 2^30 is capped at 2^22. The size limit
  // is inclusive: kMaxFileSize + 1 bytes fails on size alone, while exactly kMaxFileSize bytes
  // reach the age parser and fail there. The "not a document" error names the missing key and none
  // of the document's values.
  const Case cases[] = {
      {"wrong password", *good, kFastPolicy, "Incorrect passphrase."},
      {"damaged payload", damaged, kFastPolicy, "The encrypted payload is damaged or truncated."},
      {"truncated payload", truncated, kFastPolicy, "The encrypted payload is damaged or truncated."},
      {"above the accepted work factor", encrypted_json("{}", 12), kFastPolicy,
       "The file's scrypt work factor is above the accepted maximum of 2^10."},
      {"above 2^22 even when more is allowed", greedy, ScryptPolicy{10, 30},
       "The file's scrypt work factor is above the accepted maximum of 2^22."},
      {"one byte over 16 MiB", std::vector<unsigned char>(age::kMaxFileSize + 1, 'x'), kFastPolicy,
       "Backup file is too large."},
      {"exactly 16 MiB is parsed", std::vector<unsigned char>(age::kMaxFileSize, 'x'), kFastPolicy,
       "Not an age v1 file."},
      {"not a document", encrypted_json(R"({"formatVersion":1,"appVersion":"SECRET"})"), kFastPolicy,
       "Invalid backup document: missing field `exportedAt`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every other case decrypts with kPassword, so its error comes from the file and not from the
    // password.
    const age::SecretString password(std::string(c.name) == "wrong password" ? "wrong horse" : kPassword.view());
    auto result = decrypt_backup(c.file, password, c.policy);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
  }
}

// Lengths count characters, not bytes: export needs 8 to 256 and import 1 to 256. Eight Hangul
// syllables are 24 bytes but pass as eight; 256 of them (768 bytes) still pass; 257 ASCII letters
// fail both.
TEST(BackupPassword, LengthRulesCountCharacters) {
  // Each of these syllables is three UTF-8 bytes.
  const std::string hangul8 = "\uAC00\uB098\uB2E4\uB77C\uB9C8\uBC14\uC0AC\uC544";  // 24 bytes
  const std::string hangul7 = "\uAC00\uB098\uB2E4\uB77C\uB9C8\uBC14\uC0AC";
  struct Case {
    std::string password;
    bool for_export;
    bool for_import;
  };
  const Case cases[] = {
      {"", false, false},
      {"x", false, true},
      {"1234567", false, true},
      {"12345678", true, true},
      {hangul7, false, true},
      {hangul8, true, true},
      {"  spaced  ", true, true},
      {std::string(256, 'a'), true, true},
      {std::string(257, 'a'), false, false},
      {[] {
         std::string s;
         for (int i = 0; i < 256; ++i) s += "\uAC00";
         return s;
       }(),
       true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password.size());
    auto exported = validate_export_password(age::SecretString(c.password));
    auto imported = validate_import_password(age::SecretString(c.password));
    EXPECT_EQ(static_cast<bool>(exported), c.for_export);
    EXPECT_EQ(static_cast<bool>(imported), c.for_import);
    // An accepted password comes back unchanged, so the spaces around "  spaced  " are kept, not
    // trimmed.
    if (exported) {
      EXPECT_EQ(exported->view(), c.password);
    } else {
      EXPECT_EQ(exported.error(), "Backup password length is invalid.");
    }
    if (!imported) {
      EXPECT_EQ(imported.error(), "Backup password length is invalid.");
    }
  }
}

using BuildBackupTest = BackupTest;

// Three profiles, credentials for two of them, and an "orphan" credential stored under an id that
// has no profile. The backup holds z_ai-1 then google-3, which is the profile order, not the
// storage order. openai-2 has nothing stored and is left out, and the orphan is never exported.
TEST_F(BuildBackupTest, ExportsEveryStoredCredentialInProfileOrder) {
  save_settings(settings_with(
      {{"z_ai-1", ProviderKind::z_ai}, {"openai-2", ProviderKind::openai}, {"google-3", ProviderKind::google}}));
  store("google-3", credential(ProviderKind::google, "g"));
  store("z_ai-1", meterlo::testing::api_key_credential(ProviderKind::z_ai, "key"));
  store("orphan", credential(ProviderKind::openai, "not exported"));

  auto file = build_encrypted_backup(shell_, *accounts_.service, kPassword, kFastPolicy);
  ASSERT_TRUE(file) << file.error();
  auto backup = decrypt_backup(*file, kPassword, kFastPolicy);
  ASSERT_TRUE(backup) << backup.error();
  EXPECT_EQ(backup->settings, current_settings());
  ASSERT_EQ(backup->credentials.size(), 2u);
  EXPECT_EQ(backup->credentials[0],
            (BackupCredential{"z_ai-1", meterlo::testing::api_key_credential(ProviderKind::z_ai, "key")}));
  EXPECT_EQ(backup->credentials[1], (BackupCredential{"google-3", credential(ProviderKind::google, "g")}));
  EXPECT_EQ(backup->format_version, 1u);
  EXPECT_EQ(backup->app_version, app_version());
}

// A stored credential whose provider differs from its profile's kind fails the whole export, with
// both kinds named in the message, rather than being skipped.
TEST_F(BuildBackupTest, AStoredCredentialOfAnotherProviderStopsTheExport) {
  save_settings(settings_with({{"openai-1", ProviderKind::openai}}));
  store("openai-1", credential(ProviderKind::anthropic, "a"));
  auto file = build_encrypted_backup(shell_, *accounts_.service, kPassword, kFastPolicy);
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error(), "Keyring auth provider mismatch(expected: openai, actual: anthropic)");
}

}  // namespace
}  // namespace meterlo::backup
