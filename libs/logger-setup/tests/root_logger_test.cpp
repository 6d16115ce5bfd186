/*
 * Tests build_logger_configuration and the root logger it returns without installing anything
 * process-wide, so they run in the test process and call root->log_record directly. They cover the
 * order in which settings are checked and how each failure renders, and that nothing is created
 * when a check fails. They also cover set-up creating the folder and an empty log, earlier runs
 * rolling into numbered backups on the first record, the optional stdout appender, Off being
 * dropped, and lines staying whole under concurrent writers.
 */
#include "root_logger.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "test_files.h"

namespace meterlo::logger {
namespace {

using testing::list_folder;
using testing::read_file;
using testing::split_crlf_lines;
using testing::StdoutCapture;
using testing::TempDir;
using testing::write_file;

// Unlike the installing tests, stdout is left at its default.
LoggerSettings settings_in(const TempDir& dir) {
  return LoggerSettings(dir / "logs" / "Meterlo.log", dir / "logs" / "Meterlo.{}.log");
}

// Turns a failed build into an exception carrying the rendered error, so a test expecting success
// fails with the reason.
LoggerConfiguration build(const LoggerSettings& settings) {
  auto configuration = build_logger_configuration(settings);
  if (!configuration) throw std::runtime_error(configuration.error().to_string());
  return std::move(*configuration);
}

// A whole line: timestamp with optional 3, 6 or 9 digit fraction and numeric offset, one of the
// five writable level names (never OFF), a target without spaces, then " - " and the message.
const std::regex kLineShape(
    R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{3}|\.\d{6}|\.\d{9})?[+-]\d{2}:\d{2} (ERROR|WARN|INFO|DEBUG|TRACE) \S+ - .*)");

// change may also create files in the folder; text builds the expected message from the folder,
// since the messages carry full paths.
struct ErrorCase {
  const char* name;
  std::function<void(LoggerSettings&, const TempDir&)> change;
  LoggerSetupError::Kind kind;
  std::function<std::string(const TempDir&)> text;
};

// Each case also breaks every check after its own, so the kind that comes back shows the order:
// zero backups, then the level, then the pattern's UTF-8 encoding, then the "{}" placeholder, then
// opening the file.
TEST(BuildLoggerConfiguration, ChecksInOrderAndExplainsTheFailure) {
  using Kind = LoggerSetupError::Kind;
  const ErrorCase cases[] = {
      {"zero backups comes first",
       [](LoggerSettings& s, const TempDir&) {
         s.max_backup_files = 0;
         s.level = "verbose";
         s.backup_pattern = "Meterlo.log";
       },
       Kind::ZeroMaxBackupFiles, [](const TempDir&) { return "max_backup_files must be greater than zero"; }},
      {"then the level",
       [](LoggerSettings& s, const TempDir&) {
         s.level = "verbose";
         s.backup_pattern = "Meterlo.\xff.log";
       },
       Kind::InvalidLevel,
       [](const TempDir&) {
         return "invalid log level `verbose`: attempted to convert a string that doesn't match an existing log "
                "level";
       }},
      {"then the pattern's encoding",
       [](LoggerSettings& s, const TempDir& dir) { s.backup_pattern = dir / "logs" / "Meterlo.\xff.log"; },
       Kind::BackupPatternNotUtf8,
       [](const TempDir& dir) {
         return "backup pattern path is not valid UTF-8: " + (dir / "logs" / "Meterlo.\xef\xbf\xbd.log").string();
       }},
      {"then the placeholder",
       [](LoggerSettings& s, const TempDir& dir) { s.backup_pattern = dir / "logs" / "Meterlo.log"; },
       Kind::StartupPolicy,
       [](const TempDir& dir) {
         return "failed to build startup backup policy for " + (dir / "logs" / "Meterlo.log").string() +
                ": pattern does not contain `{}`";
       }},
      {"then the file",
       [](LoggerSettings& s, const TempDir& dir) {
         // A regular file stands where the log's parent folder has to be created, so opening the
         // appender fails with the system's error text.
         write_file(dir / "blocker", "a file where the folder should be");
         s.log_file_path = dir / "blocker" / "logs" / "Meterlo.log";
       },
       Kind::FileAppender,
       [](const TempDir& dir) {
         return "failed to build file appender for " + (dir / "blocker" / "logs" / "Meterlo.log").string() +
                ": Not a directory";
       }},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    LoggerSettings settings = settings_in(dir);
    c.change(settings, dir);

    auto configuration = build_logger_configuration(settings);

    ASSERT_FALSE(configuration);
    EXPECT_EQ(configuration.error().kind(), c.kind);
    EXPECT_EQ(configuration.error().to_string(), c.text(dir));
    // Holds for the last case as well: the blocker file sits in the folder, but dir/logs is never
    // created.
    EXPECT_FALSE(std::filesystem::exists(dir / "logs")) << "nothing is created on failure";
  }
}

// The parsed level is stored in the configuration, read in any letter case.
TEST(BuildLoggerConfiguration, ReadsTheLevelInAnyLetterCase) {
  const std::pair<const char*, Level> cases[] = {
      {"Debug", Level::Debug}, {"DEBUG", Level::Debug}, {"debug", Level::Debug},
      {"off", Level::Off},     {"wArN", Level::Warn},   {"TRACE", Level::Trace},
  };
  for (const auto& [text, level] : cases) {
    TempDir dir;
    LoggerSettings settings = settings_in(dir);
    settings.level = text;
    EXPECT_EQ(build(settings).level, level) << text;
  }
}

TEST(BuildLoggerConfiguration, FirstStartCreatesTheFolderAndAnEmptyLog) {
  TempDir dir;
  LoggerConfiguration configuration = build(settings_in(dir));

  // Created at set-up, before anything is logged.
  EXPECT_EQ(list_folder(dir / "logs"), (std::vector<std::string>{"Meterlo.log"}));
  EXPECT_EQ(read_file(dir / "logs" / "Meterlo.log"), "");

  // A first record on an empty log rolls nothing; the folder still holds only the current log.
  configuration.root->log_record(Level::Info, "main", "started");

  EXPECT_EQ(list_folder(dir / "logs"), (std::vector<std::string>{"Meterlo.log"}));
  const auto lines = split_crlf_lines(read_file(dir / "logs" / "Meterlo.log"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(std::regex_match(lines[0], kLineShape)) << lines[0];
  EXPECT_TRUE(lines[0].ends_with(" INFO main - started")) << lines[0];
}

// Backups shift up by one, 0 to 1 and the current log to 0, and the new run starts an empty file;
// set-up itself moves nothing, the shift happens on the first record.
TEST(BuildLoggerConfiguration, NextStartMovesThePreviousRunsUpBeforeTheFirstLine) {
  TempDir dir;
  write_file(dir / "logs" / "Meterlo.log", "run 2\r\n");
  write_file(dir / "logs" / "Meterlo.0.log", "run 1\r\n");
  LoggerConfiguration configuration = build(settings_in(dir));
  EXPECT_EQ(read_file(dir / "logs" / "Meterlo.log"), "run 2\r\n") << "nothing moves before the first record";

  configuration.root->log_record(Level::Warn, "main", "run 3");

  EXPECT_EQ(list_folder(dir / "logs"), (std::vector<std::string>{"Meterlo.0.log", "Meterlo.1.log", "Meterlo.log"}));
  EXPECT_EQ(read_file(dir / "logs" / "Meterlo.0.log"), "run 2\r\n");
  EXPECT_EQ(read_file(dir / "logs" / "Meterlo.1.log"), "run 1\r\n");
  const auto lines = split_crlf_lines(read_file(dir / "logs" / "Meterlo.log"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].ends_with(" WARN main - run 3")) << lines[0];
}

// A roll happens only when the existing log is at least startup_roll_min_size bytes; at the
// largest uint64 no file qualifies, so the record is appended after the old content.
TEST(BuildLoggerConfiguration, NeverRollsWithTheLargestMinimumSize) {
  TempDir dir;
  write_file(dir / "logs" / "Meterlo.log", "the program's own log\r\n");
  LoggerSettings settings = settings_in(dir);
  settings.startup_roll_min_size = std::numeric_limits<std::uint64_t>::max();
  LoggerConfiguration configuration = build(settings);

  configuration.root->log_record(Level::Info, "tool", "appended");

  EXPECT_EQ(list_folder(dir / "logs"), (std::vector<std::string>{"Meterlo.log"}));
  const auto lines = split_crlf_lines(read_file(dir / "logs" / "Meterlo.log"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "the program's own log");
  EXPECT_TRUE(lines[1].ends_with(" INFO tool - appended"));
}

// The stdout appender is added after the file appender only when enabled, and both receive the
// same formatted line.
TEST(BuildLoggerConfiguration, WritesStandardOutputOnlyWhenAsked) {
  for (const bool enable_stdout : {false, true}) {
    SCOPED_TRACE(enable_stdout ? "enabled" : "disabled");
    TempDir dir;
    LoggerSettings settings = settings_in(dir);
    settings.enable_stdout = enable_stdout;
    LoggerConfiguration configuration = build(settings);

    StdoutCapture capture;
    configuration.root->log_record(Level::Error, "get_usage", "Provider usage failed");
    const std::string out = capture.finish();

    const std::string file = read_file(dir / "logs" / "Meterlo.log");
    if (enable_stdout) {
      EXPECT_EQ(configuration.root->appender_names(), (std::vector<std::string>{"zq_logger_file", "zq_logger_stdout"}));
      EXPECT_EQ(out, file);
    } else {
      EXPECT_EQ(configuration.root->appender_names(), (std::vector<std::string>{"zq_logger_file"}));
      EXPECT_EQ(out, "");
    }
    EXPECT_TRUE(file.ends_with(" ERROR get_usage - Provider usage failed\r\n")) << file;
  }
}

// Off is not a writable level: of six calls, five lines appear, in call order.
TEST(RootLogger, PassesEveryLevelButOff) {
  TempDir dir;
  LoggerConfiguration configuration = build(settings_in(dir));
  for (const Level level : {Level::Off, Level::Error, Level::Warn, Level::Info, Level::Debug, Level::Trace}) {
    configuration.root->log_record(level, "t", level_name(level));
  }
  const auto lines = split_crlf_lines(read_file(dir / "logs" / "Meterlo.log"));
  ASSERT_EQ(lines.size(), 5u);
  const char* const expected[] = {"ERROR t - ERROR", "WARN t - WARN", "INFO t - INFO", "DEBUG t - DEBUG",
                                  "TRACE t - TRACE"};
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_TRUE(lines[i].ends_with(expected[i])) << lines[i];
}

// Eight threads each write 250 lines of over 100 bytes; every line must match the full shape and
// each target must count exactly 250, so no line was split, interleaved or lost.
TEST(RootLogger, KeepsLinesWholeWhenManyThreadsLog) {
  TempDir dir;
  LoggerConfiguration configuration = build(settings_in(dir));
  constexpr int kThreads = 8;
  constexpr int kLinesPerThread = 250;

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::string target = "worker" + std::to_string(t);
      for (int i = 0; i < kLinesPerThread; ++i) {
        configuration.root->log_record(Level::Info, target, "line " + std::to_string(i) + std::string(100, 'x'));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  const auto lines = split_crlf_lines(read_file(dir / "logs" / "Meterlo.log"));
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLinesPerThread));
  std::map<std::string, int> per_target;
  const std::regex shape(R"(\S+ INFO (worker\d) - line \d+x{100})");
  for (const std::string& line : lines) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, shape)) << line;
    ++per_target[match[1]];
  }
  ASSERT_EQ(per_target.size(), static_cast<std::size_t>(kThreads));
  for (const auto& [target, count] : per_target) EXPECT_EQ(count, kLinesPerThread) << target;
}

}  // namespace
}  // namespace meterlo::logger
