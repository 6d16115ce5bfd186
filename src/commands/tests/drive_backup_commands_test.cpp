// The Drive backup commands through the dispatcher, against a fake OAuth and
// Drive server, with this machine's real scrypt work factor.
#include "commands/drive_backup_commands.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "age_passphrase/age.h"
#include "backup/backup_encryption.h"
#include "backup/settings_backup.h"
#include "backup_test_support.h"
#include "command_test.h"
#include "drive_test_support.h"

namespace meterlo::commands {
namespace {

namespace fs = std::filesystem;
using backup::testing::credential;
using meterlo::testing::read_text;
using meterlo::testing::TempDir;
using tessun::ProviderKind;

// The backup password for the export and import tests. The length check refuses seven characters
// ("1234567") and lets eight ("12345678") through, so this phrase passes it.
constexpr const char* kPassword = "correct horse battery staple";

// The Drive service on the fake server is the application state's.
class DriveBackupCommandsTest : public backup::testing::DriveFixture, public meterlo::testing::CommandTest {
 protected:
  // DriveFixture is listed as the first base, so it is built first and drive_ exists when
  // CommandTest receives it. The fixture then starts with one profile, "openai-1", with its
  // credential and language "fr". The export test later expects to find that state in the
  // decrypted backup.
  DriveBackupCommandsTest() : CommandTest({.drive = drive_}) {
    save_settings(settings_with({{"openai-1", ProviderKind::openai}}, "fr"));
    store("openai-1", credential(ProviderKind::openai, "access-1"));
  }

  // Stores a token that is valid for an hour, so commands send "access-1" without renewing it.
  // "refresh-1" is what logout later posts to /revoke.
  void connect() { store_token({"access-1", "refresh-1", drive::unix_seconds_now() + 3600}); }
};

// Each malformed argument is refused by the command's own checks. The refusal writes no error
// line, sends no HTTP request and leaves no sign-in pending.
TEST_F(DriveBackupCommandsTest, ArgumentChecksAnswerWithoutLogOrRequest) {
  connect();
  // Both strings are 257 characters, one more than allowed. SignInCommands shows that a
  // 256-character message is accepted.
  const std::string long_text(257, 'x');
  const std::string long_id(257, 'a');
  struct Case {
    const char* command;
    Json args;
    std::string answer;
  };
  // Messages made only of blanks count as invalid, including an ideographic space plus a tab.
  // Import checks the password before the file ID: with an empty password and the bad ID "a/b",
  // the password error is the one returned.
  const Case cases[] = {
      {"start_google_drive_backup_auth", {{"callbackMessage", "   "}}, "Google Drive callback message is invalid."},
      {"start_google_drive_backup_auth",
       {{"callbackMessage", "\u3000\t"}},
       "Google Drive callback message is invalid."},
      {"start_google_drive_backup_auth", {{"callbackMessage", long_text}}, "Google Drive callback message is invalid."},
      {"delete_google_drive_backup", {{"fileId", ""}}, "Google Drive file ID is invalid"},
      {"delete_google_drive_backup", {{"fileId", "a/b"}}, "Google Drive file ID is invalid"},
      {"delete_google_drive_backup", {{"fileId", long_id}}, "Google Drive file ID is invalid"},
      {"import_settings_google_drive", {{"fileId", "a/b"}, {"password", ""}}, "Backup password length is invalid."},
      {"import_settings_google_drive", {{"fileId", "a/b"}, {"password", "x"}}, "Google Drive file ID is invalid"},
      {"import_settings_google_drive", {{"fileId", ""}, {"password", "x"}}, "Google Drive file ID is invalid"},
      {"export_settings_google_drive", {{"password", "1234567"}}, "Backup password length is invalid."},
  };
  // Marks the log so only lines written by these calls are checked.
  const auto before = log_mark();
  for (const Case& c : cases) {
    auto answer = call_with(c.command, c.args);
    ASSERT_FALSE(answer) << c.command << " " << c.args.dump();
    EXPECT_EQ(answer.error(), c.answer) << c.command << " " << c.args.dump();
  }
  EXPECT_TRUE(errors_since(before).empty());
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_FALSE(drive_->has_pending_authentication());

  // With fileId absent, the dispatcher's argument decoding rejects the call before the command
  // runs. rfind(prefix, 0) == 0 checks that the error begins with the "invalid args" text.
  auto missing = call("delete_google_drive_backup");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().rfind("invalid args `fileId` for command `delete_google_drive_backup`", 0), 0u);
}

// Covers start, the busy refusal, completion through a simulated browser redirect, the login
// check, and completing with nothing started.
TEST_F(DriveBackupCommandsTest, SignInCommands) {
  // 256 characters with blanks at both ends are taken as they are.
  const std::string message = " " + std::string(127, 'x') + "\u00e9" + std::string(126, 'y') + " ";
  // The answer is a JSON string holding the authorization address. Its query supplies the
  // redirect_uri and state that the browser step below must send back.
  auto url = call_with("start_google_drive_backup_auth", {{"callbackMessage", message}});
  ASSERT_TRUE(url) << url.error();
  const std::string address = nlohmann::json::parse(*url).get<std::string>();
  const auto params = url_query(address);

  // A second start while the first sign-in is pending fails. The caller gets the short message;
  // the log line carries the detail.
  const auto busy_mark = log_mark();
  auto second = call_with("start_google_drive_backup_auth", {{"callbackMessage", "again"}});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "Failed to start Google Drive authentication.");
  EXPECT_EQ(errors_since(busy_mark),
            std::vector<std::string>{"ERROR start_google_drive_backup_auth - Failed to start Google Drive backup "
                                     "authentication(error: Google Drive authentication is already in progress.)"});

