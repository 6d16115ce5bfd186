// Tar archives made in the test with libarchive's writer (pax), of any
// shape the reader must take or refuse: files, folders, links, odd names.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace meterlo::update::testing {

// One entry to write: by default a regular file holding `data`. The factories below change its
// type or add a link target, and make_archive decides from these fields what goes into the header
// and whether bytes follow.
struct TestEntry {
  TestEntry(std::string entry_name, std::string bytes) : name(std::move(entry_name)), data(std::move(bytes)) {}
  static TestEntry folder(std::string name) {
    TestEntry e(std::move(name), "");
    e.type = AE_IFDIR;
    return e;
  }
  static TestEntry symbolic_link(std::string name, std::string target) {
    TestEntry e(std::move(name), "");
    e.type = AE_IFLNK;
    e.symlink = std::move(target);
    return e;
  }
  // The type stays AE_IFREG. The set `hardlink` alone makes make_archive write the entry with size
  // 0 and no bytes.
  static TestEntry hard_link(std::string name, std::string target) {
    TestEntry e(std::move(name), "");
    e.hardlink = std::move(target);
    return e;
  }
  // Written as a sparse file: a hole of 4096 bytes, then `bytes`.
  static TestEntry sparse_file(std::string name, std::string bytes) {
    TestEntry e(std::move(name), std::move(bytes));
    e.sparse = true;
    return e;
  }

  std::string name;
  std::string data;
  unsigned type = AE_IFREG;
  std::string symlink;   // a symbolic link's target
  std::string hardlink;  // set: a hard link to this name
  bool sparse = false;
};

inline std::string make_archive(const std::vector<TestEntry>& entries, bool gzip = false) {
  std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_new(), &archive_write_free);
  // The writer gets one fixed buffer, so room must hold all of the output: 1 MiB plus each entry's
  // data plus 8192 bytes. Two 100-byte files give 1048576 + 2 × 8292 = 1065160 bytes.
  std::size_t room = std::size_t{1} << 20;  // headers and padding
  for (const TestEntry& e : entries) room += e.data.size() + 8192;
  std::vector<char> buffer(room);
  std::size_t used = 0;
  if (archive_write_set_format_pax(writer.get()) != ARCHIVE_OK) std::abort();
  if (gzip && archive_write_add_filter_gzip(writer.get()) != ARCHIVE_OK) std::abort();
  if (archive_write_open_memory(writer.get(), buffer.data(), buffer.size(), &used) != ARCHIVE_OK) std::abort();
  for (const TestEntry& e : entries) {
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), &archive_entry_free);
    archive_entry_set_pathname(entry.get(), e.name.c_str());
    archive_entry_set_filetype(entry.get(), e.type);
    archive_entry_set_perm(entry.get(), 0755);
    archive_entry_set_mtime(entry.get(), 1750000000, 0);
    // Only a regular file that is not a hard link carries bytes; folders, symbolic links and hard
    // links are written with size 0.
    const bool has_data = e.type == AE_IFREG && e.hardlink.empty();
    archive_entry_set_size(entry.get(), has_data ? static_cast<la_int64_t>(e.data.size()) : 0);
    if (!e.symlink.empty()) archive_entry_set_symlink(entry.get(), e.symlink.c_str());
    if (!e.hardlink.empty()) archive_entry_set_hardlink(entry.get(), e.hardlink.c_str());
    if (e.sparse) {
      // The size is the hole plus the data, and the one data region starts after the hole: 10
      // bytes give size 4106, with data at offset 4096.
      archive_entry_set_size(entry.get(), static_cast<la_int64_t>(e.data.size() + 4096));
      archive_entry_sparse_add_entry(entry.get(), 4096, static_cast<la_int64_t>(e.data.size()));
    }
    if (archive_write_header(writer.get(), entry.get()) != ARCHIVE_OK) std::abort();
    if (has_data && !e.data.empty() &&
        archive_write_data(writer.get(), e.data.data(), e.data.size()) != static_cast<la_ssize_t>(e.data.size())) {
      std::abort();
    }
  }
  // `used` holds the archive's full length only after close has flushed the last of it, gzip's
  // trailer included, so the copy must come after the close.
  if (archive_write_close(writer.get()) != ARCHIVE_OK) std::abort();
  return std::string(buffer.data(), used);
}

// The release's archive: both programs.
inline std::string program_pair_archive(const std::string& resident, const std::string& windows, bool gzip = false) {
  return make_archive({{"meterlo", resident}, {"meterlo-windows", windows}}, gzip);
}

}  // namespace meterlo::update::testing
