// Where the installed programs sit relative to each other. The `meterlo`
// users start (on the PATH, in the desktop entry and the autostart entry)
// is a small launcher that answers `meterlo status`, --help and --version
// itself and otherwise starts the resident program in its own place; the
// resident is kept out of the PATH, beside its windows program:
//
//   installed:       PREFIX/bin/meterlo          PREFIX/lib/meterlo/meterlo
//   the build tree:  build/meterlo               build/lib/meterlo/meterlo
//
// The resident's file is named `meterlo` too, so the running program's
// process name stays `meterlo`. Paths are found from the programs' own
// files, never from the PATH or the current folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace meterlo::desktop {

inline constexpr const char* kResidentFileName = "meterlo";
inline constexpr const char* kLauncherFileName = "meterlo";

// The resident the launcher at `launcher` starts: the first regular file
// of ../lib/meterlo/meterlo and lib/meterlo/meterlo beside it; nullopt
// when neither exists.
std::optional<std::filesystem::path> resident_for_launcher(const std::filesystem::path& launcher);

// Whether the launcher at `launcher` may start the resident at
// `resident`. The resident's file (its links followed) and every folder
// above it must belong to the launcher's owner or to root and be writable
// by nobody else, or someone else could have put a program of theirs there
// (a build tree under a shared temporary folder) or swap it later. A
// folder others may write passes when it has the sticky bit and belongs
// to root or that owner (/tmp): nobody else can rename or remove what is
// not theirs in it.
struct ResidentCheck {
  std::filesystem::path real;          // the file to start, links followed; empty when refused
  std::optional<std::string> refused;  // why not, naming the file or folder at fault
};
ResidentCheck check_resident(const std::filesystem::path& resident, const std::filesystem::path& launcher);

// Where a launcher of the resident at `resident` stands, whatever stands
// there now: ../../bin/meterlo and ../../meterlo from the resident's
// folder, in that order; none for a resident outside a lib/meterlo folder.
std::vector<std::filesystem::path> launcher_places(const std::filesystem::path& resident);

// The launcher that starts the resident at `resident`: the first of its
// launcher_places that exists and starts this very resident; nullopt
// otherwise (a resident copied alone).
std::optional<std::filesystem::path> launcher_for_resident(const std::filesystem::path& resident);

}  // namespace meterlo::desktop
