// What an interrupted write of ours leaves behind: a temporary file named
// like mkstemp's beside its target, never renamed into place because the
// process ended first. The updater's download, the legacy data move and
// write_atomic make such files; each start removes the ones it finds.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>
#include <vector>

namespace meterlo {

// Removes the regular files (not links, not folders) in `folder` whose name
// is `prefix` followed by exactly six of mkstemp's characters [A-Za-z0-9]
// and that were last written before `older_than`. A file written since is
// left alone: another running copy of the program may be writing it now.
// So is a file `keep` names (folder / name, as the caller wrote it down):
// one a record of the caller's still needs. Answers the files removed; a
// folder that cannot be read, or a file that cannot be removed, is passed
// over. Any thread.
std::vector<std::filesystem::path> remove_stale_temporaries(const std::filesystem::path& folder,
                                                            std::string_view prefix,
                                                            std::filesystem::file_time_type older_than,
                                                            const std::vector<std::filesystem::path>& keep = {});

// Whether `name` is `prefix` followed by six mkstemp characters.
bool is_temporary_name(std::string_view name, std::string_view prefix);

}  // namespace meterlo
