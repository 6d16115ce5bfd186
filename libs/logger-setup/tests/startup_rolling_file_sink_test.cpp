/*
 * Tests of StartupRollingFileSink, a sink on Meterlo.log whose FixedWindowRoller keeps backups
 * named Meterlo.{}.log. The tests show two rolls: the first record moves a previous file of at
 * least the minimum size to backup 0, and later records roll when a line would take the file past
 * the maximum. Each test builds its files in a TempDir, opens the sink through open_sink, writes
 * through the plain spdlog sink interface, and reads the folder back with the test_files helpers.
 * A roll that fails makes log() throw spdlog_ex, yet the record is still written to the current
 * file.
 */
#include "startup_rolling_file_sink.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <spdlog/common.h>
#include <spdlog/details/log_msg.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "line_format.h"
#include "test_files.h"

namespace meterlo::logger {
namespace {

using testing::list_folder;
using testing::read_file;
using testing::split_crlf_lines;
using testing::TempDir;
using testing::write_file;

// Passed as a size that no file reaches, so the roll it governs never happens.
constexpr auto kNever = std::numeric_limits<std::uint64_t>::max();

// Opens the sink with roll_min_size for the roll at the first record and roll_max_size for rolls
// by size. A failed roller or sink becomes an exception, so the test fails at setup rather than on
// a null pointer.
std::shared_ptr<StartupRollingFileSink> open_sink(const TempDir& dir, std::uint64_t roll_min_size,
                                                  std::uint32_t backups = 5, std::uint64_t roll_max_size = kNever) {
  auto roller = FixedWindowRoller::create((dir / "logs" / "Meterlo.{}.log").native(), backups);
  if (!roller) throw std::runtime_error(roller.error());
  auto sink =
      StartupRollingFileSink::open(dir / "logs" / "Meterlo.log", std::move(*roller), roll_min_size, roll_max_size);
  if (!sink) throw std::runtime_error(sink.error());
  return std::move(*sink);
}

// Sends one info record from logger "test" with no source location and the current time, through
// the base sink interface only.
void log(spdlog::sinks::sink& sink, std::string_view message) {
  sink.log(spdlog::details::log_msg(spdlog::source_loc{}, "test", spdlog::level::info, message));
}

struct ThresholdCase {
  std::size_t file_size;
  std::uint64_t roll_min_size;
  bool rolls;
};

// Each case writes file_size bytes before opening. A file rolls at the first record when its size
// is at least roll_min_size. An empty file rolls only when the minimum is 0, and kNever keeps even
// a non-empty file.
TEST(StartupRollingFileSink, RollsOnlyAFileOfAtLeastTheMinimumSize) {
  const ThresholdCase cases[] = {
      {0, 1, false}, {1, 1, true}, {10, 10, true}, {10, 11, false}, {0, 0, true}, {10, kNever, false},
  };
  for (const ThresholdCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.file_size << " bytes, minimum " << c.roll_min_size);
    TempDir dir;
    const std::string old_content(c.file_size, 'o');
    write_file(dir / "logs" / "Meterlo.log", old_content);
    auto sink = open_sink(dir, c.roll_min_size);

    log(*sink, "first");

    const auto lines = split_crlf_lines(read_file(dir / "logs" / "Meterlo.log"));
    if (c.rolls) {
      // After a roll the new file holds only the new record, and backup 0 holds the old bytes
      // unchanged.
      EXPECT_EQ(read_file(dir / "logs" / "Meterlo.0.log"), old_content);
      ASSERT_EQ(lines.size(), 1u);
    } else {
      EXPECT_FALSE(std::filesystem::exists(dir / "logs" / "Meterlo.0.log"));
      // Without a roll the old bytes stay as the file's prefix and the record is appended after
      // them.
      EXPECT_EQ(read_file(dir / "logs" / "Meterlo.log").substr(0, c.file_size), old_content);
    }
    EXPECT_TRUE(lines.back().ends_with(" INFO test - first")) << lines.back();
  }
}

TEST(StartupRollingFileSink, WaitsForTheFirstRecordAndRollsOnce) {
  TempDir dir;
  write_file(dir / "logs" / "Meterlo.log", "previous run\r\n");
  auto sink = open_sink(dir, 1);
  // Opening alone rolls nothing; the roll waits for the first record.
  EXPECT_EQ(list_folder(dir / "logs"), (std::vector<std::string>{"Meterlo.log"}));

  log(*sink, "one");
  log(*sink, "two");
  sink->flush();

  // Two records give one backup: the startup roll happens once per sink, not once per record.
  EXPECT_EQ(list_folder(dir / "logs"), (std::vector<std::string>{"Meterlo.0.log", "Meterlo.log"}));
  EXPECT_EQ(read_file(dir / "logs" / "Meterlo.0.log"), "previous run\r\n");
  const auto lines = split_crlf_lines(read_file(dir / "logs" / "Meterlo.log"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].ends_with(" - one"));
  EXPECT_TRUE(lines[1].ends_with(" - two"));
}

TEST(StartupRollingFileSink, AFailedRollKeepsTheLogAndStillWritesTheRecord) {
  TempDir dir;
  write_file(dir / "logs" / "Meterlo.log", "previous run\r\n");
  write_file(dir / "logs" / "Meterlo.0.log", "older run\r\n");
  // With two backups, backup 0 must replace backup 1, a folder here.
  write_file(dir / "logs" / "Meterlo.1.log" / "blocker", "");
  auto sink = open_sink(dir, 1, 2);

  // The failed shift of backups surfaces as an exception from this first log() call.
  EXPECT_THROW(log(*sink, "first"), spdlog::spdlog_ex);
  log(*sink, "second");

  // Backup 0 is untouched, so the failed roll moved nothing.
  EXPECT_EQ(read_file(dir / "logs" / "Meterlo.0.log"), "older run\r\n");
  const auto lines = split_crlf_lines(read_file(dir / "logs" / "Meterlo.log"));
  // The previous run stays in place, and both records, the failing one included, follow it.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "previous run");
  EXPECT_TRUE(lines[1].ends_with(" - first"));
  EXPECT_TRUE(lines[2].ends_with(" - second"));
}

// Records at one fixed time, so that lines of messages of one length are
// of one length: "<time> INFO test - line 042\r\n".
const auto kFixedTime = std::chrono::system_clock::time_point(std::chrono::seconds(1740820530));

std::string numbered(int i) {
  return fmt::format("line {:03}", i);
}

void log_numbered(spdlog::sinks::sink& sink, int i) {
  const std::string message = numbered(i);
  sink.log(spdlog::details::log_msg(kFixedTime, spdlog::source_loc{}, "test", spdlog::level::info, message));
}

// Builds the text the sink is expected to write for records first through last, with
// format_local_rfc3339 applied to the same fixed time.
std::string numbered_lines(int first, int last) {
  std::string text;
  for (int i = first; i <= last; ++i) text += format_local_rfc3339(kFixedTime) + " INFO test - " + numbered(i) + "\r\n";
  return text;
}

TEST(StartupRollingFileSink, RollsBeforeALineWouldTakeTheFilePastItsLimit) {
  // The byte length of one record line. Every numbered line has this length, so limits can be
  // written as whole or half lines.
  const std::size_t line = numbered_lines(0, 0).size();
  const std::string previous(500, 'p');
  struct Case {
    const char* name;
    bool previous_run;
    std::uint64_t roll_min_size;
    std::uint64_t limit;
    // Each file and what it holds, the lines' numbers or the previous run's.
    std::vector<std::pair<std::string, std::string>> files;
  };
  const Case cases[] = {
      {"ten lines a file, the oldest dropped",
       false,
       1,
       10 * line,
       {{"Meterlo.0.log", numbered_lines(80, 89)},
        {"Meterlo.1.log", numbered_lines(70, 79)},
        {"Meterlo.2.log", numbered_lines(60, 69)},
        {"Meterlo.log", numbered_lines(90, 99)}}},
      {"the previous run rolls at start, then the run by size",
       true,
       1,
       60 * line + line / 2,
       {{"Meterlo.0.log", numbered_lines(0, 59)},
        {"Meterlo.1.log", previous},
        {"Meterlo.log", numbered_lines(60, 99)}}},
      {"a limit below one line: a line a file",
       false,
       1,
       line / 2,
       {{"Meterlo.0.log", numbered_lines(98, 98)},
        {"Meterlo.1.log", numbered_lines(97, 97)},
        {"Meterlo.2.log", numbered_lines(96, 96)},
        {"Meterlo.log", numbered_lines(99, 99)}}},
      // meterlo-invoke appends to the program's log and leaves its rolls to it.
      {"neither roll", true, kNever, kNever, {{"Meterlo.log", previous + numbered_lines(0, 99)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.previous_run) write_file(dir / "logs" / "Meterlo.log", previous);
    auto sink = open_sink(dir, c.roll_min_size, 3, c.limit);
    for (int i = 0; i < 100; ++i) log_numbered(*sink, i);

    std::vector<std::string> names;
    for (const auto& [name, content] : c.files) {
      names.push_back(name);
      EXPECT_EQ(read_file(dir / "logs" / name), content) << name;
    }
    // list_folder sorts, and each case lists its files in sorted order, so this also proves that
    // no other file exists.
    EXPECT_EQ(list_folder(dir / "logs"), names);
  }
}

TEST(StartupRollingFileSink, AFailedSizeRollIsTriedAgainOnlyAfterAnotherLimitsWorth) {
  TempDir dir;
  write_file(dir / "logs" / "Meterlo.0.log", "older run\r\n");
  // With two backups, backup 0 must replace backup 1, a folder here.
  write_file(dir / "logs" / "Meterlo.1.log" / "blocker", "");
  // The limit is three lines, and there is no Meterlo.log, so the first record has nothing to
  // roll.
  auto sink = open_sink(dir, 1, 2, numbered_lines(0, 2).size());
  std::vector<int> failed;
  for (int i = 0; i < 12; ++i) {
    try {
      log_numbered(*sink, i);
    } catch (const spdlog::spdlog_ex&) {
      failed.push_back(i);
    }
  }
  // The fourth line would pass the limit: the roll fails, and is tried
  // again three lines on, not at each line. Nothing is lost meanwhile.
  EXPECT_EQ(failed, (std::vector<int>{3, 6, 9}));
  EXPECT_EQ(split_crlf_lines(read_file(dir / "logs" / "Meterlo.log")).size(), 12u);
  EXPECT_EQ(read_file(dir / "logs" / "Meterlo.0.log"), "older run\r\n");
}

// open passes on the file system's own message: a path under a regular file, and a path that is a
// folder.
TEST(StartupRollingFileSink, OpenReportsTheFileSystemsCause) {
  TempDir dir;
  write_file(dir / "not-a-folder", "");
  auto roller = FixedWindowRoller::create((dir / "Meterlo.{}.log").native(), 5);
  ASSERT_TRUE(roller);

  auto under_file = StartupRollingFileSink::open(dir / "not-a-folder" / "Meterlo.log", *roller, 1);
  ASSERT_FALSE(under_file);
  EXPECT_EQ(under_file.error(), "Not a directory");

  std::filesystem::create_directories(dir / "a-folder");
  auto on_folder = StartupRollingFileSink::open(dir / "a-folder", *roller, 1);
  ASSERT_FALSE(on_folder);
  EXPECT_EQ(on_folder.error(), "Is a directory");
}

}  // namespace
}  // namespace meterlo::logger
