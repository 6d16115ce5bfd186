/*
 * Moves encrypted backups between disk and the restore code. Export builds the encrypted bytes
 * with build_encrypted_backup and writes them with write_atomic under backup_file_name() inside
 * the chosen folder. Import checks the path's type and size first, then reads the whole file into
 * memory and hands the bytes to restore_backup.
 */
#include "backup/file_backup.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#include "age_passphrase/age.h"
#include "backup/backup_file_name.h"
#include "backup/restore.h"
#include "meterlo/write_atomic.h"

namespace meterlo::backup {

namespace fs = std::filesystem;

meterlo::Result<fs::path, std::string> export_backup_to_directory(app::ShellServices& shell,
                                                                  auth::ProviderAuthService& auth,
                                                                  const fs::path& directory,
                                                                  const age::SecretString& password,
                                                                  const ScryptPolicy& policy) {
  std::error_code error;
  // The error_code overload does not throw, so a missing path and a failed check both end in this
  // one message.
  if (!fs::is_directory(directory, error)) return meterlo::fail(std::string("Backup directory is invalid."));
  const fs::path target = directory / backup_file_name();
  auto encrypted = build_encrypted_backup(shell, auth, password, policy);
  if (!encrypted) return meterlo::fail(std::move(encrypted).error());
  // A view of the encrypted bytes as characters, with no copy, for write_atomic.
  const std::string_view bytes(reinterpret_cast<const char*>(encrypted->data()), encrypted->size());
  auto written = write_atomic(target, bytes);
  if (!written) return meterlo::fail(std::move(written).error());
  return target;
}

meterlo::Result<void, std::string> import_backup_file(app::ShellServices& shell, auth::ProviderAuthService& auth,
                                                      const fs::path& path, const age::SecretString& password,
                                                      const ScryptPolicy& policy, const RunChanges& run_changes) {
  std::error_code error;
  // fs::status follows links, so a link to a regular file passes the check below.
  const fs::file_status status = fs::status(path, error);
  if (error) return meterlo::fail(error.message());
  if (status.type() == fs::file_type::not_found) {
    // A missing file is reported with the standard text for "no such file or directory".
    return meterlo::fail(std::make_error_code(std::errc::no_such_file_or_directory).message());
  }
  if (!fs::is_regular_file(status)) return meterlo::fail(std::string("Backup file is invalid or too large."));
  const std::uintmax_t size = fs::file_size(path, error);
  if (error) return meterlo::fail(error.message());
  // The size limit is checked before reading, so the buffer never grows past age::kMaxFileSize.
  if (size > age::kMaxFileSize) return meterlo::fail(std::string("Backup file is invalid or too large."));

  std::ifstream in(path, std::ios::binary);
  if (!in) return meterlo::fail(std::string(std::strerror(errno)));
  std::vector<unsigned char> bytes;
  // Reserving the checked size keeps the read from growing the vector step by step.
  bytes.reserve(static_cast<std::size_t>(size));
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // Only the bad bit counts as a read failure; reaching the end of the file does not.
  if (in.bad()) return meterlo::fail(std::string("Backup file could not be read."));
  return restore_backup(shell, auth, bytes, password, policy, run_changes);
}

}  // namespace meterlo::backup