  // The token endpoint answers the code exchange with a refresh token, so a token is stored and
  // the login check turns true.
  token_answer(200, R"({"access_token":"a","token_type":"Bearer","expires_in":3600,"refresh_token":"r"})");
  std::optional<CommandResult> completed;
  std::mutex mutex;
  // complete is sent through invoke rather than call because it blocks until the redirect arrives.
  // Its callback runs on a dispatcher thread, hence the mutex around completed.
  ASSERT_TRUE(dispatcher_.invoke("complete_google_drive_backup_auth", "{}", [&](CommandResult r) {
    std::lock_guard<std::mutex> guard(mutex);
    completed = std::move(r);
  }));
  // Plays the browser returning to the local redirect with a code and the matching state. The page
  // shows the callback message byte for byte, blanks and the accented letter included.
  auto page = browser_redirect(params.at("redirect_uri"), "code=c&state=" + params.at("state"));
  ASSERT_TRUE(page);
  EXPECT_EQ(page->body, message);
  EXPECT_EQ(page->header("Content-Type"), "text/plain; charset=utf-8");
  // Waiting for the dispatcher to go idle guarantees the callback has stored its result before it
  // is read.
  dispatcher_.wait_idle();
  ASSERT_TRUE(completed && *completed) << (completed ? completed->error() : "no answer");
  EXPECT_EQ(completed->value(), "null");
  // After a successful completion, is_google_drive_backup_login answers JSON true.
  EXPECT_EQ(call("is_google_drive_backup_login").value(), "true");

  // The completion consumed the pending sign-in, so another complete reports that none has been
  // started.
  const auto not_started_mark = log_mark();
  auto not_started = call("complete_google_drive_backup_auth");
  ASSERT_FALSE(not_started);
  EXPECT_EQ(not_started.error(), "Failed to complete Google Drive authentication.");
  EXPECT_EQ(errors_since(not_started_mark),
            std::vector<std::string>{"ERROR complete_google_drive_backup_auth - Failed to complete Google Drive backup "
                                     "authentication(error: Google Drive authentication has not been started.)"});
}

