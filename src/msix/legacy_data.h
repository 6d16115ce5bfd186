// Moving files over from an earlier install: "app-config.yaml" and
// "settings.json" come from the first per-user application-data folder of
// an earlier release that has them, into the data folder, but only while
// the data folder has no such file. Runs before logging exists, so every
// outcome is one line on the standard error stream.
//
// Those folders live where Windows keeps them (USERPROFILE, APPDATA,
// LOCALAPPDATA, the Store package's LocalCache); an ordinary Linux system
// sets none of these variables, and nothing moves.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace meterlo::msix {

// Which of a Store package's LocalCache folders a file lived in.
enum class LegacyKind { Local, Roaming };

// The folders to look in for one kind, in order, without duplicates and
// without the data folder itself:
//   USERPROFILE/AppData/Local/Meterlo, APPDATA/Meterlo, LOCALAPPDATA/Meterlo,
//   then USERPROFILE/AppData/Local/Packages/<name containing "meterlo", any
//   case>/LocalCache/<kind>/Meterlo in listing order.
// A variable that is unset (or empty) adds nothing; an unreadable Packages
// folder or entry is skipped. Never fails.
std::vector<std::filesystem::path> legacy_data_candidates(LegacyKind kind);
std::vector<std::filesystem::path> legacy_data_candidates(LegacyKind kind, const std::filesystem::path& data_dir);

// Whether a Packages entry belongs to an earlier release ("meterlo" in its
// name, ASCII letters compared without case).
bool is_msix_package_dir(std::string_view name);

// The file operations of a move; tests replace one to make it fail. Each
// answers an error text, empty on success.
struct LegacyFileOps {
  std::function<std::string(const std::filesystem::path& from, const std::filesystem::path& to)> rename_no_replace;
  std::function<std::string(const std::filesystem::path& from, const std::filesystem::path& to)> copy_no_replace;
  std::function<std::string(const std::filesystem::path& file)> remove_file;
};
LegacyFileOps default_legacy_file_ops();

// Moves `file_name` from the first candidate holding it into `data_dir`
// when `data_dir` has none. A rename that cannot be done (another file
// system) becomes a copy and a delete. Neither step ever replaces a file
// that is already there: the copy goes into a temporary file that is moved
// in without replacing, so a failed copy leaves no target behind. After a
// move, an emptied folder named "Meterlo" is removed. Messages go to `err`.
void migrate_legacy_data(const std::filesystem::path& data_dir, const std::vector<std::filesystem::path>& candidates,
                         std::string_view file_name, std::ostream& err, const LegacyFileOps& ops);
// The same on the standard error stream with the real file operations.
void migrate_legacy_data(const std::filesystem::path& data_dir, const std::vector<std::filesystem::path>& candidates,
                         std::string_view file_name);

// Removes the temporary copies an interrupted move left in `data_dir`
// (".settings.json.migrating-XXXXXX", ".app-config.yaml.migrating-XXXXXX")
// that were last written before `started`, this process's start: a copy
// another running program is writing now stays. One line on `err` per file
// removed; answers how many went.
std::size_t remove_interrupted_moves(const std::filesystem::path& data_dir, std::filesystem::file_time_type started,
                                     std::ostream& err);

}  // namespace meterlo::msix
