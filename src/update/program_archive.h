// The archive an update brings: a tar (plain or gzip-compressed) holding
// exactly the release's two programs, the resident "meterlo" and the
// windows program "meterlo-windows", as regular files at the archive's top.
// Read with libarchive, and only once the archive's signature holds.
//
// Anything else is refused: another name (a folder, "./meterlo", an
// absolute path, ".."), a directory, a link (hard or symbolic), a device, a
// sparse file, a name given twice, a missing program, or entries larger
// than the limit together.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "meterlo/result.h"

namespace meterlo::update {

inline constexpr std::string_view kResidentEntryName = "meterlo";
inline constexpr std::string_view kWindowsEntryName = "meterlo-windows";

enum class ArchiveFault {
  single_program,   // the payload is one ELF program, not the archive (a feed made for older releases)
  unreadable,       // not a tar this reader takes, or a corrupt or cut-off one
  unexpected_name,  // an entry named other than the two programs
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
// resident's bytes to `resident_fd` and the windows program's to
// `windows_fd` (both empty files of the caller's). `max_bytes` bounds the
// two programs' sizes together. On failure the output files may hold part
// of a program: the caller discards them. Any thread.
meterlo::Result<void, ArchiveError> unpack_program_pair(int archive_fd, int resident_fd, int windows_fd,
                                                        std::uint64_t max_bytes);

}  // namespace meterlo::update