TEST_F(DriveBackupCommandsTest, CancelEndsTheWaitingCompletionWithoutAnErrorLine) {
  const auto before = log_mark();
  // Cancelling with nothing pending still answers null and writes no log line at all.
  EXPECT_EQ(call("cancel_google_drive_backup_auth").value(), "null");
  EXPECT_TRUE(log_since(before).empty());

  ASSERT_TRUE(call_with("start_google_drive_backup_auth", {{"callbackMessage", "m"}}));
  std::optional<CommandResult> completed;
  std::mutex mutex;
  ASSERT_TRUE(dispatcher_.invoke("complete_google_drive_backup_auth", "{}", [&](CommandResult r) {
    std::lock_guard<std::mutex> guard(mutex);
    completed = std::move(r);
  }));
  // The completion has taken the sign-in and waits for the browser.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Polls for up to 20 s until the completion has claimed the sign-in. Until then the cancel would
  // hit an unclaimed sign-in instead of the waiting completion.
  while (drive_->has_pending_authentication() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const auto cancel_mark = log_mark();
  EXPECT_EQ(call("cancel_google_drive_backup_auth").value(), "null");
  dispatcher_.wait_idle();
  // The cancelled completion answers with an error, yet both resulting log lines are INFO, not
  // ERROR.
  ASSERT_TRUE(completed && !*completed);
  EXPECT_EQ(completed->error(), "Failed to complete Google Drive authentication.");
  // Two threads write them: in either order.
  auto lines = log_since(cancel_mark);
  // Sorting makes the comparison independent of which thread logged first.
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines,
            (std::vector<std::string>{
                "INFO cancel_google_drive_backup_auth - Cancelled the pending Google Drive backup authentication",
                "INFO complete_google_drive_backup_auth - Google Drive backup authentication was cancelled"}));
  // A new sign-in starts at once.
  ASSERT_TRUE(call_with("start_google_drive_backup_auth", {{"callbackMessage", "m"}}));
  // Cancelling a sign-in that no completion has claimed clears it outright, as the pending flag
  // then shows.
  EXPECT_EQ(call("cancel_google_drive_backup_auth").value(), "null");
  EXPECT_FALSE(drive_->has_pending_authentication());
}

// With no stored token, list and delete fail before any request is sent. The delete log line
// includes the fileId it was given.
TEST_F(DriveBackupCommandsTest, NotConnected) {
  const auto before = log_mark();
  auto list = call("list_google_drive_backups");
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error(), "Failed to list Google Drive backups.");
  auto removed = call_with("delete_google_drive_backup", {{"fileId", "abc"}});
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error(), "Failed to delete Google Drive backup.");
  EXPECT_EQ(errors_since(before),
            (std::vector<std::string>{
                "ERROR list_google_drive_backups - Failed to list Google Drive backups(error: Google Drive is not "
                "connected.)",
                "ERROR delete_google_drive_backup - Failed to delete Google Drive backup(fileId: abc, error: Google "
                "Drive is not connected.)"}));
  // With no token stored, the login check answers false rather than an error.
  EXPECT_EQ(call("is_google_drive_backup_login").value(), "false");
  EXPECT_TRUE(server_.requests().empty());
}

