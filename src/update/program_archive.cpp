/*
 * Checks an update archive and unpacks it into the caller's three open output files.
 * unpack_programs refuses a payload that starts with the ELF magic, rewinds the descriptor, then
 * lets libarchive walk the tar entries one at a time. Each entry must be a plain regular file
 * whose name exactly matches one of the outputs, must appear once, and must fit in the byte limit
 * still left. Its data streams through one 64 KiB buffer to the matching descriptor through
 * write_all, or is read and dropped when that descriptor is negative. Each failure carries a fault
 * kind and a detail that shown_name has sanitised, and archive_error_text turns it into the user's
 * message.
 */
#include "update/program_archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <elf.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

#include "meterlo/utf8.h"

namespace meterlo::update {
namespace {

using ArchivePtr = std::unique_ptr<archive, decltype(&archive_read_free)>;

// Longest name, in bytes, that an error shows; a longer name keeps its first 80 bytes and gets an
// ellipsis.
constexpr std::size_t kNameShown = 80;

// An entry's name as an error may show it: valid UTF-8, no control
// characters (it reaches the log), and not too long.
std::string shown_name(const char* name) {
  if (name == nullptr) return "(no name)";
  std::string text = to_valid_utf8(name);
  for (char& c : text) {
    // Every byte below 0x20, and DEL, becomes '?', so a name like "meterlo\nINFO forged" shows as
    // "meterlo?INFO forged" and cannot open a new log line.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  if (text.size() > kNameShown) text = text.substr(0, kNameShown) + "…";
  return text;
}

std::string library_text(archive* reader) {
  const char* text = archive_error_string(reader);
  // A null message from libarchive becomes a fixed text, so the detail is never built from a null
  // pointer.
  return text != nullptr ? std::string(text) : std::string("unknown error");
}

meterlo::Result<void, ArchiveError> write_all(int fd, const char* data, std::size_t size) {
  // Loops until every byte is written: a short write advances data and shrinks size, and a call
  // interrupted by a signal (EINTR) is retried rather than reported.
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return meterlo::fail(ArchiveError{ArchiveFault::write_failed, std::strerror(errno)});
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

bool starts_as_elf(int fd) {
  // Reads the first SELFMAG bytes at offset 0 with pread, which leaves the file offset alone; a
  // shorter file or a failed read counts as not ELF.
  std::array<unsigned char, SELFMAG> head{};
  return ::pread(fd, head.data(), head.size(), 0) == static_cast<ssize_t>(head.size()) &&
         std::memcmp(head.data(), ELFMAG, SELFMAG) == 0;
}

}  // namespace

std::string archive_error_text(const ArchiveError& error) {
  // One message per fault; the detail (an entry name, or libarchive's or the system's text) is
  // appended to each one except single_program, whose detail is empty.
  switch (error.fault) {
    case ArchiveFault::single_program:
      return "the update is a single program, not the archive of both programs (meterlo and meterlo-windows)";
    case ArchiveFault::unreadable:
      return "the update's archive is unreadable: " + error.detail;
    case ArchiveFault::unexpected_name:
      return "the update's archive holds an unexpected entry: " + error.detail;
    case ArchiveFault::not_a_file:
      return "the update's archive holds an entry that is not a plain file: " + error.detail;
    case ArchiveFault::duplicate:
      return "the update's archive holds a program twice: " + error.detail;
    case ArchiveFault::too_large:
      return "the update's archive holds programs too large: " + error.detail;
    case ArchiveFault::missing:
      return "the update's archive lacks a program: " + error.detail;
    case ArchiveFault::write_failed:
      return "cannot write the unpacked program: " + error.detail;
  }
  // Reached only for a value outside the enumerators.
  return "the update's archive is unreadable";
}

meterlo::Result<void, ArchiveError> unpack_programs(int archive_fd, int resident_fd, int windows_fd, int launcher_fd,
                                                    std::uint64_t max_bytes) {
  // A bare ELF program gets its own fault here, instead of failing later as an unreadable tar.
  if (starts_as_elf(archive_fd)) return meterlo::fail(ArchiveError{ArchiveFault::single_program, ""});
  // The caller's offset may stand anywhere (a download leaves it at the end), and libarchive reads
  // from the current offset, so it is set back to 0.
  if (::lseek(archive_fd, 0, SEEK_SET) != 0) {
    return meterlo::fail(ArchiveError{ArchiveFault::unreadable, std::strerror(errno)});
  }
  ArchivePtr reader(archive_read_new(), &archive_read_free);
  if (!reader) return meterlo::fail(ArchiveError{ArchiveFault::unreadable, "out of memory"});
  // Tar only (ustar, pax, GNU), plain or gzip through the library's own
  // zlib: a filter that needs an outside program (ARCHIVE_WARN) is not used.
  if (archive_read_support_format_tar(reader.get()) != ARCHIVE_OK ||
      archive_read_support_filter_gzip(reader.get()) != ARCHIVE_OK) {
    return meterlo::fail(ArchiveError{ArchiveFault::unreadable, library_text(reader.get())});
  }
  // 64 * 1024 is the block size libarchive reads from the descriptor; from here on the file is
  // read front to back.
  if (archive_read_open_fd(reader.get(), archive_fd, 64 * 1024) != ARCHIVE_OK) {
    return meterlo::fail(ArchiveError{ArchiveFault::unreadable, library_text(reader.get())});
  }

  // One slot per accepted entry name; seen marks a name already taken, so a second copy is refused
  // as duplicate.
  struct Output {
    std::string_view name;
    int fd;  // -1: read and dropped
    bool required = true;
    bool seen = false;
  };
  // The launcher is required only when the caller passes a descriptor for it; with -1 its entry is
  // still accepted and read, but its bytes are dropped.
  std::array<Output, 3> outputs{{{kResidentEntryName, resident_fd},
                                 {kWindowsEntryName, windows_fd},
                                 {kLauncherEntryName, launcher_fd, launcher_fd >= 0}}};
  // Bytes of the entries read so far, a dropped launcher included; it never exceeds max_bytes, so
  // max_bytes - total below cannot wrap.
  std::uint64_t total = 0;
  std::array<char, 64 * 1024> buffer{};
  for (;;) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(reader.get(), &entry);
    // A clean end of the archive; the loop after this one checks that every required program came.
    if (status == ARCHIVE_EOF) break;
    // A warning (a name that would not convert, say) is refused as well.
    if (status != ARCHIVE_OK) return meterlo::fail(ArchiveError{ArchiveFault::unreadable, library_text(reader.get())});
    // Only a regular file with a size set, no link target and no sparse map passes; a directory, a
    // symbolic link, a device or an entry without a size becomes not_a_file, with the name as
    // detail.
    const char* raw_name = archive_entry_pathname(entry);
    // A hard link is a regular file's entry naming another: refused too.
    if (archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry) != nullptr ||
        archive_entry_symlink(entry) != nullptr || archive_entry_sparse_count(entry) > 0 ||
        archive_entry_size_is_set(entry) == 0) {
      return meterlo::fail(ArchiveError{ArchiveFault::not_a_file, shown_name(raw_name)});
    }
    // A missing name becomes empty, which matches no slot and ends as unexpected_name.
    const std::string_view name = raw_name != nullptr ? std::string_view(raw_name) : std::string_view();
    Output* output = nullptr;
    // Names are compared byte for byte, so "./meterlo", "/meterlo" and "bin/meterlo" match
    // nothing; the three names differ, so at most one slot matches.
    for (Output& candidate : outputs) {
      if (candidate.name == name) output = &candidate;
    }
    if (output == nullptr) return meterlo::fail(ArchiveError{ArchiveFault::unexpected_name, shown_name(raw_name)});
    if (output->seen) return meterlo::fail(ArchiveError{ArchiveFault::duplicate, shown_name(raw_name)});
    output->seen = true;
    const la_int64_t size = archive_entry_size(entry);
    // Checked against the room left before any byte is written. With max_bytes 100 and a first
    // entry of 60, total becomes 60, and a second entry of 41 exceeds 100 - 60 = 40 and gives
    // too_large.
    if (size < 0 || static_cast<std::uint64_t>(size) > max_bytes - total) {
      return meterlo::fail(ArchiveError{ArchiveFault::too_large, shown_name(raw_name)});
    }
    std::uint64_t written = 0;
    for (;;) {
      const la_ssize_t n = archive_read_data(reader.get(), buffer.data(), buffer.size());
      // Zero means this entry's data is done; the next call to archive_read_next_header moves on
      // to the next entry.
      if (n == 0) break;
      if (n < 0) return meterlo::fail(ArchiveError{ArchiveFault::unreadable, library_text(reader.get())});
      written += static_cast<std::uint64_t>(n);
      // The header's size bounds the data; the library keeps to it, and
      // this keeps the limit whatever it does.
      if (written > static_cast<std::uint64_t>(size)) {
        return meterlo::fail(ArchiveError{ArchiveFault::too_large, shown_name(raw_name)});
      }
      // A dropped launcher is still read to its end, so its size is checked and counted in total
      // like the others.
      if (output->fd < 0) continue;
      if (auto ok = write_all(output->fd, buffer.data(), static_cast<std::size_t>(n)); !ok) return ok;
    }
    // Fewer bytes than the header promised means the archive ended inside this entry.
    if (written != static_cast<std::uint64_t>(size)) {
      return meterlo::fail(ArchiveError{ArchiveFault::unreadable, "the entry " + shown_name(raw_name) + " is cut off"});
    }
    total += written;
  }
  for (const Output& output : outputs) {
    // Slots are checked in the order resident, windows, launcher, and the first missing one is
    // reported, with its entry name as the detail.
    if (output.required && !output.seen) {
      return meterlo::fail(ArchiveError{ArchiveFault::missing, std::string(output.name)});
    }
  }
  return {};
}

}  // namespace meterlo::update
