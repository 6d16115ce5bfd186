// restore_backup and its rollback, over the in-memory credential store.
#include "backup/restore.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backup_test_support.h"

namespace meterlo::backup {
namespace {

using haspel::CredentialStoreFailure;
using haspel::MemoryCredentialBackend;
using tessun::ProviderKind;
using testing::BackupTest;
using testing::credential;
using testing::kFastPolicy;

const age::SecretString kPassword("restore password");

class RestoreTest : public BackupTest {
 protected:
  // Before: profiles A (openai) and C (google) with credentials, settings in
  // German, and an orphan credential no profile names. The backup: profiles
  // A and B (anthropic) with credentials, settings in Korean.
  RestoreTest() {
    save_settings(settings_with({{"A", ProviderKind::openai}, {"C", ProviderKind::google}}, "de"));
    store("A", credential(ProviderKind::openai, "old-A"));
    store("C", credential(ProviderKind::google, "old-C"));
    store("orphan", credential(ProviderKind::openai, "orphan"));
    backup_settings_ = settings_with({{"A", ProviderKind::openai}, {"B", ProviderKind::anthropic}}, "ko");
    file_ = encrypted(SettingsBackup::create(backup_settings_, {{"A", credential(ProviderKind::openai, "new-A")},
                                                                {"B", credential(ProviderKind::anthropic, "new-B")}}));
  }

  std::vector<unsigned char> encrypted(const SettingsBackup& backup) {
    auto file = encrypt_backup(backup, kPassword, kFastPolicy);
    EXPECT_TRUE(file) << file.error();
    return file ? *file : std::vector<unsigned char>{};
  }

  meterlo::Result<void, std::string> restore(const std::vector<unsigned char>& file,
                                             const age::SecretString& password = kPassword) {
    return restore_backup(shell_, *accounts_.service, file, password, kFastPolicy);
  }

  void expect_previous_state() {
    EXPECT_EQ(current_settings().language, "de");
    EXPECT_EQ(stored("A", ProviderKind::openai), credential(ProviderKind::openai, "old-A"));
    EXPECT_EQ(stored("B", ProviderKind::anthropic), std::nullopt);
    EXPECT_EQ(stored("C", ProviderKind::google), credential(ProviderKind::google, "old-C"));
    EXPECT_EQ(stored("orphan", ProviderKind::openai), credential(ProviderKind::openai, "orphan"));
  }

