/*
 * Decides which program file this process should start in its own place once its installed files
 * changed. When the resident's own file still exists it is the answer only if it is a different
 * file from the one running; when it is gone, the first executable regular file among the launcher
 * places and the extra paths is.
 */
#include "resident/program_replacement.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "desktop/program_layout.h"

namespace meterlo::shell {

std::vector<std::filesystem::path> replacement_places(const std::filesystem::path& own_file,
                                                      const std::vector<std::filesystem::path>& also_looked_at) {
  // The launcher places come first; extra paths are appended in their order, each only once.
  auto places = desktop::launcher_places(own_file);
  for (const auto& place : also_looked_at) {
    if (std::find(places.begin(), places.end(), place) == places.end()) places.push_back(place);
  }
  return places;
}

meterlo::Result<ProgramReplacement, NoReplacement> program_replacement(
    const std::filesystem::path& own_file, const std::filesystem::path& running,
    const std::vector<std::filesystem::path>& also_looked_at) {
  // Files are compared by device and inode, not by path: a package that replaces the file puts a
  // new inode at the same path, while /proc/self/exe still reaches the old one.
  struct stat on_disk {};
  if (::stat(own_file.c_str(), &on_disk) == 0) {
    struct stat runs {};
    // If the running file cannot be stat'ed there is nothing to compare against, and that counts
    // as unchanged rather than as a new build.
    if (::stat(running.c_str(), &runs) != 0 || (runs.st_dev == on_disk.st_dev && runs.st_ino == on_disk.st_ino)) {
      return meterlo::fail(NoReplacement::unchanged);
    }
    return ProgramReplacement{own_file, false};
  }
  // An older package that has no file here removed it: its program stands
  // where users start it.
  for (const auto& place : replacement_places(own_file, also_looked_at)) {
    struct stat found {};
    // A place must be a regular file the user may execute; a directory or a file without the
    // execute bit is skipped.
    if (::stat(place.c_str(), &found) == 0 && S_ISREG(found.st_mode) && ::access(place.c_str(), X_OK) == 0) {
      return ProgramReplacement{place, true};
    }
  }
  return meterlo::fail(NoReplacement::nothing_installed);
}

}  // namespace meterlo::shell
