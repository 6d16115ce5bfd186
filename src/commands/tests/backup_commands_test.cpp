// export_settings_file and import_settings_file through the dispatcher, with
// this machine's real scrypt work factor.
#include "commands/backup_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "age_passphrase/age.h"
#include "backup/settings_backup.h"
#include "backup_test_support.h"

namespace meterlo::commands {
namespace {

namespace fs = std::filesystem;
using backup::testing::credential;
using tessun::ProviderKind;

// Used for both export and import; its length clears the password check, which the cases below
// show refuses 7 characters and accepts 8.
constexpr const char* kPassword = "correct horse battery staple";

// Fixture with two profiles, language "fr", non-default notification settings and one stored
// credential, for openai-1 only; exports go to home_/out, created empty.
class BackupCommandsTest : public backup::testing::BackupTest {
 protected:
  BackupCommandsTest() {
    auto settings = settings_with({{"openai-1", ProviderKind::openai}, {"google-2", ProviderKind::google}}, "fr");
    // Not the defaults, so that a backup shows it carries them.
    settings.usage_notifications_enabled = false;
    settings.usage_notification_thresholds = {60};
    save_settings(settings);
    store("openai-1", credential(ProviderKind::openai, "access-1"));
    fs::create_directories(home_ / "out");
  }

  // Lists what exports wrote, so tests can count files and check that a failed export wrote none.
  std::vector<fs::path> exported_files() const {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(home_ / "out")) out.push_back(entry.path());
    return out;
  }
};

TEST_F(BackupCommandsTest, ExportThenImportRestoresSettingsAndCredentials) {
  const auto mark = log_mark();
  auto exported = call_with("export_settings_file", {{"directory", (home_ / "out").string()}, {"password", kPassword}});
  ASSERT_TRUE(exported) << exported.error();
  EXPECT_EQ(*exported, "null");
  const auto files = exported_files();
  ASSERT_EQ(files.size(), 1u);
  const std::string name = files[0].filename().string();
  EXPECT_TRUE(name.starts_with("Meterlo-backup-") && name.ends_with(".age")) << name;
  // The name is compared only by length with a sample stamped to the second, so the moment of the
  // run does not matter.
  EXPECT_EQ(name.size(), std::string("Meterlo-backup-2025-03-07-09-05-02.age").size());

  // The file is one age file whose payload is the compact document.
  const std::string bytes = meterlo::testing::read_text(files[0]);
  const std::vector<unsigned char> file(bytes.begin(), bytes.end());
  // Decrypting with the largest work factor age accepts lets the file, written with this machine's
  // real scrypt factor, be read back.
  auto plaintext = age::decrypt(file, age::SecretString(kPassword), age::kMaxWorkFactor);
  ASSERT_TRUE(plaintext) << plaintext.error().to_string();
  auto document = backup::parse_settings_backup(*plaintext);
  ASSERT_TRUE(document);
  // Re-serializing the parsed document gives the very same bytes, so the export wrote the compact
  // form and nothing more.
  const age::SecureBytes compact = backup::serialize_settings_backup(*document);
  EXPECT_TRUE(std::equal(plaintext->begin(), plaintext->end(), compact.begin(), compact.end()));
  // The backup carries the current settings, thresholds {60} included, and only openai-1's
  // credential, since google-2 has none stored.
  EXPECT_EQ(document->settings, current_settings());
  EXPECT_EQ(document->settings.usage_notification_thresholds, std::vector<std::uint64_t>{60});
  EXPECT_EQ(document->credentials,
            (std::vector<backup::BackupCredential>{{"openai-1", credential(ProviderKind::openai, "access-1")}}));

  // Change both stores, then import the file.
  save_settings(settings_with({{"anthropic-9", ProviderKind::anthropic}}, "ja"));
  store("anthropic-9", credential(ProviderKind::anthropic, "other"));
  store("openai-1", credential(ProviderKind::openai, "newer"));
  auto imported = call_with("import_settings_file", {{"path", files[0].string()}, {"password", kPassword}});
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_EQ(current_settings(), document->settings);
  EXPECT_EQ(stored("openai-1", ProviderKind::openai), credential(ProviderKind::openai, "access-1"));
  EXPECT_EQ(stored("anthropic-9", ProviderKind::anthropic), std::nullopt);
  EXPECT_TRUE(errors_since(mark).empty());

  // A wrong password changes nothing and is logged with its cause.
  const auto before = snapshot();
  const auto wrong_mark = log_mark();
  auto wrong = call_with("import_settings_file", {{"path", files[0].string()}, {"password", "not it"}});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "Failed to import settings backup.");
  EXPECT_EQ(errors_since(wrong_mark), std::vector<std::string>{"ERROR import_settings_file - Failed to import "
                                                               "settings backup(error: Incorrect passphrase.)"});
  EXPECT_EQ(snapshot(), before);
}