  settings::Settings backup_settings_;
  std::vector<unsigned char> file_;
};

TEST_F(RestoreTest, ReplacesCredentialsAndSettings) {
  ASSERT_TRUE(restore(file_));
  EXPECT_EQ(stored("A", ProviderKind::openai), credential(ProviderKind::openai, "new-A"));
  EXPECT_EQ(stored("B", ProviderKind::anthropic), credential(ProviderKind::anthropic, "new-B"));
  EXPECT_EQ(stored("C", ProviderKind::google), std::nullopt);
  EXPECT_EQ(stored("orphan", ProviderKind::openai), credential(ProviderKind::openai, "orphan"));
  // As saved: with the monitor and refresh intervals normalised.
  settings::Settings expected = backup_settings_;
  ASSERT_TRUE(settings::normalize_widget_monitor_id(shell_, expected));
  settings::normalize_refresh_intervals(expected);
  EXPECT_EQ(current_settings(), expected);
  ASSERT_FALSE(events().empty());
  EXPECT_EQ(events().back().first, "settings-changed");
  EXPECT_EQ(events().back().second, current_settings().serialize());
}

TEST_F(RestoreTest, FailuresBeforeAnyChangeLeaveBothStoresAlone) {
  SettingsBackup invalid = SettingsBackup::create(backup_settings_, {{"X", credential(ProviderKind::openai, "x")}});
  struct Case {
    const char* name;
    std::vector<unsigned char> file;
    std::string password;
    std::function<void()> arrange;
    std::string error;
  };
  const Case cases[] = {
      {"wrong password", file_, "not the password", [] {}, "Incorrect passphrase."},
      {"damaged file", std::vector<unsigned char>(file_.begin(), file_.begin() + 40), "restore password", [] {},
       "Invalid age header: the file ends inside the header."},
      {"invalid document", encrypted(invalid), "restore password", [] {}, "Credential profile not found: X"},
      {"snapshot load fails", file_, "restore password",
       [this] {
         backend_->fail_on(MemoryCredentialBackend::Operation::Read, "auth-C-meta.Meterlo.auth",
                           CredentialStoreFailure::platform_failure("bus closed"));
       },
       "keyring metadata could not be read: Platform secure storage failure: bus closed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = snapshot();
    const auto events_before = events().size();
    c.arrange();
    auto result = restore(c.file, age::SecretString(c.password));
    backend_->clear_failures();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(events().size(), events_before);
  }
}

TEST_F(RestoreTest, FailedCredentialSaveRollsBackEveryTouchedId) {
  // B's save fails after A was overwritten: A gets its old credential back
  // and B, which had none, has none again.
  const auto failure = CredentialStoreFailure::platform_failure("locked");
  backend_->fail_next_write("auth-B-chunk-0.Meterlo.auth", failure);
  const auto mark = log_mark();
  const auto events_before = events().size();
  auto result = restore(file_);
  ASSERT_FALSE(result);
  EXPECT_EQ(events().size(), events_before);  // the settings were never saved
  EXPECT_EQ(result.error(), "keyring chunk 0 could not be saved: Platform secure storage failure: locked");
  expect_previous_state();
  const auto lines = log_since(mark);
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "WARN rollback_restore - Rolling back settings backup restore(error: keyring chunk 0 could not "
                      "be saved: Platform secure storage failure: locked, credentials: 2, settings: false)"),
            lines.end())
      << ::testing::PrintToString(lines);
}

TEST_F(RestoreTest, ASaveThatLostThePreviousCredentialIsPutBack) {
  // The store removes A's entries before it writes, so the failed save has
  // already destroyed A's old credential: the rollback must store it again.
  backend_->fail_next_write("auth-A-meta.Meterlo.auth", CredentialStoreFailure::platform_failure("locked"));
  auto result = restore(file_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "keyring metadata could not be saved: Platform secure storage failure: locked");
  expect_previous_state();
}

TEST_F(RestoreTest, FailedStaleDeleteRollsBack) {
  backend_->fail_on(MemoryCredentialBackend::Operation::Remove, "auth-C-chunk-0.Meterlo.auth",
                    CredentialStoreFailure::platform_failure("gone away"));
  auto result = restore(file_);
  backend_->clear_failures();
  ASSERT_FALSE(result);
  // C's own rollback save deletes its entries first, so it fails the same way.
  EXPECT_EQ(result.error(),
            "keyring entry could not be removed: Platform secure storage failure: gone away; rollback failed: "
            "keyring entry could not be removed: Platform secure storage failure: gone away");
  EXPECT_EQ(stored("A", ProviderKind::openai), credential(ProviderKind::openai, "old-A"));
  EXPECT_EQ(stored("B", ProviderKind::anthropic), std::nullopt);
  EXPECT_EQ(current_settings().language, "de");
}

TEST_F(RestoreTest, FailedSettingsSaveRestoresSettingsAndCredentials) {
  shell_.fail_operation("emit", "event channel closed", 1);
  const auto mark = log_mark();
  auto result = restore(file_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "event channel closed");
  expect_previous_state();
  // The rollback's save announced the previous settings again.
  ASSERT_FALSE(events().empty());
  EXPECT_EQ(events().back().second, current_settings().serialize());
  const auto lines = log_since(mark);
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "WARN rollback_restore - Rolling back settings backup restore(error: event channel closed, "
                      "credentials: 3, settings: true)"),
            lines.end())
      << ::testing::PrintToString(lines);
}

TEST_F(RestoreTest, RollbackFailuresFollowTheStoppingError) {
  shell_.fail_operation("emit", "event channel closed", 2);
  backend_->fail_on(MemoryCredentialBackend::Operation::Write, "auth-C-meta.Meterlo.auth",
                    CredentialStoreFailure::platform_failure("read-only"));
  auto result = restore(file_);
  backend_->clear_failures();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "event channel closed; rollback failed: keyring metadata could not be saved: Platform secure storage "
            "failure: read-only; event channel closed");
}

}  // namespace
}  // namespace meterlo::backup
