/*
 * Feeds unpack_programs archives built by make_archive and program_pair_archive, and payloads that
 * are not archives, through real files in a fresh TempDir per case. Each case then checks either
 * the unpacked bytes or the exact ArchiveFault. The first test covers the two-program shape and
 * each refused kind of entry. The second covers the launcher rules with and without a launcher
 * descriptor, and the third the rewind of a descriptor left at the end of its file. Fd holds each
 * descriptor for one case and closes it when the case ends.
 */
#include "update/program_archive.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>

#include "temp_dir.h"
#include "update/tests/test_archive.h"

namespace meterlo::update {
namespace {

using meterlo::testing::read_text;
using meterlo::testing::TempDir;
using meterlo::testing::write_text;
using testing::make_archive;
using testing::program_pair_archive;
using testing::TestEntry;

// Owns one descriptor; a failed open aborts the test binary at once, a created file gets mode
// 0600, and copying is deleted so one Fd is the only owner of its descriptor.
class Fd {
 public:
  explicit Fd(const std::filesystem::path& path, int flags) : fd_(::open(path.c_str(), flags | O_CLOEXEC, 0600)) {
    if (fd_ < 0) std::abort();
  }
  ~Fd() { ::close(fd_); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

TEST(ProgramArchiveTest, TakesExactlyTheTwoProgramsAndRefusesEveryOtherShape) {
  // Split literals keep the "\x7f" escape from taking the following "E" as a hex digit; the
  // payloads begin with the ELF magic but are never checked as programs here.
  const std::string resident = "\x7f" "ELF resident build";
  const std::string windows = "\x7f" "ELF windows build";
  const std::string good = program_pair_archive(resident, windows);
  const std::string own = read_text("/proc/self/exe");
  struct Case {
    const char* name;
    std::string archive;
    std::optional<ArchiveFault> fault;  // nullopt: both programs unpacked
    // The default limit of 1 MiB is far above these small payloads; the cases about the limit set
    // it themselves.
    std::uint64_t max_bytes = 1u << 20;
  };
  // With the limit at resident.size() + windows.size(), the second entry just fits; one byte less
  // refuses the second entry, and resident.size() - 1 refuses the first. The running test binary
  // stands for an old feed's single ELF program.
  const Case cases[] = {
      {"both programs", good, std::nullopt},
      {"the other order, gzip-compressed",
       make_archive({{"meterlo-windows", windows}, {"meterlo", resident}}, /*gzip=*/true), std::nullopt},
      {"exactly at the limit", good, std::nullopt, resident.size() + windows.size()},
      {"a byte over the limit", good, ArchiveFault::too_large, resident.size() + windows.size() - 1},
      {"one program larger than the limit", good, ArchiveFault::too_large, resident.size() - 1},
      {"an old feed's single program", own, ArchiveFault::single_program},
      {"not an archive", "#!/bin/sh\necho hi\n" + std::string(2000, ' '), ArchiveFault::unreadable},
      {"empty", "", ArchiveFault::unreadable},
      {"cut off inside a program", good.substr(0, 1536), ArchiveFault::unreadable},
      {"the windows program missing", make_archive({{"meterlo", resident}}), ArchiveFault::missing},
      {"no program at all", make_archive({}), ArchiveFault::missing},
      {"a third file", make_archive({{"meterlo", resident}, {"meterlo-windows", windows}, {"README", "x"}}),
       ArchiveFault::unexpected_name},
      {"a folder's path", make_archive({{"bin/meterlo", resident}, {"meterlo-windows", windows}}),
       ArchiveFault::unexpected_name},
      {"a name with ./", make_archive({{"./meterlo", resident}, {"meterlo-windows", windows}}),
       ArchiveFault::unexpected_name},
      {"an absolute path", make_archive({{"/meterlo", resident}, {"meterlo-windows", windows}}),
       ArchiveFault::unexpected_name},
      {"a path with ..", make_archive({{"../meterlo", resident}, {"meterlo-windows", windows}}),
       ArchiveFault::unexpected_name},
      {"a name with a line break", make_archive({{"meterlo\nINFO forged", resident}, {"meterlo-windows", windows}}),
       ArchiveFault::unexpected_name},
      {"a folder entry first", make_archive({TestEntry::folder("./"), {"meterlo", resident}, {"meterlo-windows", windows}}),
       ArchiveFault::not_a_file},
      {"a folder named like a program", make_archive({TestEntry::folder("meterlo"), {"meterlo-windows", windows}}),
       ArchiveFault::not_a_file},
      {"a symbolic link", make_archive({{"meterlo", resident}, TestEntry::symbolic_link("meterlo-windows", "/usr/bin/env")}),
       ArchiveFault::not_a_file},
      {"a hard link", make_archive({{"meterlo", resident}, TestEntry::hard_link("meterlo-windows", "meterlo")}),
       ArchiveFault::not_a_file},
      {"a sparse file", make_archive({{"meterlo", resident}, TestEntry::sparse_file("meterlo-windows", windows)}),
       ArchiveFault::not_a_file},
      {"a program twice", make_archive({{"meterlo", resident}, {"meterlo", resident}, {"meterlo-windows", windows}}),
       ArchiveFault::duplicate},
  };
  // Each case gets its own directory and new, empty output files (O_EXCL).
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_text(dir / "payload", c.archive);
    Fd archive(dir / "payload", O_RDONLY);
    Fd resident_out(dir / "resident", O_RDWR | O_CREAT | O_EXCL);
    Fd windows_out(dir / "windows", O_RDWR | O_CREAT | O_EXCL);
    // -1 for the launcher: these archives carry no launcher, and none is required.
    const auto unpacked = unpack_programs(archive.get(), resident_out.get(), windows_out.get(), -1, c.max_bytes);
    if (!c.fault) {
      ASSERT_TRUE(unpacked) << archive_error_text(unpacked.error());
      EXPECT_EQ(read_text(dir / "resident"), resident);
      EXPECT_EQ(read_text(dir / "windows"), windows);
      continue;
    }
    ASSERT_FALSE(unpacked);
    EXPECT_EQ(unpacked.error().fault, *c.fault) << archive_error_text(unpacked.error());
    // The text names the entry but carries no control character into the log.
    const std::string text = archive_error_text(unpacked.error());
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
  }
}

// An install with a launcher takes the three programs of one build, never
// a resident and windows program whose launcher would stay of another; one
// without a launcher passes the launcher's entry over.
TEST(ProgramArchiveTest, TakesTheLauncherWhereTheInstallHasOne) {
  const std::string resident = "\x7f" "ELF resident build";
  const std::string windows = "\x7f" "ELF windows build";
  const std::string launcher = "\x7f" "ELF launcher build";
  const std::string three =
      make_archive({{"meterlo", resident}, {"meterlo-windows", windows}, {"meterlo-launcher", launcher}});
  const std::string two = program_pair_archive(resident, windows);
  struct Case {
    const char* name;
    std::string archive;
    // Whether the launcher's descriptor is passed; false passes -1 instead.
    bool launcher_place;
    std::optional<ArchiveFault> fault;  // nullopt: the programs unpacked
    std::uint64_t max_bytes = 1u << 20;
  };
  // "the launcher twice, no launcher's place" is still duplicate: an entry without a descriptor is
  // matched and marked seen all the same. Every limit case counts the launcher's bytes as well.
  const Case cases[] = {
      {"all three", three, true, std::nullopt},
      {"all three, launcher first, gzip-compressed",
       make_archive({{"meterlo-launcher", launcher}, {"meterlo-windows", windows}, {"meterlo", resident}}, true), true,
       std::nullopt},
      {"all three, no launcher's place: the launcher passed over", three, false, std::nullopt},
      {"an older release's two programs, no launcher's place", two, false, std::nullopt},
      {"an older release's two programs where a launcher is installed", two, true, ArchiveFault::missing},
      {"the launcher alone", make_archive({{"meterlo-launcher", launcher}}), true, ArchiveFault::missing},
      {"the launcher twice",
       make_archive({{"meterlo", resident}, {"meterlo-windows", windows}, {"meterlo-launcher", launcher},
                     {"meterlo-launcher", launcher}}),
       true, ArchiveFault::duplicate},
      {"the launcher twice, no launcher's place",
       make_archive({{"meterlo", resident}, {"meterlo-windows", windows}, {"meterlo-launcher", launcher},
                     {"meterlo-launcher", launcher}}),
       false, ArchiveFault::duplicate},
      {"the launcher a link",
       make_archive({{"meterlo", resident},
                     {"meterlo-windows", windows},
                     TestEntry::symbolic_link("meterlo-launcher", "meterlo")}),
       true, ArchiveFault::not_a_file},
      {"a fourth file",
       make_archive({{"meterlo", resident},
                     {"meterlo-windows", windows},
                     {"meterlo-launcher", launcher},
                     {"meterlo-tool", "x"}}),
       true, ArchiveFault::unexpected_name},
      {"exactly at the limit", three, true, std::nullopt, resident.size() + windows.size() + launcher.size()},
      {"the three a byte over the limit", three, true, ArchiveFault::too_large,
       resident.size() + windows.size() + launcher.size() - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_text(dir / "payload", c.archive);
    Fd archive(dir / "payload", O_RDONLY);
    Fd resident_out(dir / "resident", O_RDWR | O_CREAT | O_EXCL);
    Fd windows_out(dir / "windows", O_RDWR | O_CREAT | O_EXCL);
    // The launcher's file is created in every case, so an unused one reads back empty.
    Fd launcher_out(dir / "launcher", O_RDWR | O_CREAT | O_EXCL);
    const auto unpacked = unpack_programs(archive.get(), resident_out.get(), windows_out.get(),
                                          c.launcher_place ? launcher_out.get() : -1, c.max_bytes);
    if (!c.fault) {
      ASSERT_TRUE(unpacked) << archive_error_text(unpacked.error());
      EXPECT_EQ(read_text(dir / "resident"), resident);
      EXPECT_EQ(read_text(dir / "windows"), windows);
      // Without a place, the launcher's bytes were read and dropped, so its file stays empty.
      EXPECT_EQ(read_text(dir / "launcher"), c.launcher_place ? launcher : "");
      continue;
    }
    ASSERT_FALSE(unpacked);
    EXPECT_EQ(unpacked.error().fault, *c.fault) << archive_error_text(unpacked.error());
  }
  // What a user reads when a launcher's place found an older release's pair.
  TempDir dir;
  write_text(dir / "payload", two);
  Fd archive(dir / "payload", O_RDONLY);
  Fd resident_out(dir / "resident", O_RDWR | O_CREAT | O_EXCL);
  Fd windows_out(dir / "windows", O_RDWR | O_CREAT | O_EXCL);
  Fd launcher_out(dir / "launcher", O_RDWR | O_CREAT | O_EXCL);
  const auto unpacked =
      unpack_programs(archive.get(), resident_out.get(), windows_out.get(), launcher_out.get(), 1u << 20);
  ASSERT_FALSE(unpacked);
  // For a missing program the detail is its entry name, appended to the fixed message.
  EXPECT_EQ(archive_error_text(unpacked.error()), "the update's archive lacks a program: meterlo-launcher");
}

TEST(ProgramArchiveTest, ReadsTheArchiveFromItsStartWhereverTheFileStands) {
  TempDir dir;
  write_text(dir / "payload", program_pair_archive("\x7f" "ELF r", "\x7f" "ELF w"));
  Fd archive(dir / "payload", O_RDONLY);
  // lseek returns the new offset, which is the file's size; it must be positive for the rewind to
  // be tested at all.
  ASSERT_GT(::lseek(archive.get(), 0, SEEK_END), 0);  // as the download leaves it
  Fd resident_out(dir / "resident", O_RDWR | O_CREAT | O_EXCL);
  Fd windows_out(dir / "windows", O_RDWR | O_CREAT | O_EXCL);
  // unpack_programs must set the offset back to 0 itself; otherwise libarchive would start at the
  // end and see an empty stream.
  const auto unpacked = unpack_programs(archive.get(), resident_out.get(), windows_out.get(), -1, 1u << 20);
  ASSERT_TRUE(unpacked) << archive_error_text(unpacked.error());
  EXPECT_EQ(read_text(dir / "resident"), "\x7f" "ELF r");
  EXPECT_EQ(read_text(dir / "windows"), "\x7f" "ELF w");
}

}  // namespace
}  // namespace meterlo::update