// A locked keyring: the export and the restore each ask it to unlock once,
// and when the user refuses they change nothing and say why (no rollback
// was needed, and none is reported).
TEST_F(BackupCommandsTest, ARefusedUnlockIsAskedOnceAndAnsweredAsLocked) {
  // Built with kFastPolicy so this test pays no real key derivation, then written raw to
  // home_/backup.age.
  auto document = backup::SettingsBackup::create(settings_with({{"anthropic-9", ProviderKind::anthropic}}, "ja"),
                                                 {{"anthropic-9", credential(ProviderKind::anthropic, "other")}});
  auto file = backup::encrypt_backup(document, age::SecretString(kPassword), backup::testing::kFastPolicy);
  ASSERT_TRUE(file) << file.error();
  const fs::path path = home_ / "backup.age";
  {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(file->data()), static_cast<std::streamsize>(file->size()));
  }
  backend_->set_locked(true);
  backend_->set_unlock_answer(false);  // the prompt dismissed
  // Counts Unlock calls among the backend calls recorded since the last clear_calls.
  auto unlocks = [&] {
    int n = 0;
    for (const auto& c : backend_->calls()) n += c.operation == haspel::MemoryCredentialBackend::Operation::Unlock;
    return n;
  };
  const auto before = snapshot();

  // The export asks for an unlock once, answers that the keyring is locked and writes no file.
  backend_->clear_calls();
  auto exported = call_with("export_settings_file", {{"directory", (home_ / "out").string()}, {"password", kPassword}});
  ASSERT_FALSE(exported);
  EXPECT_EQ(exported.error(), "The keyring is locked.");
  EXPECT_EQ(unlocks(), 1);
  EXPECT_TRUE(exported_files().empty());

  backend_->clear_calls();
  const auto mark = log_mark();
  auto imported = call_with("import_settings_file", {{"path", path.string()}, {"password", kPassword}});
  ASSERT_FALSE(imported);
  EXPECT_EQ(imported.error(), "The keyring is locked.");
  EXPECT_EQ(unlocks(), 1);
  EXPECT_EQ(snapshot(), before);
  // DEBUG and TRACE lines are dropped, so only the unlock notice and the one error remain; any
  // rollback line would make this list longer.
  std::vector<std::string> lines;
  for (auto& line : log_since(mark)) {
    if (!line.starts_with("DEBUG") && !line.starts_with("TRACE")) lines.push_back(std::move(line));
  }
  const std::vector<std::string> expected = {
      "INFO unlock_for_change - The keyring stays locked",
      "ERROR import_settings_file - Failed to import settings backup(error: The keyring is locked.)"};
  EXPECT_EQ(lines, expected) << "no rollback, nothing else";
}

// A window's save sent while the restore was still opening its file, from
// the settings it read before the restore, is written before the restored
// settings, never over them: whether it names its members or not.
TEST_F(BackupCommandsTest, ARestoreIsWrittenAfterTheSavesSentBeforeIt) {
  // The export holds the fixture's settings, which become `restored`, the state the import must
  // end in.
  auto exported = call_with("export_settings_file", {{"directory", (home_ / "out").string()}, {"password", kPassword}});
  ASSERT_TRUE(exported) << exported.error();
  const auto files = exported_files();
  ASSERT_EQ(files.size(), 1u);
  const settings::Settings restored = current_settings();

  struct Case {
    const char* name;
    Json fields;  // null: a whole save
  };
  // Two kinds of save: a whole one (fields null) and one naming only language and use24HourTime.
  for (const Case& c : {Case{"whole", nullptr}, Case{"named members", Json::array({"language", "use24HourTime"})}}) {
    SCOPED_TRACE(c.name);
    save_settings(settings_with({{"anthropic-9", ProviderKind::anthropic}}, "ja"));
    // The stale save comes from settings read before the restore, then changed, so it would differ
    // from `restored` if written last.
    settings::Settings stale = current_settings();
    stale.language = "de";
    stale.use_24_hour_time = true;

    // OrderHold stops the ordered queue, so the save queues first; the restore decrypts, then
    // queues its change behind it.
    meterlo::testing::OrderHold hold(dispatcher_);
    auto save = send("save_settings", {{"settings", Json::parse(settings::serialize(stale))}, {"fields", c.fields}});
    auto restore = send("import_settings_file", {{"path", files[0].string()}, {"password", kPassword}});
    // Until the restore's changes wait behind the save (or the restore ended
    // without them, which is the fault this test is for).
    // The restore derives its key first: about a second of this machine's
    // quiet speed, which a loaded machine stretches many times over.
    ASSERT_TRUE(meterlo::testing::poll_until([&] { return dispatcher_.order().waiting() == 2 || answered(restore); },
                                             std::chrono::seconds(180)));
    // Releasing runs the save, then the restore, so the final settings must equal `restored`.
    hold.release();
    dispatcher_.wait_idle();
    ASSERT_TRUE(answered(save) && answered(restore));
    EXPECT_TRUE(save.get());
    auto result = restore.get();
    EXPECT_TRUE(result) << result.error();
    EXPECT_EQ(current_settings(), restored);
  }
}

