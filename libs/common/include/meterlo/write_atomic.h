// Replacing a file whole: readers see the old or the new contents, never a
// mixture, and a crash at any moment leaves one of the two.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "meterlo/result.h"

namespace meterlo {

enum class FileAccess {
  standard,    // 0644 less the process's umask
  owner_only,  // exactly 0600, from the moment the temporary file exists (secrets)
};

// Writes `bytes` to a new temporary file "." + name + ".XXXXXX" created
// exclusively in the target's folder, flushes it to disk, renames it over
// `target` and flushes the folder. On failure the temporary file is removed
// and the target is untouched; the error is the file system's text.
Result<void, std::string> write_atomic(const std::filesystem::path& target, std::string_view bytes,
                                       FileAccess access = FileAccess::standard);

// Writes `bytes` as a new file in `folder`, as write_atomic does, under the
// first of `name(1)`, `name(2)`, … that no file has when it moves in: an
// existing file is never replaced, not even one made at the same moment
// by another writer. Answers the new file's path. Names are tried up to
// `name(1000)`.
Result<std::filesystem::path, std::string> write_new_file(const std::filesystem::path& folder,
                                                          const std::function<std::string(int)>& name,
                                                          std::string_view bytes,
                                                          FileAccess access = FileAccess::standard);

// Removes the temporary files of write_atomic for `target` that a process
// ended before its rename left behind (its name pattern in the target's
// folder) and that were last written before `older_than`, as
// remove_stale_temporaries does: one written since may belong to a write
// running now. Answers the files removed. Any thread.
std::vector<std::filesystem::path> remove_interrupted_writes(const std::filesystem::path& target,
                                                             std::filesystem::file_time_type older_than);

}  // namespace meterlo
