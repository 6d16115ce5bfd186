/*
 * Finds and deletes leftover temporary files in one folder. is_temporary_name accepts a name only
 * if it is the prefix followed by exactly six letters or digits. remove_stale_temporaries walks
 * the folder once and deletes each such regular file written before the cutoff, unless keep lists
 * it. It returns the paths it actually removed.
 */
#include "meterlo/stale_temporaries.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

namespace meterlo {

bool is_temporary_name(std::string_view name, std::string_view prefix) {
  constexpr std::size_t kRandomPart = 6;  // mkstemp's XXXXXX
  // Example with prefix ".a.": ".a.Xy12ab" matches, ".a.Xy12a" is one character short, and
  // ".a.Xy-12a" has a character outside letters and digits.
  if (name.size() != prefix.size() + kRandomPart || name.substr(0, prefix.size()) != prefix) return false;
  const std::string_view random = name.substr(prefix.size());
  return std::all_of(random.begin(), random.end(),
                     [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

std::vector<std::filesystem::path> remove_stale_temporaries(const std::filesystem::path& folder,
                                                            std::string_view prefix,
                                                            std::filesystem::file_time_type older_than,
                                                            const std::vector<std::filesystem::path>& keep) {
  std::vector<std::filesystem::path> removed;
  std::error_code ec;
  // If the folder cannot be opened, or an increment fails, the loop ends and returns what was
  // removed so far; no error is reported.
  std::filesystem::directory_iterator it(folder, ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::filesystem::path& path = it->path();
    if (!is_temporary_name(path.filename().native(), prefix)) continue;
    // The entry itself, never what a link points at.
    std::error_code status_error;
    const auto status = std::filesystem::symlink_status(path, status_error);
    if (status_error || !std::filesystem::is_regular_file(status)) continue;
    std::error_code time_error;
    const auto written = std::filesystem::last_write_time(path, time_error);
    // Only files written strictly before older_than go; files with an unreadable time stay.
    if (time_error || written >= older_than) continue;
    const auto normal = path.lexically_normal();
    // Keep entries match only after lexical normalization, so a kept path must be spelled the same
    // way as folder / name; symlinks and relative versus absolute forms are not resolved.
    if (std::any_of(keep.begin(), keep.end(), [&](const auto& kept) { return kept.lexically_normal() == normal; })) {
      continue;
    }
    // A failed unlink is skipped silently, and that path is left out of the result.
    if (::unlink(path.c_str()) == 0) removed.push_back(path);
  }
  return removed;
}

}  // namespace meterlo