// Files for the failures: a plain file passed as a directory, a header cut short, and two
// zero-filled files exactly at and one byte over kMaxFileSize.
TEST_F(BackupCommandsTest, ArgumentChecksAndFileFailures) {
  const fs::path folder = home_ / "out";
  const fs::path a_file = home_ / "plain.txt";
  std::ofstream(a_file) << "x";
  const fs::path damaged = home_ / "damaged.age";
  std::ofstream(damaged) << "age-encryption.org/v1\n-> scrypt";
  const fs::path exact = home_ / "exact.age";
  std::ofstream(exact).close();
  // The file at the limit passes the size check and fails at the header, while one byte more is
  // refused by size: the limit is inclusive.
  fs::resize_file(exact, age::kMaxFileSize);
  const fs::path too_big = home_ / "big.age";
  std::ofstream(too_big).close();
  fs::resize_file(too_big, age::kMaxFileSize + 1);

  struct Case {
    const char* command;
    Json args;
    std::string answer;
    std::string logged;  // empty: nothing logged
  };
  const std::string export_failed = "Failed to export settings backup.";
  const std::string import_failed = "Failed to import settings backup.";
  // The password length is checked before the directory or path (a blank directory with 7
  // characters reports the length); whitespace-only text, U+3000 included, counts as empty, but a
  // leading space before a real folder is kept and fails as invalid. Argument refusals are not
  // logged; file failures are logged with their cause.
  const Case cases[] = {
      {"export_settings_file",
       {{"directory", "   "}, {"password", "1234567"}},
       "Backup password length is invalid.",
       ""},
      {"export_settings_file",
       {{"directory", " \t "}, {"password", "12345678"}},
       "Backup directory cannot be empty.",
       ""},
      {"export_settings_file",
       {{"directory", a_file.string()}, {"password", "12345678"}},
       export_failed,
       "export_settings_file - Failed to export settings backup(error: Backup directory is invalid.)"},
      {"export_settings_file",
       {{"directory", " " + folder.string()}, {"password", "12345678"}},
       export_failed,
       "export_settings_file - Failed to export settings backup(error: Backup directory is invalid.)"},
      {"import_settings_file", {{"path", "  "}, {"password", ""}}, "Backup password length is invalid.", ""},
      {"import_settings_file", {{"path", "\u3000"}, {"password", "x"}}, "Backup path cannot be empty.", ""},
      {"import_settings_file",
       {{"path", (home_ / "missing.age").string()}, {"password", "x"}},
       import_failed,
       "import_settings_file - Failed to import settings backup(error: No such file or directory)"},
      {"import_settings_file",
       {{"path", folder.string()}, {"password", "x"}},
       import_failed,
       "import_settings_file - Failed to import settings backup(error: Backup file is invalid or too large.)"},
      {"import_settings_file",
       {{"path", too_big.string()}, {"password", "x"}},
       import_failed,
       "import_settings_file - Failed to import settings backup(error: Backup file is invalid or too large.)"},
      {"import_settings_file",
       {{"path", exact.string()}, {"password", "x"}},
       import_failed,
       "import_settings_file - Failed to import settings backup(error: Not an age v1 file.)"},
      {"import_settings_file",
       {{"path", damaged.string()}, {"password", "x"}},
       import_failed,
       "import_settings_file - Failed to import settings backup(error: Invalid age header: the file ends inside the "
       "header.)"},
  };
  // None of these failures may change either store or write a file.
  const auto before = snapshot();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump());
    const auto mark = log_mark();
    auto result = call_with(c.command, c.args);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.answer);
    const auto errors = errors_since(mark);
    if (c.logged.empty()) {
      EXPECT_TRUE(errors.empty()) << ::testing::PrintToString(errors);
    } else {
      EXPECT_EQ(errors, std::vector<std::string>{"ERROR " + c.logged});
    }
  }
  EXPECT_TRUE(exported_files().empty());
  EXPECT_EQ(snapshot(), before);
}

}  // namespace
}  // namespace meterlo::commands
