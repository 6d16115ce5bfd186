/*
 * Builds an ordered list of candidate folders from environment variables and from a listing of
 * Packages entries. migrate_legacy_data then takes the first candidate that holds the file and
 * moves it through the three LegacyFileOps operations: a rename that never replaces, and if that
 * fails, a copy through a temporary file followed by deleting the source. copy_no_replace and
 * remove_interrupted_moves build temporary names from the same copy_prefix, so the sweep at start
 * finds exactly the files that an interrupted copy leaves. Each outcome is written to the given
 * stream as one flushed line.
 */
#include "msix/legacy_data.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <system_error>

#include "meterlo/stale_temporaries.h"
#include "settings/paths.h"

namespace meterlo::msix {
namespace {

constexpr std::string_view kLegacyFolderName = "Meterlo";
constexpr std::string_view kProductWord = "meterlo";
// The files a move brings over; each copy goes through "." + name + kCopySuffix + six characters.
constexpr std::string_view kMovedFiles[] = {"app-config.yaml", "settings.json"};
constexpr std::string_view kCopySuffix = ".migrating-";

// For example, "settings.json" gives ".settings.json.migrating-".
std::string copy_prefix(std::string_view file_name) {
  return "." + std::string(file_name) + std::string(kCopySuffix);
}

std::string errno_text(int error) {
  return std::error_code(error, std::generic_category()).message();
}

std::optional<std::filesystem::path> env_path(const char* name) {
  const char* value = std::getenv(name);
  // An empty variable counts as unset, so it never turns into a relative path.
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::filesystem::path(value);
}

std::string_view kind_folder(LegacyKind kind) {
  return kind == LegacyKind::Local ? "Local" : "Roaming";
}

// Package folders of an earlier release, in listing order.
std::vector<std::filesystem::path> find_msix_legacy_dirs(LegacyKind kind) {
  std::vector<std::filesystem::path> found;
  const auto profile = env_path("USERPROFILE");
  if (!profile) return found;
  std::error_code ec;
  // If the Packages folder cannot be opened, the answer is empty. If advancing fails, the loop
  // stops and keeps the entries found so far. The paths built here may not exist;
  // metadata_readable checks that later.
  std::filesystem::directory_iterator it(*profile / "AppData" / "Local" / "Packages", ec);
  if (ec) return found;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (is_msix_package_dir(name)) found.push_back(it->path() / "LocalCache" / kind_folder(kind) / kLegacyFolderName);
  }
  return found;
}

bool metadata_readable(const std::filesystem::path& path) {
  struct stat info {};
  // stat follows links and succeeds for any kind of entry, folders included. Any failure,
  // including a permission error, makes the path count as absent.
  return ::stat(path.c_str(), &info) == 0;
}

// rename(2) that fails with EEXIST instead of replacing; where the file
// system cannot promise that, a hard link and an unlink do the same.
std::string rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  // With RENAME_NOREPLACE, an existing target gives EEXIST. Only EINVAL and ENOSYS, which mean the
  // flag is not supported, lead to the fallback. In the fallback, link also refuses an existing
  // target.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return errno_text(errno);
  if (::link(from.c_str(), to.c_str()) != 0) return errno_text(errno);
  if (::unlink(from.c_str()) != 0) {
    const int error = errno;
    ::unlink(to.c_str());
    return errno_text(error);
  }
  return {};
}

// Copies into a temporary file beside `to`, then moves it in without
// replacing; on any failure the temporary file goes again.
std::string copy_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return errno_text(errno);
  struct stat info {};
  if (::fstat(in, &info) != 0) {
    const int error = errno;
    ::close(in);
    return errno_text(error);
  }
  // For a target of data/settings.json this gives data/.settings.json.migrating-XXXXXX, and
  // mkostemp fills in the six X.
  std::string temporary = (to.parent_path() / (copy_prefix(to.filename().string()) + "XXXXXX")).string();
  const int out = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (out < 0) {
    const int error = errno;
    ::close(in);
    return errno_text(error);
  }
  std::string error;
  char buffer[65536];
  // An interrupted read or write is retried, a short write continues from where it stopped, and a
  // read of zero bytes ends the copy.
  while (error.empty()) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno_text(errno);
    if (n <= 0) break;
    for (ssize_t done = 0; done < n && error.empty();) {
      const ssize_t written = ::write(out, buffer + done, static_cast<std::size_t>(n - done));
      if (written < 0 && errno == EINTR) continue;
      if (written < 0)
        error = errno_text(errno);
      else
        done += written;
    }
  }
  // mkostemp creates the file with mode 0600, so the source's permission bits are copied over
  // explicitly.
  if (error.empty() && ::fchmod(out, info.st_mode & 07777) != 0) error = errno_text(errno);
  // The data reaches the disk before the rename gives it its final name.
  if (error.empty() && ::fsync(out) != 0) error = errno_text(errno);
  ::close(in);
  // Even a failure when closing counts as a failed copy.
  if (::close(out) != 0 && error.empty()) error = errno_text(errno);
  if (error.empty()) error = rename_no_replace(temporary, to);
  // This also runs when the final rename fails, for example because the target appeared in the
  // meantime.
  if (!error.empty()) ::unlink(temporary.c_str());
  return error;
}