// The token expires in 30 s, and the renewal seen below shows that counts as due. The token
// handler sleeps 300 ms so all five lists overlap while a single renewal is out.
TEST_F(DriveBackupCommandsTest, ConcurrentListsRenewTheTokenOnce) {
  store_token({"expiring", "refresh-1", drive::unix_seconds_now() + 30});
  server_.on("POST", "/token", [](const httplib::Request&, httplib::Response& response) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    response.set_content(R"({"access_token":"renewed","token_type":"Bearer","expires_in":3600})", "application/json");
  });
  server_.on("GET", "/drive/v3/files", [](const httplib::Request& request, httplib::Response& response) {
    // Any token other than the renewed one gets a 401, so a list that went out with "expiring"
    // would fail.
    if (request.get_header_value("Authorization") != "Bearer renewed") {
      response.status = 401;
      return;
    }
    // Without pageToken the server returns f2 and nextPageToken "p2"; with it, f1 and no further
    // token. Each list therefore makes two requests: five lists, ten requests.
    if (!request.has_param("pageToken")) {
      response.set_content(R"({"files":[{"id":"f2","name":"Meterlo-backup-2.age","size":"20"}],"nextPageToken":"p2"})",
                           "application/json");
    } else {
      response.set_content(
          R"({"files":[{"id":"f1","name":"Meterlo-backup-1.age","createdTime":"2025-01-01T00:00:00Z"}]})",
          "application/json");
    }
  });
  std::mutex mutex;
  std::vector<CommandResult> answers;
  for (int i = 0; i < 5; ++i) {
    // Five lists are queued at once. Each callback appends under the mutex because the callbacks
    // run on dispatcher threads.
    ASSERT_TRUE(dispatcher_.invoke("list_google_drive_backups", "{}", [&](CommandResult r) {
      std::lock_guard<std::mutex> guard(mutex);
      answers.push_back(std::move(r));
    }));
  }
  dispatcher_.wait_idle();
  ASSERT_EQ(answers.size(), 5u);
  for (const auto& answer : answers) {
    ASSERT_TRUE(answer) << answer.error();
    // Files come in page order, every field is present with null where the server omitted it, and
    // size stays the string "20".
    EXPECT_EQ(answer.value(),
              R"([{"id":"f2","name":"Meterlo-backup-2.age","size":"20","createdTime":null,"modifiedTime":null},)"
              R"({"id":"f1","name":"Meterlo-backup-1.age","size":null,"createdTime":"2025-01-01T00:00:00Z",)"
              R"("modifiedTime":null}])");
  }
  // One renewal served all five lists.
  EXPECT_EQ(requests_to("/token").size(), 1u);
  EXPECT_EQ(requests_to("/drive/v3/files").size(), 10u);
  // The renewal answer carried no refresh token, so the stored one is kept alongside the new
  // access token.
  EXPECT_EQ(stored_token()->access_token, "renewed");
  EXPECT_EQ(stored_token()->refresh_token, "refresh-1");
}

// Decrypts `file` with the age tool, through a terminal; nullopt when age
// refused it.
std::optional<std::string> age_cli_decrypt(const std::string& file, const std::string& passphrase) {
  // A temporary directory holds the encrypted input and the decrypted output.
  const TempDir dir;
  std::ofstream(dir / "in.age", std::ios::binary) << file;
  ::setenv("AGE_TTY_PASSPHRASE", passphrase.c_str(), 1);
  const std::string command = "python3 '" + std::string(METERLO_AGE_TTY_HELPER) + "' age -d -o '" +
                              (dir / "out.json").string() + "' '" + (dir / "in.age").string() + "' >/dev/null 2>&1";
  // std::system returns 0 only when the shell command succeeded; all tool output is discarded.
  const int status = std::system(command.c_str());
  ::unsetenv("AGE_TTY_PASSPHRASE");
  std::optional<std::string> out;
  // Output is read only on success, so a refused passphrase or a malformed file yields nullopt.
  if (status == 0) out = read_text(dir / "out.json");
  return out;
}

