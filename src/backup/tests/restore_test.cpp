// restore_backup and its rollback, over the in-memory credential store.
#include "backup/restore.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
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

// The one password the fixture encrypts and restores with; only the "wrong password" case passes a
// different one.
const age::SecretString kPassword("restore password");

// Every RestoreTest starts from the same before-state, and file_ holds the encrypted backup that
// most tests restore.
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

  // EXPECT_TRUE is non-fatal, so a failed encryption still lets the constructor finish; the empty
  // vector it returns then fails later at the restore.
  std::vector<unsigned char> encrypted(const SettingsBackup& backup) {
    auto file = encrypt_backup(backup, kPassword, kFastPolicy);
    EXPECT_TRUE(file) << file.error();
    return file ? *file : std::vector<unsigned char>{};
  }

  // Restores through the fixture's shell and accounts service with kFastPolicy. The password
  // defaults to kPassword so that only the failure cases need to pass their own.
  meterlo::Result<void, std::string> restore(const std::vector<unsigned char>& file,
                                             const age::SecretString& password = kPassword) {
    return restore_backup(shell_, *accounts_.service, file, password, kFastPolicy);
  }

  // The state the constructor set up: German settings, old A and C, no B, and the orphan. Every
  // failed restore, rolled back or not, must end here.
  void expect_previous_state() {
    EXPECT_EQ(current_settings().language, "de");
    EXPECT_EQ(stored("A", ProviderKind::openai), credential(ProviderKind::openai, "old-A"));
    EXPECT_EQ(stored("B", ProviderKind::anthropic), std::nullopt);
    EXPECT_EQ(stored("C", ProviderKind::google), credential(ProviderKind::google, "old-C"));
    EXPECT_EQ(stored("orphan", ProviderKind::openai), credential(ProviderKind::openai, "orphan"));
  }

  // Kept unnormalised so ReplacesCredentialsAndSettings can apply the same normalisation and
  // compare the result with what was saved.
  settings::Settings backup_settings_;
  std::vector<unsigned char> file_;
};

// A is overwritten and B is added. C, named by the old settings but not by the backup, is removed.
// The orphan, named by neither, is left as it was.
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
  // The restore's settings save must be the last event, carrying the serialized form of the
  // settings now current.
  ASSERT_FALSE(events().empty());
  EXPECT_EQ(events().back().first, "settings-changed");
  EXPECT_EQ(events().back().second, current_settings().serialize());
}

// Each case must fail with its exact text while leaving the credential snapshot and the event
// count as they were before that case.
TEST_F(RestoreTest, FailuresBeforeAnyChangeLeaveBothStoresAlone) {
  SettingsBackup invalid = SettingsBackup::create(backup_settings_, {{"X", credential(ProviderKind::openai, "x")}});
  struct Case {
    const char* name;
    std::vector<unsigned char> file;
    std::string password;
    std::function<void()> arrange;
    std::string error;
  };
  // The damaged file keeps only the first 40 bytes. The invalid document gives a credential for X,
  // a profile the backup's settings lack. The last case makes reading C's stored entry fail.
  const Case cases[] = {
      {"wrong password", file_, "not the password", [] {}, "Incorrect passphrase."},
      {"damaged file", std::vector<unsigned char>(file_.begin(), file_.begin() + 40), "restore password", [] {},
       "Invalid age header: the file ends inside the header."},
      {"invalid document", encrypted(invalid), "restore password", [] {}, "Credential profile not found: X"},
      {"snapshot load fails", file_, "restore password",
       [this] {
         // Set up inside the loop through arrange, so only this case runs with the read fault.
         backend_->fail_on(MemoryCredentialBackend::Operation::Read, "auth-C-meta.Meterlo.auth",
                           CredentialStoreFailure::platform_failure("bus closed"));
       },
       "keyring metadata could not be read: Platform secure storage failure: bus closed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken per case, because each iteration compares against its own starting point.
    const auto before = snapshot();
    const auto events_before = events().size();
    c.arrange();
    auto result = restore(c.file, age::SecretString(c.password));
    // Cleared straight after the restore and before the assertions, so the fault never carries
    // into the next case.
    backend_->clear_failures();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(events().size(), events_before);
  }
}

// The "credentials: 2" in the expected log line counts the ids touched before the stop, A and B,
// and settings is false because no settings save had started.
TEST_F(RestoreTest, FailedCredentialSaveRollsBackEveryTouchedId) {
  // B's save fails after A was overwritten: A gets its old credential back
  // and B, which had none, has none again.
  const auto failure = CredentialStoreFailure::platform_failure("locked");
  // The fault applies to the next write whose key matches this pattern, here B's first chunk.
  backend_->fail_next_write("auth-B-chunk-*-0.Meterlo.auth", failure);
  const auto mark = log_mark();
  const auto events_before = events().size();
  auto result = restore(file_);
  ASSERT_FALSE(result);
  // An unchanged event count shows the restore stopped before it saved any settings.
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

// The stored value already equals the old credential, yet the expected state still holds after the
// rollback writes it again.
TEST_F(RestoreTest, ASaveThatFailsAtItsMetaEntryEndsWithThePreviousCredential) {
  // A's new chunks are written when its meta entry fails: A's old credential
  // is still the stored one, and the rollback stores it again all the same.
  backend_->fail_next_write("auth-A-meta.Meterlo.auth", CredentialStoreFailure::platform_failure("locked"));
  auto result = restore(file_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "keyring metadata could not be saved: Platform secure storage failure: locked");
  expect_previous_state();
}

// The fault is on removing C's meta entry, the step that deletes the stale profile.
TEST_F(RestoreTest, FailedStaleDeleteRollsBack) {
  // C's delete fails at its meta entry, so C's credential is still stored;
  // its rollback save writes beside it and goes through.
  backend_->fail_on(MemoryCredentialBackend::Operation::Remove, "auth-C-meta.Meterlo.auth",
                    CredentialStoreFailure::platform_failure("gone away"));
  auto result = restore(file_);
  backend_->clear_failures();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "keyring entry could not be removed: Platform secure storage failure: gone away");
  expect_previous_state();
}

// The first emit fails, which is the restore's own settings save, so all three credential ids (A,
// B, C) were already touched and settings is reported as true.
TEST_F(RestoreTest, FailedSettingsSaveRestoresSettingsAndCredentials) {
  shell_.fail_operation("emit", "event channel closed", 1);
  const auto mark = log_mark();
  auto result = restore(file_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "event channel closed");
  expect_previous_state();
  // The rollback's save announced the previous settings again.
  ASSERT_FALSE(events().empty());
  // The rollback's settings save emits successfully, carrying the previous German settings.
  EXPECT_EQ(events().back().second, current_settings().serialize());
  const auto lines = log_since(mark);
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "WARN rollback_restore - Rolling back settings backup restore(error: event channel closed, "
                      "credentials: 3, settings: true)"),
            lines.end())
      << ::testing::PrintToString(lines);
}

