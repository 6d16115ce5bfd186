#include "startup_rolling_file_sink.h"

#include <gtest/gtest.h>
#include <spdlog/common.h>
#include <spdlog/details/log_msg.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "test_files.h"

namespace meterlo::logger {
namespace {

using testing::list_folder;
using testing::read_file;
using testing::split_crlf_lines;
using testing::TempDir;
using testing::write_file;

std::shared_ptr<StartupRollingFileSink> open_sink(const TempDir& dir, std::uint64_t roll_min_size,
                                                  std::uint32_t backups = 5) {
  auto roller = FixedWindowRoller::create((dir / "logs" / "Meterlo.{}.log").native(), backups);
  if (!roller) throw std::runtime_error(roller.error());
  auto sink = StartupRollingFileSink::open(dir / "logs" / "Meterlo.log", std::move(*roller), roll_min_size);
  if (!sink) throw std::runtime_error(sink.error());
  return std::move(*sink);
}

void log(spdlog::sinks::sink& sink, std::string_view message) {
  sink.log(spdlog::details::log_msg(spdlog::source_loc{}, "test", spdlog::level::info, message));
}

struct ThresholdCase {
  std::size_t file_size;
  std::uint64_t roll_min_size;
  bool rolls;
};

TEST(StartupRollingFileSink, RollsOnlyAFileOfAtLeastTheMinimumSize) {
  constexpr auto kNever = std::numeric_limits<std::uint64_t>::max();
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
      EXPECT_EQ(read_file(dir / "logs" / "Meterlo.0.log"), old_content);
      ASSERT_EQ(lines.size(), 1u);
    } else {
      EXPECT_FALSE(std::filesystem::exists(dir / "logs" / "Meterlo.0.log"));
      EXPECT_EQ(read_file(dir / "logs" / "Meterlo.log").substr(0, c.file_size), old_content);
    }
    EXPECT_TRUE(lines.back().ends_with(" INFO test - first")) << lines.back();
  }
}

TEST(StartupRollingFileSink, WaitsForTheFirstRecordAndRollsOnce) {
  TempDir dir;
  write_file(dir / "logs" / "Meterlo.log", "previous run\r\n");
  auto sink = open_sink(dir, 1);
  EXPECT_EQ(list_folder(dir / "logs"), (std::vector<std::string>{"Meterlo.log"}));

  log(*sink, "one");
  log(*sink, "two");
  sink->flush();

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

  EXPECT_THROW(log(*sink, "first"), spdlog::spdlog_ex);
  log(*sink, "second");

  EXPECT_EQ(read_file(dir / "logs" / "Meterlo.0.log"), "older run\r\n");
  const auto lines = split_crlf_lines(read_file(dir / "logs" / "Meterlo.log"));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "previous run");
  EXPECT_TRUE(lines[1].ends_with(" - first"));
  EXPECT_TRUE(lines[2].ends_with(" - second"));
}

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
