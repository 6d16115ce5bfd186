/*
 * Relates the launcher and the resident in an installed layout, and checks the resident before it
 * is started. The resident lives at lib/meterlo/ plus kResidentFileName, either in the folder
 * above the launcher's folder or in the launcher's folder itself. launcher_places inverts that
 * layout, and launcher_for_resident accepts a candidate only when resident_for_launcher leads from
 * it back to the same file. check_resident resolves the resident's real path and walks from it up
 * to the root, refusing any owner other than the launcher's owner or root, and any group or other
 * write access that a sticky folder does not excuse. Files are compared by device and inode, so
 * links and different spellings of one file match.
 */
#include "desktop/program_layout.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

namespace meterlo::desktop {
namespace {

// stat follows symlinks, so a link to a regular file counts as one.
bool is_plain_file(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
  struct stat first {};
  struct stat second {};
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

std::string owner_name(uid_t uid) {
  // Not thread-safe, but the launcher is one thread.
  const passwd* entry = ::getpwuid(uid);
  const std::string id = "uid " + std::to_string(uid);
  // Gives "name (uid N)", or just "uid N" when the database has no name.
  return entry != nullptr && entry->pw_name != nullptr ? std::string(entry->pw_name) + " (" + id + ")" : id;
}

// Why `path` could have been changed by someone other than `owner` or root.
std::optional<std::string> foreign_hands(const std::filesystem::path& path, uid_t owner, bool folder) {
  // Returns the reason, or nullopt when nothing is wrong. Example: a root-owned folder with mode
  // 1777 passes, while the same folder at 0777 fails with "may be changed by every user". The
  // sticky bit excuses folders only.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return path.string() + " cannot be read: " + std::strerror(errno);
  if (folder ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode)) {
    return path.string() + (folder ? " is not a folder" : " is not a regular file");
  }
  if (info.st_uid != owner && info.st_uid != 0) return path.string() + " belongs to " + owner_name(info.st_uid);
  const bool sticky = folder && (info.st_mode & S_ISVTX) != 0;
  if ((info.st_mode & S_IWOTH) != 0 && !sticky) return path.string() + " may be changed by every user";
  if ((info.st_mode & S_IWGRP) != 0 && !sticky) return path.string() + " may be changed by its group";
  return std::nullopt;
}

}  // namespace

ResidentCheck check_resident(const std::filesystem::path& resident, const std::filesystem::path& launcher) {
  struct stat own {};
  // The launcher's owner, from st_uid, is the one owner besides root allowed along the resident's
  // path.
  if (::stat(launcher.c_str(), &own) != 0) {
    return {{}, launcher.string() + " cannot be read: " + std::strerror(errno)};
  }
  std::error_code error;
  // canonical resolves links, so the checks apply to the real file and its real folders, not to
  // the links that lead there.
  auto real = std::filesystem::canonical(resident, error);
  if (error) return {{}, resident.string() + " cannot be read: " + error.message()};
  if (auto why = foreign_hands(real, own.st_uid, false)) return {{}, std::move(why)};
  for (auto folder = real.parent_path();; folder = folder.parent_path()) {
    if (auto why = foreign_hands(folder, own.st_uid, true)) return {{}, std::move(why)};
    // The root's parent is the root itself, so without this break the loop would never end. The
    // root is checked before the loop leaves.
    if (folder == folder.root_path()) break;
  }
  return {std::move(real), std::nullopt};
}

std::optional<std::filesystem::path> resident_for_launcher(const std::filesystem::path& launcher) {
  const auto folder = launcher.parent_path();
  // A bare file name has no folder to look beside.
  if (folder.empty()) return std::nullopt;
  const std::array<std::filesystem::path, 2> candidates{
      folder.parent_path() / "lib" / "meterlo" / kResidentFileName,
      folder / "lib" / "meterlo" / kResidentFileName,
  };
  // The folder above the launcher's folder is tried first, and the first match wins.
  for (const auto& candidate : candidates) {
    // Never the launcher itself (a folder laid out so that both names meet).
    if (is_plain_file(candidate) && !same_file(candidate, launcher)) return candidate.lexically_normal();
  }
  return std::nullopt;
}

std::vector<std::filesystem::path> launcher_places(const std::filesystem::path& resident) {
  const auto folder = resident.parent_path();
  // Only a resident inside a folder called exactly lib/meterlo has launcher places. The launcher
  // may sit in the prefix's bin folder or in the prefix itself.
  if (folder.empty() || folder.filename() != "meterlo" || folder.parent_path().filename() != "lib") return {};
  const auto prefix = folder.parent_path().parent_path();
  return {(prefix / "bin" / kLauncherFileName).lexically_normal(), (prefix / kLauncherFileName).lexically_normal()};
}

std::optional<std::filesystem::path> launcher_for_resident(const std::filesystem::path& resident) {
  for (const auto& candidate : launcher_places(resident)) {
    if (!is_plain_file(candidate)) continue;
    // The round trip keeps a launcher that would start a different resident from being returned.
    const auto started = resident_for_launcher(candidate);
    if (started && same_file(*started, resident)) return candidate;
  }
  return std::nullopt;
}

}  // namespace meterlo::desktop
