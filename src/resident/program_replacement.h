// What the running program starts in its own place once a package changed
// its files under it (the windows program it starts then says it is of
// another build): after an upgrade, the resident's new file; after a
// downgrade to a version laid out without lib/meterlo/meterlo (one program
// at PREFIX/bin/meterlo, as 0.5.4 and earlier), the program installed at
// the launcher's place.
#pragma once

#include <filesystem>
#include <vector>

#include "meterlo/result.h"

namespace meterlo::shell {

// Where the system's package installs the program users start: looked at
// last once the resident's own file is gone.
inline constexpr const char* kSystemProgram = "/usr/bin/meterlo";

struct ProgramReplacement {
  std::filesystem::path program;
  // The resident's own file is gone: `program` stands at its launcher's
  // place or among the places looked at after it.
  bool own_file_gone = false;
};

enum class NoReplacement {
  // The resident's file is the very file this process runs.
  unchanged,
  // The resident's file is gone and no program is installed where one was
  // looked for.
  nothing_installed,
};

// `own_file`: the resident's file by its installed path; `running`: the
// file this process runs (/proc/self/exe, which still reaches a file
// replaced or removed on disk). While something stands at `own_file` it is
// the answer unless it is `running` itself. Once nothing does, the first
// executable regular file among the resident's launcher places
// (desktop::launcher_places) and then `also_looked_at` is. Any thread.
meterlo::Result<ProgramReplacement, NoReplacement> program_replacement(
    const std::filesystem::path& own_file, const std::filesystem::path& running,
    const std::vector<std::filesystem::path>& also_looked_at = {kSystemProgram});

// Where program_replacement looks once `own_file` is gone, in its order,
// for the log.
std::vector<std::filesystem::path> replacement_places(const std::filesystem::path& own_file,
                                                      const std::vector<std::filesystem::path>& also_looked_at = {
                                                          kSystemProgram});

}  // namespace meterlo::shell
