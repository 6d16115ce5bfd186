/*
 * Implements the file backup commands: export_settings_file writes an encrypted backup into a
 * directory, and import_settings_file restores one. Both move the password into an
 * age::SecretString, check it with the backup rules, and only then reject a blank path. They pass
 * the shared sign-in service to the backup code and map failures through keyring_fault_or. The
 * import applies its changes through in_settings_order, so they run inside context.order among the
 * settings saves. After a successful import, forget_restored_usage drops the cached usage of every
 * profile in the restored settings.
 */
#include "commands/backup_commands.h"

#include <functional>
#include <utility>

#include "age_passphrase/secret.h"
#include "auth/keyring_fault.h"
#include "backup/backup_encryption.h"
#include "backup/file_backup.h"
#include "backup/restore.h"
#include "logger_setup/log.h"
#include "meterlo/utf8.h"
#include "settings/settings_store.h"

namespace meterlo::commands {
namespace {

// A text made only of Unicode whitespace, such as "  ", counts as blank, just like an empty one.
bool is_blank(std::string_view text) {
  return trim_unicode_whitespace(text).empty();
}

// The password argument, moved into wiped storage at once.
meterlo::Result<age::SecretString, std::string> password_arg(const Args& args) {
  auto text = args.text("password");
  if (!text) return meterlo::fail(std::move(text).error());
  return age::SecretString::take(*text);
}

// A restore's changes take their place among the settings saves.
backup::RunChanges in_settings_order(CommandContext& context) {
  // The closure captures context.order by reference, so it must not be used after the command's
  // context is gone. Each call hands the whole batch of changes to order.run.
  return [&order = context.order](const std::function<void()>& changes) { order.run(changes); };
}

CommandResult export_settings_file(CommandContext& context, const Args& args) {
  auto directory = args.text("directory");
  if (!directory) return meterlo::fail(std::move(directory).error());
  auto password = password_arg(args);
  if (!password) return meterlo::fail(std::move(password).error());

  // The password is checked before the directory, so a bad password is reported even when the
  // directory is blank as well.
  auto checked = backup::validate_export_password(std::move(password).value());
  if (!checked) return meterlo::fail(std::move(checked).error());
  if (is_blank(*directory)) return meterlo::fail(std::string("Backup directory cannot be empty."));

  auto exported = backup::export_backup_to_directory(context.shell, *context.state.provider_auth,
                                                     std::filesystem::path(*directory), *checked);
  if (!exported) {
    METERLO_LOG_ERROR("export_settings_file", "Failed to export settings backup(error: {})", exported.error());
    return meterlo::fail(auth::keyring_fault_or(exported.error(), "Failed to export settings backup."));
  }
  return null_answer();
}

CommandResult import_settings_file(CommandContext& context, const Args& args) {
  auto path = args.text("path");
  if (!path) return meterlo::fail(std::move(path).error());
  auto password = password_arg(args);
  if (!password) return meterlo::fail(std::move(password).error());

  auto checked = backup::validate_import_password(std::move(password).value());
  if (!checked) return meterlo::fail(std::move(checked).error());
  if (is_blank(*path)) return meterlo::fail(std::string("Backup path cannot be empty."));

  // Reading and decrypting use the default ScryptPolicy, and only the resulting changes pass
  // through the settings order.
  auto imported = backup::import_backup_file(context.shell, *context.state.provider_auth, std::filesystem::path(*path),
                                             *checked, backup::ScryptPolicy{}, in_settings_order(context));
  if (!imported) {
    METERLO_LOG_ERROR("import_settings_file", "Failed to import settings backup(error: {})", imported.error());
    return meterlo::fail(auth::keyring_fault_or(imported.error(), "Failed to import settings backup."));
  }
  // This runs only after a successful import, once the restored settings are in place.
  forget_restored_usage(context);
  return null_answer();
}

}  // namespace

// Rereads the settings as they now stand. If the read fails, nothing is forgotten and no error is
// reported. Otherwise forget_usage runs for each restored profile, including ones whose
// credentials did not change.
void forget_restored_usage(CommandContext& context) {
  auto restored = settings::read_settings(context.shell);
  if (!restored) return;
  for (const auto& profile : restored->provider_profiles) context.state.forget_usage(profile.id);
}

// Both commands run as tasks.
void register_backup_commands(Dispatcher& d) {
  d.add("export_settings_file", RunMode::task, export_settings_file);
  // A task: reading and decrypting the file (scrypt) keep no save waiting;
  // only its changes run in the order of the saves.
  d.add("import_settings_file", RunMode::task, import_settings_file);
}

}  // namespace meterlo::commands