std::string remove_file(const std::filesystem::path& file) {
  return ::unlink(file.c_str()) == 0 ? std::string() : errno_text(errno);
}

void line(std::ostream& err, const std::string& text) {
  // Each line is flushed right away, so it is written even if the process ends soon after.
  err << text << '\n' << std::flush;
}

}  // namespace

bool is_msix_package_dir(std::string_view name) {
  std::string lowered(name);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return lowered.find(kProductWord) != std::string::npos;
}

std::vector<std::filesystem::path> legacy_data_candidates(LegacyKind kind) {
  return legacy_data_candidates(kind, settings::data_dir());
}

std::vector<std::filesystem::path> legacy_data_candidates(LegacyKind kind, const std::filesystem::path& data_dir) {
  std::vector<std::filesystem::path> all;
  if (auto profile = env_path("USERPROFILE")) all.push_back(*profile / "AppData" / "Local" / kLegacyFolderName);
  if (auto roaming = env_path("APPDATA")) all.push_back(*roaming / kLegacyFolderName);
  if (auto local = env_path("LOCALAPPDATA")) all.push_back(*local / kLegacyFolderName);
  for (auto& dir : find_msix_legacy_dirs(kind)) all.push_back(std::move(dir));

  std::vector<std::filesystem::path> unique;
  for (auto& candidate : all) {
    // Duplicates are found by comparing the exact native strings, and the first occurrence keeps
    // its place in the order.
    if (candidate == data_dir) continue;
    const bool seen = std::any_of(unique.begin(), unique.end(),
                                  [&](const std::filesystem::path& p) { return p.native() == candidate.native(); });
    if (!seen) unique.push_back(std::move(candidate));
  }
  return unique;
}

LegacyFileOps default_legacy_file_ops() {
  return LegacyFileOps{rename_no_replace, copy_no_replace, remove_file};
}

void migrate_legacy_data(const std::filesystem::path& data_dir, const std::vector<std::filesystem::path>& candidates,
                         std::string_view file_name) {
  migrate_legacy_data(data_dir, candidates, file_name, std::cerr, default_legacy_file_ops());
}

std::size_t remove_interrupted_moves(const std::filesystem::path& data_dir, std::filesystem::file_time_type started,
                                     std::ostream& err) {
  std::size_t count = 0;
  for (const std::string_view file_name : kMovedFiles) {
    // Only temporaries last written before started are removed; the count adds up the removals for
    // both file names.
    for (const auto& removed : remove_stale_temporaries(data_dir, copy_prefix(file_name), started)) {
      line(err, "Removed an interrupted legacy file copy(path: " + removed.string() + ")");
      ++count;
    }
  }
  return count;
}

void migrate_legacy_data(const std::filesystem::path& data_dir, const std::vector<std::filesystem::path>& candidates,
                         std::string_view file_name, std::ostream& err, const LegacyFileOps& ops) {
  const std::filesystem::path target = data_dir / file_name;
  // An existing target means there is nothing to do. This also makes the move happen at most once
  // over repeated starts.
  if (metadata_readable(target)) return;

  std::optional<std::filesystem::path> source;
  for (const auto& candidate : candidates) {
    const auto path = candidate / file_name;
    // A candidate whose file is the target itself is skipped.
    if (path != target && metadata_readable(path)) {
      source = path;
      break;
    }
  }
  if (!source) return;

  const std::filesystem::path folder = target.parent_path();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    line(err, "Failed to create migrated data directory(path: " + folder.string() + ", error: " + ec.message() + ")");
    return;
  }

  std::string error;
  // A failed rename followed by a successful copy and source deletion leaves error empty, so the
  // move counts as done. If both steps fail, both reasons are reported together.
  if (const std::string renamed = ops.rename_no_replace(*source, target); !renamed.empty()) {
    if (const std::string copied = ops.copy_no_replace(*source, target); !copied.empty()) {
      error = "rename failed: " + renamed + "; copy failed: " + copied;
    } else if (const std::string removed = ops.remove_file(*source); !removed.empty()) {
      (void)ops.remove_file(target);  // the next start tries again from the same source
      error = "rename failed: " + renamed + "; source cleanup failed after copy: " + removed;
    }
  }
  const std::string what =
      "fileName: " + std::string(file_name) + ", source: " + source->string() + ", destination: " + target.string();
  if (!error.empty()) {
    line(err, "Failed to migrate legacy file(" + what + ", error: " + error + ")");
    return;
  }
  line(err, "Migrated legacy file(" + what + ")");

  const std::filesystem::path source_folder = source->parent_path();
  // Folders under another name, such as the data folder's own parent, are never removed.
  if (source_folder.filename().string() != kLegacyFolderName) return;
  // rmdir removes only an empty folder. ENOTEMPTY and EEXIST mean other files remain, and ENOENT
  // means the folder is already gone; all three pass silently.
  if (::rmdir(source_folder.c_str()) == 0) {
    line(err, "Removed empty legacy data directory(path: " + source_folder.string() + ")");
  } else if (errno != ENOTEMPTY && errno != EEXIST && errno != ENOENT) {
    line(err, "Failed to remove legacy data directory(path: " + source_folder.string() +
                  ", error: " + errno_text(errno) + ")");
  }
}

}  // namespace meterlo::msix
