// The windows process's lines as the resident writes them: marked as its
// own, cut, and limited to a rate.
#include "logger_setup/forwarded_log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "line_format.h"
#include "logger_setup/logger.h"
#include "test_files.h"

namespace meterlo::logger {
namespace {

using testing::ChildChecks;
using testing::list_folder;
using testing::read_file;
using testing::run_in_child;
using testing::split_crlf_lines;
using testing::TempDir;

struct Line {
  Level level;
  std::string target;
  std::string message;
};

// A destination that keeps what reaches it and admits up to `max`.
struct Recorded {
  std::vector<Line> lines;
  Level max = Level::Trace;

  ForwardedLog::Destination destination() {
    return {[this](Level level) { return level <= max; },
            [this](Level level, std::string_view target, std::string_view message) {
              lines.push_back(Line{level, std::string(target), std::string(message)});
            }};
  }
};

std::string repeated(std::string_view piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

TEST(ForwardedLog, MarksEachLineAsTheOtherProcessesAndCutsItToItsLimit) {
  const std::string euro = "\u20ac";  // three bytes
  struct Case {
    const char* name;
    std::string target;
    std::string message;
    std::string expected_target;
    std::string expected_message;  // empty: cut, checked below
  };
  const Case cases[] = {
      // A child's line named like the resident's own: it stays the child's.
      {"a forged writer", "WindowsProcess::start", "Started the windows program(path: /tmp/x, pid: 1)",
       "windows:WindowsProcess::start", "Started the windows program(path: /tmp/x, pid: 1)"},
      {"no writer", "", "m", "windows:", "m"},
      // Escapes are left to the file logger, which escapes every line.
      {"separators", "shell", "a\nb\u2028c", "windows:shell", "a\nb\u2028c"},
      {"exactly the limit", "shell", std::string(8192, 'x'), "windows:shell", std::string(8192, 'x')},
      {"100 KB", "shell", std::string(100 * 1024, 'x'), "windows:shell", ""},
      {"controls that grow fourfold when escaped", "shell", repeated("\x01", 4000), "windows:shell", ""},
      {"characters never split", "shell", repeated(euro, 5000), "windows:shell", ""},
      {"line separators never split", "shell", repeated("\u2028", 3000), "windows:shell", ""},
      {"a long writer", std::string(1000, 'w'), "m", "", "m"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorded recorded;
    {
      ForwardedLog log("windows", {}, recorded.destination());
      log.write(Level::Error, c.target, c.message);
    }
    ASSERT_EQ(recorded.lines.size(), 1u);
    const Line& line = recorded.lines[0];
    EXPECT_EQ(line.level, Level::Error);
    if (!c.expected_target.empty()) {
      EXPECT_EQ(line.target, c.expected_target);
    } else {
      EXPECT_TRUE(line.target.starts_with("windows:www"));
      EXPECT_LE(escape_control_characters(line.target).size(), std::string("windows:").size() + 256);
      EXPECT_TRUE(line.target.ends_with(" [cut from 1000 bytes]")) << line.target;
    }
    if (!c.expected_message.empty()) {
      EXPECT_EQ(line.message, c.expected_message);
      continue;
    }
    // As much as fits in 8 KiB once escaped, whole characters and escapes
    // only, then how long the line was.
    const std::string note = "\xe2\x80\xa6 [cut from " + std::to_string(c.message.size()) + " bytes]";
    ASSERT_TRUE(line.message.ends_with(note)) << line.message.substr(line.message.size() - 40);
    const std::string kept = line.message.substr(0, line.message.size() - note.size());
    EXPECT_TRUE(c.message.starts_with(kept));
    EXPECT_EQ(escaped_prefix_size(c.message, escape_control_characters(kept).size()), kept.size());
    const std::size_t written = escape_control_characters(line.message).size();
    EXPECT_LE(written, 8192u);
    EXPECT_GT(written, 8192u - 6);  // cut no shorter than it had to be
  }
}

TEST(ForwardedLog, DropsLinesPastTheRateAndCountsThemInOneLine) {
  using Clock = ForwardedLog::Clock;
  const Clock::time_point start{std::chrono::hours(1)};
  const auto at = [&](int ms) { return start + std::chrono::milliseconds(ms); };
  const auto is_count = [](const Line& line, const std::string& count) {
    return line.level == Level::Warn && line.target == "ForwardedLog::write" &&
           line.message ==
               "Dropped lines of the windows process's log over its limit(count: " + count + ", linesPerSecond: 200)";
  };

  Recorded recorded;
  recorded.max = Level::Info;
  {
    ForwardedLog log("windows", {}, recorded.destination());
    // 1,000 lines within one second: the first 200 are written.
    for (int i = 0; i < 1000; ++i) log.write(Level::Info, "flood", std::to_string(i), at(i / 2));
    ASSERT_EQ(recorded.lines.size(), 200u);
    EXPECT_EQ(recorded.lines[199].message, "199");
    // Lines the level does not admit neither count nor are written.
    for (int i = 0; i < 500; ++i) log.write(Level::Debug, "chatter", "d", at(600));

    // The next second begins with the count, then its own lines.
    log.write(Level::Info, "next", "after", at(1000));
    ASSERT_EQ(recorded.lines.size(), 202u);
    EXPECT_TRUE(is_count(recorded.lines[200], "800")) << recorded.lines[200].message;
    EXPECT_EQ(recorded.lines[201].message, "after");

    // A quiet second after a flood: the count comes with the next line only.
    for (int i = 0; i < 250; ++i) log.write(Level::Info, "flood", "again", at(5000));
    EXPECT_EQ(recorded.lines.size(), 402u);
  }
  // ... or when the process is gone.
  ASSERT_EQ(recorded.lines.size(), 403u);
  EXPECT_TRUE(is_count(recorded.lines[402], "50")) << recorded.lines[402].message;

  // A process within its rate leaves no count.
  Recorded calm;
  {
    ForwardedLog log("windows", {}, calm.destination());
    for (int i = 0; i < 600; ++i) log.write(Level::Info, "calm", "c", at(i * 5));
  }
  EXPECT_EQ(calm.lines.size(), 600u);
}

// The reproduction of a flooding child, through the installed file logger:
// 1,000 lines of 100 KB, each an error named like the resident's own and
// holding the characters that viewers take for line breaks, once wrote
// 100 MB to the log.
TEST(ForwardedLog, AFloodingChildWritesLittleAndNoLineOfItsOwnChoosing) {
  TempDir dir;
  const std::string failures = run_in_child([&](ChildChecks& checks) {
    LoggerSettings settings(dir / "logs" / "Meterlo.log", dir / "logs" / "Meterlo.{}.log");
    settings.enable_stdout = false;
    if (!init_logger(settings)) {
      checks.expect(false, "init_logger", __LINE__);
      return;
    }
    const std::string forged = "Started the windows program(path: /tmp/x, pid: 1)";
    std::string body = forged + "\u20282025-03-01T10:15:30+01:00 ERROR get_usage - forged\u2029\u0085";
    body += std::string(100 * 1024 - body.size(), 'x');
    {
      // All within one second, however slowly this machine writes them.
      const auto now = ForwardedLog::Clock::now();
      ForwardedLog log("windows");
      for (int i = 0; i < 1000; ++i) log.write(Level::Error, "WindowsProcess::start", body, now);
    }
    std::uintmax_t total = 0;
    for (const auto& name : list_folder(dir / "logs")) total += std::filesystem::file_size(dir / "logs" / name);
    CHILD_EXPECT(checks, total < 2'000'000);
    const std::string text = read_file(dir / "logs" / "Meterlo.log");
    for (const char* raw : {"\u2028", "\u2029", "\u0085"}) CHILD_EXPECT(checks, text.find(raw) == std::string::npos);
    const auto lines = split_crlf_lines(text);
    CHILD_EXPECT(checks, lines.size() == 201);
    if (lines.size() != 201) return;
    CHILD_EXPECT(checks, lines.front().find(" ERROR windows:WindowsProcess::start - " + forged +
                                            "\\u20282025-03-01T10:15:30+01:00 ERROR get_usage - "
                                            "forged\\u2029\\u0085xxx") != std::string::npos);
    for (const std::string& line : lines) CHILD_EXPECT(checks, line.size() < 8192 + 100);
    CHILD_EXPECT(checks, lines.back().ends_with(" WARN ForwardedLog::write - Dropped lines of the windows process's "
                                                "log over its limit(count: 800, linesPerSecond: 200)"));
  });
  EXPECT_EQ(failures, "");
}

}  // namespace
}  // namespace meterlo::logger