// Two emits fail, and writing C's meta entry fails. The error text is the stopping error followed
// by "; rollback failed: " and each rollback failure joined with "; ".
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

// A restore and a refresh of the same profile: the refresh has checked the
// keyring and is storing its result when the restore saves the backup's
// credential. The restore waits for that store and its credential stays.
class RestoreRaceTest : public meterlo::testing::CommandTest {
 protected:
  // The base class is built before any member, so the shared keyring and script are created here
  // and passed to the second constructor. There the same pointers go both to CommandTest and into
  // the fields.
  RestoreRaceTest()
      : RestoreRaceTest(std::make_shared<meterlo::testing::HoldingBackend>(),
                        std::make_shared<meterlo::testing::FakeAuthScript>()) {}
  RestoreRaceTest(std::shared_ptr<meterlo::testing::HoldingBackend> keyring,
                  std::shared_ptr<meterlo::testing::FakeAuthScript> script)
      : CommandTest({.sign_in = meterlo::testing::fake_auth_factory(script), .keyring = keyring}),
        keyring_(std::move(keyring)),
        script_(std::move(script)) {}

  // Kept so the test can hold and release keyring writes while a restore is running.
  std::shared_ptr<meterlo::testing::HoldingBackend> keyring_;
  std::shared_ptr<meterlo::testing::FakeAuthScript> script_;
};

// The poll runs in its own thread and is held at A's chunk write. Then the restore starts in a
// second thread and must stay blocked until the hold is released.
TEST_F(RestoreRaceTest, ARefreshOnItsWayDoesNotStoreOverTheRestoredCredential) {
  const settings::Settings with_a = settings_with({{"A", ProviderKind::openai}});
  save_settings(with_a);
  // The stored credential expires now. The script's refresh answers with "refreshed-old-A", which
  // expires an hour later.
  store("A", meterlo::testing::oauth_credential(ProviderKind::openai, "old-A", "r", meterlo::testing::now_millis()));
  script_->refresh = [](const tessun::AuthCredential& current) {
    return meterlo::Result<tessun::AuthCredential, tessun::ProviderAuthError>(meterlo::testing::oauth_credential(
        current.provider, "refreshed-old-A", "r2", meterlo::testing::now_millis() + 3600 * 1000));
  };
  auto file = encrypt_backup(SettingsBackup::create(with_a, {{"A", credential(ProviderKind::openai, "new-A")}}),
                             kPassword, kFastPolicy);
  ASSERT_TRUE(file) << file.error();

  keyring_->hold_write("auth-A-chunk-*-0.Meterlo.auth");  // the refresh's save
  auto poll = std::async(std::launch::async,
                         [&] { return accounts_.service->get_valid_auth("A", ProviderKind::openai); });
  // Waits up to 30 seconds for the poll to reach the held write. Without that wait the restore
  // could start before the refresh and prove nothing.
  ASSERT_TRUE(keyring_->wait_until_held(std::chrono::seconds(30))) << "the refresh never stored";
  auto restored =
      std::async(std::launch::async, [&] { return restore_backup(shell_, *accounts_.service, *file, kPassword, kFastPolicy); });
  // Without the profile's lock the restore would run through now.
  const bool restored_meanwhile = restored.wait_for(std::chrono::seconds(1)) == std::future_status::ready;
  // Lets the refresh's write finish first; the restore can only proceed after it.
  keyring_->release();
  auto polled = poll.get();
  ASSERT_TRUE(polled) << polled.error().text;
  auto done = restored.get();
  ASSERT_TRUE(done) << done.error();
  EXPECT_FALSE(restored_meanwhile) << "the restore wrote while the refresh was storing";
  // The restore wrote last, so the backup's credential replaces "refreshed-old-A".
  EXPECT_EQ(stored("A", ProviderKind::openai), credential(ProviderKind::openai, "new-A"));
}

}  // namespace
}  // namespace meterlo::backup
