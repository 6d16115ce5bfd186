/*
 * Tests FixedWindowRoller on real files in temporary folders. They cover the checks in create and
 * the paths backup_path builds. They cover how roll shifts numbered backups, drops the one past
 * the window and moves the current file into slot 0. They also cover the cases where roll creates
 * folders, finds no current file, must stop, or must copy across file systems. Every backup is
 * written with the text "old N", so its content afterwards shows where it came from.
 */
#include "fixed_window_roller.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "test_files.h"

namespace meterlo::logger {
namespace {

using testing::list_folder;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Throws with the roller's error text, so a bad pattern fails the test with its cause.
FixedWindowRoller make_roller(const std::filesystem::path& pattern, std::uint32_t count) {
  auto roller = FixedWindowRoller::create(pattern.native(), count);
  if (!roller) throw std::runtime_error(roller.error());
  return std::move(*roller);
}

TEST(FixedWindowRoller, RefusesAPatternWithoutIndexAndAZeroCount) {
  auto no_index = FixedWindowRoller::create("logs/Meterlo.log", 5);
  ASSERT_FALSE(no_index);
  EXPECT_EQ(no_index.error(), "pattern does not contain `{}`");

  // A count of zero is refused and a count of one is accepted, so one is the smallest window.
  EXPECT_FALSE(FixedWindowRoller::create("logs/Meterlo.{}.log", 0));
  EXPECT_TRUE(FixedWindowRoller::create("logs/Meterlo.{}.log", 1));
}

TEST(FixedWindowRoller, ReplacesEveryPlaceholderByTheIndex) {
  // Every "{}" is replaced, including the whole pattern "{}" with the largest uint32. A brace
  // without its partner stays as written.
  const std::tuple<std::string, std::uint32_t, std::string> cases[] = {
      {"logs/Meterlo.{}.log", 0, "logs/Meterlo.0.log"},
      {"logs/Meterlo.{}.log", 12, "logs/Meterlo.12.log"},
      {"{}", 4294967295u, "4294967295"},
      {"run-{}/Meterlo.{}.log", 3, "run-3/Meterlo.3.log"},
      {"Meterlo.{.log-{}", 1, "Meterlo.{.log-1"},  // a lone brace is kept
  };
  for (const auto& [pattern, index, expected] : cases) {
    // The window count of 5 does not limit backup_path: indices 12 and 4294967295 are still
    // formatted.
    EXPECT_EQ(make_roller(pattern, 5).backup_path(index), expected) << pattern;
  }
}

// `after` lists every file expected in the folder. A file not named there, such as a leftover
// current log, makes the test fail.
struct RollCase {
  const char* name;
  std::uint32_t count;
  std::vector<std::uint32_t> backups_before;
  // Content of every file in the folder afterwards, by file name.
  std::map<std::string, std::string> after;
};

TEST(FixedWindowRoller, ShiftsBackupsAndDropsTheOldest) {
  // In "gaps are skipped", backups 0 and 2 become 1 and 3, so gaps move up and are not closed. In
  // "files beyond the window stay", backup 7 of a two-file window is never touched.
  const RollCase cases[] = {
      {"no backups yet", 5, {}, {{"Meterlo.0.log", "current"}}},
      {"one backup", 5, {0}, {{"Meterlo.0.log", "current"}, {"Meterlo.1.log", "old 0"}}},
      {"full window drops the oldest",
       5,
       {0, 1, 2, 3, 4},
       {{"Meterlo.0.log", "current"},
        {"Meterlo.1.log", "old 0"},
        {"Meterlo.2.log", "old 1"},
        {"Meterlo.3.log", "old 2"},
        {"Meterlo.4.log", "old 3"}}},
      {"gaps are skipped",
       5,
       {0, 2},
       {{"Meterlo.0.log", "current"}, {"Meterlo.1.log", "old 0"}, {"Meterlo.3.log", "old 2"}}},
      {"window of one", 1, {0}, {{"Meterlo.0.log", "current"}}},
      {"files beyond the window stay",
       2,
       {0, 1, 7},
       {{"Meterlo.0.log", "current"}, {"Meterlo.1.log", "old 0"}, {"Meterlo.7.log", "old 7"}}},
  };
  for (const RollCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto current = dir / "Meterlo.log";
    write_file(current, "current");
    const FixedWindowRoller roller = make_roller(dir / "Meterlo.{}.log", c.count);
    for (std::uint32_t index : c.backups_before) write_file(roller.backup_path(index), "old " + std::to_string(index));

    // The roll moves the current file away, so only numbered files may be left afterwards.
    ASSERT_TRUE(roller.roll(current));

    std::vector<std::string> expected_names;
    for (const auto& [name, content] : c.after) {
      expected_names.push_back(name);
      EXPECT_EQ(read_file(dir / name), content) << name;
    }
    EXPECT_EQ(list_folder(dir.path()), expected_names);
  }
}

TEST(FixedWindowRoller, CreatesTheBackupsFolder) {
  TempDir dir;
  write_file(dir / "Meterlo.log", "current");
  // The backups live two folders below the log, and neither folder exists before the roll.
  const FixedWindowRoller roller = make_roller(dir / "old" / "runs" / "Meterlo.{}.log", 3);

  ASSERT_TRUE(roller.roll(dir / "Meterlo.log"));

  EXPECT_EQ(read_file(dir / "old" / "runs" / "Meterlo.0.log"), "current");
  EXPECT_FALSE(std::filesystem::exists(dir / "Meterlo.log"));
}

// With no current file, the roll still shifts backup 0 to 1 and leaves slot 0 empty.
TEST(FixedWindowRoller, AMissingCurrentFileIsNoFailure) {
  TempDir dir;
  const FixedWindowRoller roller = make_roller(dir / "Meterlo.{}.log", 3);
  write_file(roller.backup_path(0), "old 0");

  ASSERT_TRUE(roller.roll(dir / "Meterlo.log"));

  EXPECT_EQ(list_folder(dir.path()), (std::vector<std::string>{"Meterlo.1.log"}));
}

TEST(FixedWindowRoller, StopsBeforeOverwritingWhatCouldNotMove) {
  TempDir dir;
  const auto current = dir / "Meterlo.log";
  write_file(current, "current");
  const FixedWindowRoller roller = make_roller(dir / "Meterlo.{}.log", 2);
  write_file(roller.backup_path(0), "old 0");
  // Backup 1, the oldest, is a folder with something in it: neither rename
  // nor copy can replace it, so backup 0 cannot move up.
  write_file(roller.backup_path(1) / "keep", "x");

  auto rolled = roller.roll(current);

  ASSERT_FALSE(rolled);
  // The error must name the backup that could not move. Nothing is overwritten: the current file
  // and backup 0 keep their contents.
  EXPECT_NE(rolled.error().find("Meterlo.0.log"), std::string::npos) << rolled.error();
  EXPECT_EQ(read_file(current), "current");
  EXPECT_EQ(read_file(roller.backup_path(0)), "old 0");
}

TEST(FixedWindowRoller, CopiesWhenRenameCannotCrossFileSystems) {
  TempDir here;
  const std::filesystem::path shm = "/dev/shm";
  struct stat here_info {};
  struct stat shm_info {};
  // The test runs only where /dev/shm is on another device. There, rename across devices fails and
  // roll has to copy instead.
  if (::stat(here.path().c_str(), &here_info) != 0 || ::stat(shm.c_str(), &shm_info) != 0 ||
      here_info.st_dev == shm_info.st_dev) {
    GTEST_SKIP() << "needs /dev/shm on a file system of its own";
  }
  const TempDir elsewhere(shm);

  write_file(here / "Meterlo.log", "current");
  const FixedWindowRoller roller = make_roller(elsewhere / "Meterlo.{}.log", 3);
  auto rolled = roller.roll(here / "Meterlo.log");

  const bool moved = std::filesystem::exists(roller.backup_path(0)) && read_file(roller.backup_path(0)) == "current";
  ASSERT_TRUE(rolled);
  EXPECT_TRUE(moved);
  // After the copy the source must be removed, just as a rename would have removed it.
  EXPECT_FALSE(std::filesystem::exists(here / "Meterlo.log"));
}

}  // namespace
}  // namespace meterlo::logger