TEST_F(DriveBackupCommandsTest, ExportUploadsAnAgeFileThatImportRestores) {
  connect();
  std::vector<httplib::MultipartFormData> parts;
  std::mutex mutex;
  // Records every multipart part, guarded by the mutex because the handler runs on the server's
  // thread, and answers with the new file's id.
  server_.on("POST", "/upload/drive/v3/files", [&](const httplib::Request& request, httplib::Response& response) {
    std::lock_guard<std::mutex> guard(mutex);
    for (const auto& [name, part] : request.files) parts.push_back(part);
    response.set_content(R"({"id":"new-file"})", "application/json");
  });
  auto exported = call_with("export_settings_google_drive", {{"password", kPassword}});
  ASSERT_TRUE(exported) << exported.error();
  EXPECT_EQ(exported.value(), "null");

  const auto uploads = requests_to("/upload/drive/v3/files");
  ASSERT_EQ(uploads.size(), 1u);
  // The upload goes out as a multipart request carrying the bearer token from connect().
  EXPECT_EQ(uploads[0].target, "/upload/drive/v3/files?uploadType=multipart");
  EXPECT_EQ(uploads[0].header("Authorization"), "Bearer access-1");
  ASSERT_EQ(parts.size(), 2u);
  // The test does not assume the order of the two parts.
  const auto& metadata = parts[0].name == "metadata" ? parts[0] : parts[1];
  const auto& file = parts[0].name == "file" ? parts[0] : parts[1];
  // ordered_json keeps key order, so begin() confirms "name" comes first. The exact string on the
  // next lines also pins compact output and the appDataFolder parent.
  const auto meta = nlohmann::ordered_json::parse(metadata.content);
  ASSERT_EQ(meta.size(), 2u);
  EXPECT_EQ(meta.begin().key(), "name");
  const std::string name = meta["name"].get<std::string>();
  EXPECT_TRUE(name.starts_with("Meterlo-backup-") && name.ends_with(".age")) << name;
  EXPECT_EQ(metadata.content, R"({"name":")" + name + R"(","parents":["appDataFolder"]})");
  EXPECT_EQ(file.content_type, "application/octet-stream");

  // The file part is an age file that the age tool opens with the password.
  if (std::system("command -v age >/dev/null 2>&1") == 0) {
    const auto plaintext = age_cli_decrypt(file.content, kPassword);
    ASSERT_TRUE(plaintext) << "age could not decrypt the upload";
    // The decrypted text is a settings backup: language "fr" and the single fixture credential.
    const std::vector<unsigned char> bytes(plaintext->begin(), plaintext->end());
    auto document = backup::parse_settings_backup(bytes);
    ASSERT_TRUE(document);
    EXPECT_EQ(document->settings.language, "fr");
    EXPECT_EQ(document->credentials.size(), 1u);
  } else {
    ADD_FAILURE() << "the age tool is not installed";
  }

  // Import restores it.
  server_.reply("GET", "/drive/v3/files/new-file", 200, file.content, "application/octet-stream");
  // The state is replaced with another profile, credential and language, so the import must
  // overwrite all three.
  save_settings(settings_with({{"anthropic-9", ProviderKind::anthropic}}, "ja"));
  store("anthropic-9", credential(ProviderKind::anthropic, "other"));
  auto imported = call_with("import_settings_google_drive", {{"fileId", "new-file"}, {"password", kPassword}});
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_EQ(current_settings().language, "fr");
  // The backup's credential comes back, and the one absent from the backup is removed.
  EXPECT_EQ(stored("openai-1", ProviderKind::openai), credential(ProviderKind::openai, "access-1"));
  EXPECT_EQ(stored("anthropic-9", ProviderKind::anthropic), std::nullopt);
  // The download request uses alt=media.
  EXPECT_EQ(requests_to("/drive/v3/files/new-file")[0].target, "/drive/v3/files/new-file?alt=media");
}

// As with a file: a stale save sent while the backup was being fetched is
// written before the restored settings.
TEST_F(DriveBackupCommandsTest, ARestoreIsWrittenAfterTheSavesSentBeforeIt) {
  connect();
  // The expected final state is captured before anything changes, and the backup is built from
  // that same state.
  const settings::Settings restored = current_settings();
  auto file = backup::build_encrypted_backup(shell_, *accounts_.service, age::SecretString(kPassword));
  ASSERT_TRUE(file) << file.error();
  server_.reply("GET", "/drive/v3/files/f_1", 200, std::string(file->begin(), file->end()), "application/octet-stream");
  // The stale settings are built from the changed state, with a different language, so a wrong
  // write order would leave "de" or "ja" behind.
  save_settings(settings_with({{"anthropic-9", ProviderKind::anthropic}}, "ja"));
  settings::Settings stale = current_settings();
  stale.language = "de";

  // The hold keeps both commands from running until released. The poll waits until both are
  // queued, or until the restore has already answered so the wait cannot hang. 180 s allows for
  // key derivation on a loaded machine.
  meterlo::testing::OrderHold hold(dispatcher_);
  auto save = send("save_settings", {{"settings", Json::parse(settings::serialize(stale))}});
  auto restore = send("import_settings_google_drive", {{"fileId", "f_1"}, {"password", kPassword}});
  // The restore derives its key first: about a second of this machine's
  // quiet speed, which a loaded machine stretches many times over.
  ASSERT_TRUE(meterlo::testing::poll_until([&] { return dispatcher_.order().waiting() == 2 || answered(restore); },
                                           std::chrono::seconds(180)));
  // On release the stale save is written first and the restore after it, so the restored settings
  // are what remain.
  hold.release();
  dispatcher_.wait_idle();
  ASSERT_TRUE(answered(save) && answered(restore));
  EXPECT_TRUE(save.get());
  auto result = restore.get();
  EXPECT_TRUE(result) << result.error();
  // The saved settings equal the state captured before the changes, not the stale language.
  EXPECT_EQ(current_settings(), restored);
}

