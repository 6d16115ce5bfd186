/*
 * Checks three write helpers. A forked child is killed during write_atomic to leave a temporary
 * behind, and remove_interrupted_writes then removes only that target's temporaries older than a
 * given start. write_new_file takes the first free numbered name and never replaces a file,
 * including with many writers at once, and reports a failure to create its temporary file.
 */
#include "meterlo/write_atomic.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "temp_dir.h"

namespace meterlo {
namespace {

namespace fs = std::filesystem;
using meterlo::testing::read_text;
using meterlo::testing::TempDir;
using meterlo::testing::write_text;

// Sorted, so results do not depend on directory order; a name starting with '.' sorts before
// "settings.json".
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A child process that dies inside write_atomic, between creating its
// temporary file and the rename: the file size limit kills it (SIGXFSZ)
// at its first write past one byte.
void die_while_writing(const fs::path& target) {
  // The fork keeps the SIGXFSZ death in a child, so the test process survives it.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // No core file is left in the folder. SIGXFSZ is reset to its default action so it kills the
    // child instead of the write just failing.
    const rlimit no_core{0, 0}, one_byte{1, 1};
    ::setrlimit(RLIMIT_CORE, &no_core);
    ::signal(SIGXFSZ, SIG_DFL);
    ::setrlimit(RLIMIT_FSIZE, &one_byte);
    (void)write_atomic(target, "the new contents");
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Death by SIGXFSZ proves the child never reached _exit, so the rename never ran.
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "status " << status;
}

TEST(WriteAtomicTest, WhatAWriteCutOffLeftIsRemovedWhenOlderThanTheStart) {
  TempDir dir;
  const fs::path target = dir / "settings.json";
  write_text(target, "the old contents");
  die_while_writing(target);
  // The target is whole, beside one temporary file.
  EXPECT_EQ(read_text(target), "the old contents");
  const auto after_crash = names_in(dir.path());
  ASSERT_EQ(after_crash.size(), 2u);
  const std::string leftover = after_crash[0];
  ASSERT_NE(leftover, "settings.json");

  // A start since the crash removes it; one before it does not.
  const auto written = fs::last_write_time(dir / leftover);
  // A start equal to the leftover's write time removes nothing: the file must be strictly older.
  EXPECT_TRUE(remove_interrupted_writes(target, written).empty());
  EXPECT_TRUE(fs::exists(dir / leftover));
  EXPECT_EQ(remove_interrupted_writes(target, written + std::chrono::seconds(1)),
            std::vector<fs::path>{dir / leftover});
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.json"});
  EXPECT_EQ(read_text(target), "the old contents");
}

TEST(WriteAtomicTest, OnlyTheTargetsOwnTemporariesAreRemoved) {
  TempDir dir;
  const auto started = fs::file_time_type::clock::now();
  struct Case {
    const char* name;
    bool removed;
  };
  // Only "." + target name + "." + six characters is this target's temporary.
  const Case cases[] = {
      {".settings.json.Ab12Cd", true},
      {".settings.json.migrating-Ab12Cd", false},  // the legacy move's, removed by its own rule
      {".settings.jsonAb12Cd", false},
      {"settings.json.Ab12Cd", false},
      {".app-config.yaml.Ab12Cd", false},  // another target's
      {"settings.json", false},
  };
  for (const Case& c : cases) {
    write_text(dir / c.name, "x");
    fs::last_write_time(dir / c.name, started - std::chrono::hours(1));
  }
  const auto removed = remove_interrupted_writes(dir / "settings.json", started);
  EXPECT_EQ(removed, std::vector<fs::path>{dir / ".settings.json.Ab12Cd"});
  for (const Case& c : cases) EXPECT_EQ(fs::exists(dir / c.name), !c.removed) << c.name;
}

// numbered(1) is "export.csv" and numbered(2) is "export-2.csv"; numbers go from 1 up.
std::string numbered(int n) {
  return "export" + (n > 1 ? "-" + std::to_string(n) : std::string()) + ".csv";
}

TEST(WriteNewFileTest, TakesTheFirstFreeNameAndNeverReplacesAFile) {
  struct Case {
    const char* name;
    std::vector<std::string> there;  // files already in the folder
    std::string taken;
  };
  // The gap case shows the search starts again from 1 and takes the first free name, not the one
  // after the highest.
  const std::vector<Case> cases = {
      {"an empty folder", {}, "export.csv"},
      {"the name taken", {"export.csv"}, "export-2.csv"},
      {"the first three taken", {"export.csv", "export-2.csv", "export-3.csv"}, "export-4.csv"},
      {"a gap is filled", {"export.csv", "export-3.csv"}, "export-2.csv"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const auto& name : c.there) write_text(dir / name, "kept " + name);
    const auto written = write_new_file(dir.path(), numbered, "new");
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(*written, dir / c.taken);
    EXPECT_EQ(read_text(dir / c.taken), "new");
    for (const auto& name : c.there) EXPECT_EQ(read_text(dir / name), "kept " + name);
    // Nothing else: the temporary file went.
    EXPECT_EQ(names_in(dir.path()).size(), c.there.size() + 1);
  }
}

// 8 threads each write 20 files. 160 distinct contents in 160 files shows that no writer replaced
// another's file and that no temporary was left.
TEST(WriteNewFileTest, WritersAtOnceEachGetANameOfTheirOwn) {
  TempDir dir;
  constexpr int kThreads = 8;
  constexpr int kEach = 20;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const auto written = write_new_file(dir.path(), numbered, std::to_string(t * kEach + i));
        EXPECT_TRUE(written) << written.error();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<std::string> contents;
  for (const auto& name : names_in(dir.path())) contents.insert(read_text(dir / name));
  EXPECT_EQ(contents.size(), static_cast<std::size_t>(kThreads * kEach));
  EXPECT_EQ(names_in(dir.path()).size(), static_cast<std::size_t>(kThreads * kEach));
}

TEST(WriteNewFileTest, AFolderThatCannotTakeItFails) {
  TempDir dir;
  const auto written = write_new_file(dir / "missing", numbered, "new");
  ASSERT_FALSE(written);
  // The error names the step that failed: making the temporary file in a folder that does not
  // exist.
  EXPECT_NE(written.error().find("create temporary file"), std::string::npos) << written.error();
}

}  // namespace
}  // namespace meterlo
