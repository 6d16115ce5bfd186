/*
 * Registers the Google Drive backup commands as tasks, each a thin handler over the
 * GoogleDriveBackupService kept in the shared AppState. Handlers validate their arguments first,
 * then go through the service to the keyring, where an operation the user asked for unlocks it
 * once before its reads, and then call the drive client with the access token. Detailed errors go
 * to the log, while the page gets a fixed message passed through auth::keyring_fault_or. Export
 * encrypts the backup before fetching the token; import downloads, hands the restore's changes to
 * CommandOrder::run so they take their turn among ordered saves, then clears restored usage.
 */
#include "commands/drive_backup_commands.h"

#include <functional>
#include <span>
#include <utility>

#include "age_passphrase/secret.h"
#include "auth/keyring_fault.h"
#include "backup/backup_encryption.h"
#include "backup/backup_file_name.h"
#include "backup/drive_backup_service.h"
#include "backup/restore.h"
#include "commands/backup_commands.h"
#include "drive_client/drive_files.h"
#include "logger_setup/log.h"
#include "meterlo/json_text.h"
#include "meterlo/utf8.h"

namespace meterlo::commands {
namespace {

// Upper bound, in Unicode scalar values as char_count counts them, on the callback message: 256
// passes, 257 is refused.
constexpr std::size_t kMaxCallbackMessageChars = 256;

// Dereferences the state's google_drive_backup member without a check, so it must be set before
// any of these commands run.
backup::GoogleDriveBackupService& drive_service(CommandContext& context) {
  return *context.state.google_drive_backup;
}

// Unicode scalar values of valid UTF-8 text.
std::size_t char_count(std::string_view text) {
  // Counts every byte that is not a continuation byte (10xxxxxx), so each lead byte starts one
  // value: é as two bytes counts 1, and a four-byte emoji also counts 1.
  std::size_t count = 0;
  for (char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

// The password argument, moved into wiped storage at once.
meterlo::Result<age::SecretString, std::string> password_arg(const Args& args) {
  auto text = args.text("password");
  if (!text) return meterlo::fail(std::move(text).error());
  return age::SecretString::take(*text);
}

CommandResult start_google_drive_backup_auth(CommandContext& context, const Args& args) {
  auto message = args.text("callbackMessage");
  if (!message) return meterlo::fail(std::move(message).error());
  // A blank message (only Unicode whitespace) or an overlong one is refused with one fixed text
  // before the service is touched.
  if (trim_unicode_whitespace(*message).empty() || char_count(*message) > kMaxCallbackMessageChars) {
    return meterlo::fail(std::string("Google Drive callback message is invalid."));
  }
  // The service's error text goes only to the log; on success the URL is answered as a JSON
  // string.
  auto url = drive_service(context).start_authentication(*message);
  if (!url) {
    METERLO_LOG_ERROR("start_google_drive_backup_auth", "Failed to start Google Drive backup authentication(error: {})",
                      url.error());
    return meterlo::fail(std::string("Failed to start Google Drive authentication."));
  }
  return meterlo::json::string_text(*url);
}

CommandResult complete_google_drive_backup_auth(CommandContext& context, const Args&) {
  auto completed = drive_service(context).complete_authentication();
  if (!completed) {
    // The user's own cancel is no fault; the answer stays the same.
    if (completed.error() == backup::kDriveAuthenticationCancelled) {
      METERLO_LOG_INFO("complete_google_drive_backup_auth", "Google Drive backup authentication was cancelled");
    } else {
      METERLO_LOG_ERROR("complete_google_drive_backup_auth",
                        "Failed to complete Google Drive backup authentication(error: {})", completed.error());
    }
    // The error text and the generic message both go to auth::keyring_fault_or, which picks the
    // page's answer; the cancel case takes this same path.
    return meterlo::fail(auth::keyring_fault_or(completed.error(), "Failed to complete Google Drive authentication."));
  }
  return null_answer();
}

// Ends a sign-in that was started (the browser could not be opened, or the
// user gave up on it); a completion waiting for it fails. Null also when
// there is none.
CommandResult cancel_google_drive_backup_auth(CommandContext& context, const Args&) {
  // The result of cancel_authentication only decides whether to log; the answer is null either
  // way.
  if (drive_service(context).cancel_authentication()) {
    METERLO_LOG_INFO("cancel_google_drive_backup_auth", "Cancelled the pending Google Drive backup authentication");
  }
  return null_answer();
}

CommandResult logout_google_drive_backup(CommandContext& context, const Args&) {
  auto done = drive_service(context).logout();
  if (!done) {
    METERLO_LOG_ERROR("logout_google_drive_backup", "Failed to log out of Google Drive(error: {})", done.error());
    return meterlo::fail(auth::keyring_fault_or(done.error(), "Failed to log out of Google Drive."));
  }
  return null_answer();
}

CommandResult is_google_drive_backup_login(CommandContext& context, const Args&) {
  backup::GoogleDriveBackupService& service = drive_service(context);
  auto logged_in = service.is_logged_in();
  if (!logged_in) {
    METERLO_LOG_ERROR("is_google_drive_backup_login", "Failed to check Google Drive backup login(error: {})",
                      logged_in.error());
    // A token the keyring keeps locked away may well be there: the page
    // shows the keyring's state, not "not connected".
    if (auto fault = service.keyring_fault()) return meterlo::fail(std::string(auth::keyring_fault_text(*fault)));
    return meterlo::fail(std::string("Failed to check Google Drive backup login."));
  }
  // The login state is answered as the JSON literal true or false.
  return std::string(*logged_in ? "true" : "false");
}

// The Drive token for an operation the user asked for: a locked keyring is
// asked to unlock first, the operation's one prompt.
meterlo::Result<std::string, std::string> token_for_user(backup::GoogleDriveBackupService& service) {
  // A failed unlock ends the operation before any token is read, and its error passes on
  // unchanged.
  if (auto opened = service.unlock_for_change(); !opened) return meterlo::fail(std::move(opened).error());
  return service.access_token();
}

meterlo::Result<std::vector<drive::GoogleDriveFile>, std::string> list_backups(
    backup::GoogleDriveBackupService& service) {
  auto token = token_for_user(service);
  if (!token) return meterlo::fail(std::move(token).error());
  // One listing call with drive::kListPageSize as the page size; a drive client error becomes text
  // through to_string.
  auto files = drive::list_app_data_files(service.drive_api(), *token, drive::kListPageSize);
  if (!files) return meterlo::fail(files.error().to_string());
  return std::move(files).value();
}

CommandResult list_google_drive_backups(CommandContext& context, const Args&) {
  auto files = list_backups(drive_service(context));
  if (!files) {
    METERLO_LOG_ERROR("list_google_drive_backups", "Failed to list Google Drive backups(error: {})", files.error());
    return meterlo::fail(auth::keyring_fault_or(files.error(), "Failed to list Google Drive backups."));
  }
  return drive::serialize_drive_files(*files);
}

meterlo::Result<void, std::string> delete_backup(backup::GoogleDriveBackupService& service, const std::string& id) {
  auto token = token_for_user(service);
  if (!token) return meterlo::fail(std::move(token).error());
  auto deleted = drive::delete_file(service.drive_api(), *token, id);
  if (!deleted) return meterlo::fail(deleted.error().to_string());
  return {};
}

CommandResult delete_google_drive_backup(CommandContext& context, const Args& args) {
  auto file_id = args.text("fileId");
  if (!file_id) return meterlo::fail(std::move(file_id).error());
  // The id is validated before token_for_user, so a malformed id is refused without a keyring
  // prompt; the validated value, not the raw argument, is sent to Drive.
  auto checked = drive::validate_file_id(*file_id);
  if (!checked) return meterlo::fail(checked.error().to_string());
  auto deleted = delete_backup(drive_service(context), *checked);
  if (!deleted) {
    // The log records the raw fileId argument as the page sent it.
    METERLO_LOG_ERROR("delete_google_drive_backup", "Failed to delete Google Drive backup(fileId: {}, error: {})",
                      *file_id, deleted.error());
    return meterlo::fail(auth::keyring_fault_or(deleted.error(), "Failed to delete Google Drive backup."));
  }
  return null_answer();
}

meterlo::Result<void, std::string> export_backup(CommandContext& context, const age::SecretString& password) {
  backup::GoogleDriveBackupService& service = drive_service(context);
  // One keyring holds the credentials and the Drive token: asked once here,
  // it is open for both reads below.
  if (auto opened = service.unlock_for_change(); !opened) return meterlo::fail(std::move(opened).error());
  // The document is encrypted before the Drive token is looked at.
  auto encrypted = backup::build_encrypted_backup(context.shell, *context.state.provider_auth, password);
  if (!encrypted) return meterlo::fail(std::move(encrypted).error());
  auto token = service.access_token();
  if (!token) return meterlo::fail(std::move(token).error());
  // The file name is taken at upload time, and the encrypted bytes are viewed as chars through a
  // string_view over the same buffer.
  const std::string name = backup::backup_file_name();
  const std::string_view bytes(reinterpret_cast<const char*>(encrypted->data()), encrypted->size());
  auto uploaded = drive::upload_app_data_file(service.drive_api(), *token, name, bytes);
  if (!uploaded) return meterlo::fail(uploaded.error().to_string());
  return {};
}

CommandResult export_settings_google_drive(CommandContext& context, const Args& args) {
  auto password = password_arg(args);
  if (!password) return meterlo::fail(std::move(password).error());
  // Export checks the password with validate_export_password, while import uses
  // validate_import_password; the secret is moved in, not copied.
  auto checked = backup::validate_export_password(std::move(password).value());
  if (!checked) return meterlo::fail(std::move(checked).error());
  auto exported = export_backup(context, *checked);
  if (!exported) {
    METERLO_LOG_ERROR("export_settings_google_drive", "Failed to export settings backup to Google Drive(error: {})",
                      exported.error());
    return meterlo::fail(auth::keyring_fault_or(exported.error(), "Failed to export settings backup to Google Drive."));
  }
  return null_answer();
}

meterlo::Result<void, std::string> import_backup(CommandContext& context, const std::string& id,
                                                 const age::SecretString& password) {
  backup::GoogleDriveBackupService& service = drive_service(context);
  // The import's one prompt, here, opens the keyring for the restore's changes too.
  auto token = token_for_user(service);
  if (!token) return meterlo::fail(std::move(token).error());
  // The download is capped at drive::kMaxDownloadBytes, and the bytes are then viewed as unsigned
  // char for restore_backup.
  auto bytes = drive::download_file(service.drive_api(), *token, id, drive::kMaxDownloadBytes);
  if (!bytes) return meterlo::fail(bytes.error().to_string());
  // The restore callback forwards its changes to order.run, which blocks until they have run among
  // the ordered calls; this handler is registered as a task, not an ordered call, so it never
  // waits on itself.
  const std::span<const unsigned char> file(reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size());
  // The download and the decryption keep no save waiting; the changes take
  // their place among the settings saves.
  return backup::restore_backup(context.shell, *context.state.provider_auth, file, password, backup::ScryptPolicy{},
                                [&order = context.order](const std::function<void()>& changes) { order.run(changes); });
}

CommandResult import_settings_google_drive(CommandContext& context, const Args& args) {
  auto file_id = args.text("fileId");
  if (!file_id) return meterlo::fail(std::move(file_id).error());
  auto password = password_arg(args);
  if (!password) return meterlo::fail(std::move(password).error());
  // The password is checked before the file id, so when both are bad the page sees the password
  // error.
  auto checked_password = backup::validate_import_password(std::move(password).value());
  if (!checked_password) return meterlo::fail(std::move(checked_password).error());
  auto checked_id = drive::validate_file_id(*file_id);
  if (!checked_id) return meterlo::fail(checked_id.error().to_string());
  auto imported = import_backup(context, *checked_id, *checked_password);
  if (!imported) {
    METERLO_LOG_ERROR("import_settings_google_drive",
                      "Failed to import settings backup from Google Drive(fileId: {}, error: {})", *file_id,
                      imported.error());
    return meterlo::fail(
        auth::keyring_fault_or(imported.error(), "Failed to import settings backup from Google Drive."));
  }
  // Usage is cleared only after a successful restore; a failed import leaves what the tray and
  // notifications hold.
  forget_restored_usage(context);
  return null_answer();
}

}  // namespace

// None of these commands is ordered; only the restore step inside the import joins the ordered
// queue, through CommandOrder::run.
void register_drive_backup_commands(Dispatcher& d) {
  d.add("start_google_drive_backup_auth", RunMode::task, start_google_drive_backup_auth);
  // Waits for the browser without a time limit; the task pool grows around it.
  d.add("complete_google_drive_backup_auth", RunMode::task, complete_google_drive_backup_auth);
  d.add("cancel_google_drive_backup_auth", RunMode::task, cancel_google_drive_backup_auth);
  d.add("logout_google_drive_backup", RunMode::task, logout_google_drive_backup);
  // Reads the keyring, which may prompt: never on the calling (GTK) thread.
  d.add("is_google_drive_backup_login", RunMode::task, is_google_drive_backup_login);
  d.add("list_google_drive_backups", RunMode::task, list_google_drive_backups);
  d.add("delete_google_drive_backup", RunMode::task, delete_google_drive_backup);
  d.add("export_settings_google_drive", RunMode::task, export_settings_google_drive);
  d.add("import_settings_google_drive", RunMode::task, import_settings_google_drive);
}

}  // namespace meterlo::commands
