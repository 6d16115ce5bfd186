// The archive an update brings: a tar (plain or gzip-compressed) holding
// the release's programs as regular files at the archive's top: the
// resident "meterlo", the windows program "meterlo-windows" and the
// launcher "meterlo-launcher" (installed as bin/meterlo; releases before
// the launcher have no such entry). Read with libarchive, and only once the
// archive's signature holds.
//
// Anything else is refused: another name (a folder, "./meterlo", an
// absolute path, ".."), a directory, a link (hard or symbolic), a device, a
// sparse file, a name given twice, a missing program, or entries larger
// than the limit together. An install with a launcher needs the archive's
// launcher, so that the three programs stay of one build; one without a
// launcher (a resident copied alone) takes the two others and passes the
// launcher's entry over.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "meterlo/result.h"

namespace meterlo::update {

inline constexpr std::string_view kResidentEntryName = "meterlo";
inline constexpr std::string_view kWindowsEntryName = "meterlo-windows";
inline constexpr std::string_view kLauncherEntryName = "meterlo-launcher";

enum class ArchiveFault {
  single_program,   // the payload is one ELF program, not the archive (a feed made for older releases)
  unreadable,       // not a tar this reader takes, or a corrupt or cut-off one
  unexpected_name,  // an entry named other than the programs
  not_a_file,       // a directory, link, device or sparse file
  duplicate,        // a program given twice
  too_large,        // the entries together exceed the limit
  missing,          // a program the archive lacks
  write_failed,     // an unpacked program could not be written
};

struct ArchiveError {
  ArchiveFault fault;
  // The entry's name, libarchive's or the system's words; never the data.
  std::string detail;
};

// The message of an archive error, for the install's error text.
std::string archive_error_text(const ArchiveError& error);

// Reads the archive in `archive_fd` from its start and writes the
// resident's bytes to `resident_fd`, the windows program's to `windows_fd`
// and the launcher's to `launcher_fd` (empty files of the caller's).
// `launcher_fd` -1: the install has no launcher; the archive need not hold
// one, and one it holds is passed over. `max_bytes` bounds the programs'
// sizes together. On failure the output files may hold part of a program:
// the caller discards them. Any thread.
meterlo::Result<void, ArchiveError> unpack_programs(int archive_fd, int resident_fd, int windows_fd, int launcher_fd,
                                                    std::uint64_t max_bytes);

}  // namespace meterlo::update