TEST_F(DriveBackupCommandsTest, ExportEncryptsBeforeLookingForTheToken) {
  const auto before = log_mark();
  // The eight-character password passes the length check. With no token stored, the export then
  // fails as not connected.
  auto exported = call_with("export_settings_google_drive", {{"password", "12345678"}});
  ASSERT_FALSE(exported);
  EXPECT_EQ(exported.error(), "Failed to export settings backup to Google Drive.");
  EXPECT_EQ(errors_since(before), std::vector<std::string>{"ERROR export_settings_google_drive - Failed to export "
                                                           "settings backup to Google Drive(error: Google Drive is not "
                                                           "connected.)"});
  // No request reached the server.
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(DriveBackupCommandsTest, ImportOfAnOversizedFileChangesNothing) {
  connect();
  // The served body is one byte over kMaxDownloadBytes.
  server_.reply("GET", "/drive/v3/files/big", 200, std::string(drive::kMaxDownloadBytes + 1, 'b'),
                "application/octet-stream");
  const auto before_state = snapshot();
  const auto before = log_mark();
  // The size check fails the import: the error names the size limit, not the password "x".
  // Settings and credentials are left exactly as they were.
  auto imported = call_with("import_settings_google_drive", {{"fileId", "big"}, {"password", "x"}});
  ASSERT_FALSE(imported);
  EXPECT_EQ(imported.error(), "Failed to import settings backup from Google Drive.");
  EXPECT_EQ(
      errors_since(before),
      std::vector<std::string>{"ERROR import_settings_google_drive - Failed to import settings backup from Google "
                               "Drive(fileId: big, error: Google Drive file exceeds the size limit(maxBytes: "
                               "16777216))"});
  EXPECT_EQ(snapshot(), before_state);
}

TEST_F(DriveBackupCommandsTest, DeleteAndLogout) {
  connect();
  // Status 204 counts as a successful delete. For 404, the logged error carries both the status
  // and the response body.
  server_.reply("DELETE", "/drive/v3/files/f_1", 204, "");
  server_.reply("DELETE", "/drive/v3/files/gone", 404, "File not found");
  EXPECT_EQ(call_with("delete_google_drive_backup", {{"fileId", "f_1"}}).value(), "null");
  const auto before = log_mark();
  auto missing = call_with("delete_google_drive_backup", {{"fileId", "gone"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Failed to delete Google Drive backup.");
  EXPECT_EQ(
      errors_since(before),
      std::vector<std::string>{"ERROR delete_google_drive_backup - Failed to delete Google Drive backup(fileId: "
                               "gone, error: delete Google Drive file rejected(status: 404, body: File not found))"});

  // The revocation fails; the logout does not.
  server_.reply("POST", "/revoke", 400, R"({"error":"invalid_token"})");
  // Logout answers null even though revocation returns 400. It posts the refresh token as the form
  // body.
  EXPECT_EQ(call("logout_google_drive_backup").value(), "null");
  const auto revocations = requests_to("/revoke");
  ASSERT_EQ(revocations.size(), 1u);
  EXPECT_EQ(revocations[0].body, "token=refresh-1");
  EXPECT_EQ(call("is_google_drive_backup_login").value(), "false");
  // After the first logout no token remains, so a second logout answers null and sends no further
  // revocation.
  EXPECT_EQ(call("logout_google_drive_backup").value(), "null");
  EXPECT_EQ(requests_to("/revoke").size(), 1u);
}

// One keyring holds the Drive token and the credentials. Locked: the login
// check says so without a prompt; each operation the user asks for brings
// one prompt, and refused, it sends nothing, changes nothing and says why.
TEST_F(DriveBackupCommandsTest, ALockedKeyringIsAskedOncePerOperation) {
  connect();
  // Both keyrings are locked and every unlock prompt is refused.
  for (const auto& backend : {drive_backend_, accounts_.backend}) {
    backend->set_locked(true);
    backend->set_unlock_answer(false);
  }
  // Counts Unlock calls across both backends, then clears their call logs, so each use reports
  // only the prompts since the previous one.
  auto unlocks = [&] {
    int n = 0;
    for (const auto& backend : {drive_backend_, accounts_.backend}) {
      for (const auto& c : backend->calls()) n += c.operation == haspel::MemoryCredentialBackend::Operation::Unlock;
      backend->clear_calls();
    }
    return n;
  };
  (void)unlocks();
  const auto before = snapshot();

  // The login check reports the lock and prompts nothing.
  EXPECT_EQ(call("is_google_drive_backup_login").error(), "The keyring is locked.");
  EXPECT_EQ(unlocks(), 0) << "the check never prompts";
  struct Case {
    const char* command;
    Json args;
  };
  const Case cases[] = {
      {"export_settings_google_drive", {{"password", kPassword}}},
      {"import_settings_google_drive", {{"fileId", "f_1"}, {"password", kPassword}}},
      {"list_google_drive_backups", Json::object()},
      {"delete_google_drive_backup", {{"fileId", "f_1"}}},
      {"logout_google_drive_backup", Json::object()},
  };
  // Each operation brings exactly one prompt across both backends. Once refused, it fails with the
  // lock message.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    auto answer = call_with(c.command, c.args);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "The keyring is locked.");
    EXPECT_EQ(unlocks(), 1);
  }
  // After the refused operations, no request reached the server and the saved state is unchanged.
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_EQ(snapshot(), before);
  // Logout, refused as well, left the stored token's entries in place.
  EXPECT_EQ(drive_backend_->credentials().size(), 2u) << "the token's chunk and meta entry stay";

  // Unreachable: said so, with no prompt.
  drive_backend_->fail_on(haspel::MemoryCredentialBackend::Operation::LockState, "",
                          haspel::CredentialStoreFailure::no_storage_access("no Secret Service"));
  // When the lock state cannot be read at all, commands report that the keyring cannot be reached
  // and prompt nothing.
  EXPECT_EQ(call("is_google_drive_backup_login").error(), "The keyring cannot be reached.");
  EXPECT_EQ(call("list_google_drive_backups").error(), "The keyring cannot be reached.");
  EXPECT_EQ(unlocks(), 0);
}

TEST_F(DriveBackupCommandsTest, LoginCheckFailureIsLogged) {
  // Only the read of that one entry fails, so the lock check passes and the error surfaces from
  // the read.
  drive_backend_->fail_on(haspel::MemoryCredentialBackend::Operation::Read, "primary-meta.Meterlo.morvane.auth",
                          haspel::CredentialStoreFailure::no_storage_access("locked"));
  const auto before = log_mark();
  auto checked = call("is_google_drive_backup_login");
  ASSERT_FALSE(checked);
  // The caller gets the short message. Exactly one ERROR line is logged; it must start with the
  // shown prefix, while the detail after "error: " is not checked.
  EXPECT_EQ(checked.error(), "Failed to check Google Drive backup login.");
  const auto errors = errors_since(before);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(
      errors[0].rfind("ERROR is_google_drive_backup_login - Failed to check Google Drive backup login(error: ", 0), 0u);
}

}  // namespace
}  // namespace meterlo::commands
