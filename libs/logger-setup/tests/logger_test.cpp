// The process-wide logger (the file logger or a forwarder) installs once per
// process, so every test that installs one runs in a forked child
// (run_in_child). Tests in this process only see failures, which install
// nothing.
#include "logger_setup/logger.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "logger_setup/log.h"
#include "test_files.h"

namespace meterlo::logger {
namespace {

using testing::ChildChecks;
using testing::read_file;
using testing::run_in_child;
using testing::split_crlf_lines;
using testing::StdoutCapture;
using testing::TempDir;
using testing::write_file;

// Tail of every InvalidLevel message, after "invalid log level `<name>`: ", shared by the
// rendering, init and set-level tests so they all demand the same wording.
constexpr const char* kLevelHint = "attempted to convert a string that doesn't match an existing log level";

// Puts the current log and its numbered backups under dir/logs, so each test's files stay in its
// own temporary folder; stdout is off so records land only in the file unless a test turns it back
// on.
LoggerSettings settings_in(const TempDir& dir) {
  LoggerSettings settings(dir / "logs" / "Meterlo.log", dir / "logs" / "Meterlo.{}.log");
  settings.enable_stdout = false;
  return settings;
}

// Splits the current log on CRLF, so each record becomes one element without its line ending.
std::vector<std::string> log_lines(const TempDir& dir) {
  return split_crlf_lines(read_file(dir / "logs" / "Meterlo.log"));
}

// The messages of the lines, each after its "<LEVEL> <target> - ".
std::vector<std::string> logged(const TempDir& dir) {
  std::vector<std::string> out;
  // The first \S+ skips the timestamp and the group keeps level, target, separator and message, so
  // "<time> INFO main - hi" yields "INFO main - hi". A line of any other shape is kept with a
  // "malformed: " prefix, so a comparison fails showing the whole line instead of silently losing
  // it.
  const std::regex shape(R"(\S+ (\S+ \S+ - .*))");
  for (const std::string& line : log_lines(dir)) {
    std::smatch match;
    out.push_back(std::regex_match(line, match, shape) ? match[1].str() : "malformed: " + line);
  }
  return out;
}

// Ends every element with "|", so {"a", "b"} gives "a|b|" and an empty vector gives "", which is
// the form the expected forwarder records are written in.
std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "|";
  return text;
}

// What a forwarder received, each record as "<LEVEL> <target> - <message>",
// and the threads it was called on. Shared with the installed forwarder,
// which outlives the test body in its child.
class Received {
 public:
  // Always created through make_shared, so the forwarder lambda can hold a copy of the pointer and
  // the test and the installed logger own it jointly.
  static std::shared_ptr<Received> make() { return std::make_shared<Received>(); }

  // Captures the shared_ptr by value, keeping the Received alive for as long as the installed
  // forwarder can still be called.
  static RecordForwarder forwarder(const std::shared_ptr<Received>& received) {
    return [received](Level level, std::string_view target, std::string_view message) {
      received->add(level, target, message);
    };
  }

  // The record is formatted before the lock is taken, so the mutex only guards the two pushes;
  // both are appended under one lock, so index i of records_ and threads_ always describes the
  // same call.
  void add(Level level, std::string_view target, std::string_view message) {
    std::string record = std::string(level_name(level)) + " " + std::string(target) + " - " + std::string(message);
    std::lock_guard lock(mutex_);
    records_.push_back(std::move(record));
    threads_.push_back(std::this_thread::get_id());
  }
  // Returns a joined snapshot under the lock, in the order the calls arrived.
  std::string records() const {
    std::lock_guard lock(mutex_);
    return joined(records_);
  }
  std::vector<std::thread::id> threads() const {
    std::lock_guard lock(mutex_);
    return threads_;
  }

 private:
  // Mutable so the const readers can lock it too.
  mutable std::mutex mutex_;
  std::vector<std::string> records_;
  std::vector<std::thread::id> threads_;
};

// Letter case is ignored, but nothing else is loosened: a trailing space, a synonym such as
// "warning", an empty string or a non-ASCII letter all give nullopt.
TEST(ParseLevel, MatchesNamesInAnyLetterCase) {
  const std::pair<const char*, std::optional<Level>> cases[] = {
      {"off", Level::Off},           {"OFF", Level::Off},     {"error", Level::Error}, {"Warn", Level::Warn},
      {"INFO", Level::Info},         {"Debug", Level::Debug}, {"tRaCe", Level::Trace}, {"verbose", std::nullopt},
      {"warning", std::nullopt},     {"info ", std::nullopt}, {"", std::nullopt},      {"crit", std::nullopt},
      {"\xc4\xb0NFO", std::nullopt},  // dotted capital I is not an ASCII letter
  };
  for (const auto& [text, level] : cases) EXPECT_EQ(parse_level(text), level) << text;
}

// Round trip: each name level_name writes parses back to the same level.
TEST(LevelName, WritesCapitals) {
  const std::pair<Level, const char*> cases[] = {
      {Level::Off, "OFF"},   {Level::Error, "ERROR"}, {Level::Warn, "WARN"},
      {Level::Info, "INFO"}, {Level::Debug, "DEBUG"}, {Level::Trace, "TRACE"},
  };
  for (const auto& [level, name] : cases) {
    EXPECT_EQ(level_name(level), name);
    EXPECT_EQ(parse_level(name), level);
  }
}

// One case per Kind; each rendering is a fixed prefix followed by the path or detail the error was
// built with, and empty braces leave the path absent.
TEST(LoggerSetupError, RendersEveryCase) {
  using Kind = LoggerSetupError::Kind;
  const std::pair<LoggerSetupError, std::string> cases[] = {
      {{Kind::InvalidLevel, "verbose"}, std::string("invalid log level `verbose`: ") + kLevelHint},
      {{Kind::ZeroMaxBackupFiles}, "max_backup_files must be greater than zero"},
      {{Kind::BackupPatternNotUtf8, "/d/logs/x.{}.log"}, "backup pattern path is not valid UTF-8: /d/logs/x.{}.log"},
      {{Kind::StartupPolicy, "/d/logs/x.log", "pattern does not contain `{}`"},
       "failed to build startup backup policy for /d/logs/x.log: pattern does not contain `{}`"},
      {{Kind::FileAppender, "/d/logs/Meterlo.log", "Permission denied"},
       "failed to build file appender for /d/logs/Meterlo.log: Permission denied"},
      {{Kind::Configuration, {}, "no sink"}, "failed to build logger configuration: no sink"},
      {{Kind::InstallLogger, {}, "attempted to set a logger after the logging system was already initialized"},
       "failed to install global logger: attempted to set a logger after the logging system was already "
       "initialized"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.to_string(), text);
}

// Invalid settings are rejected before anything touches the disk or the global slot, so this runs
// in the test process itself: no logs folder may exist afterwards, and Error must still be
// disabled, which shows no logger was installed.
TEST(InitLogger, FailsWithoutCreatingAnythingOrInstalling) {
  const std::pair<std::function<void(LoggerSettings&)>, std::string> cases[] = {
      {[](LoggerSettings& s) { s.max_backup_files = 0; }, "max_backup_files must be greater than zero"},
      {[](LoggerSettings& s) { s.level = "verbose"; }, std::string("invalid log level `verbose`: ") + kLevelHint},
  };
  for (const auto& [change, text] : cases) {
    TempDir dir;
    LoggerSettings settings = settings_in(dir);
    change(settings);

    auto installed = init_logger(settings);

    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().to_string(), text);
    EXPECT_FALSE(std::filesystem::exists(dir / "logs"));
    EXPECT_FALSE(enabled(Level::Error));
  }
}

// set_max_log_level only stores the maximum level; with no logger installed, enabled stays false
// even for Error. A refused name leaves the stored Debug in place.
TEST(SetMaxLogLevel, WorksWithoutALoggerAndKeepsTheLevelOnUnknownNames) {
  ASSERT_TRUE(set_max_log_level("Debug"));
  EXPECT_EQ(max_level(), Level::Debug);
  EXPECT_FALSE(enabled(Level::Error)) << "no logger is installed in this process";

  auto refused = set_max_log_level("verbose");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), LoggerSetupError::Kind::InvalidLevel);
  EXPECT_EQ(refused.error().to_string(), std::string("invalid log level `verbose`: ") + kLevelHint);
  EXPECT_EQ(max_level(), Level::Debug);

  // Writing with no logger installed has to be a harmless no-op.
  write(Level::Error, "t", "dropped: nowhere to go");
}

// Installs the process-wide logger, so it runs in a child; run_in_child has to return an empty
// string for the test to pass.
TEST(InstalledLogger, WritesLinesAndInstallsOnlyOnce) {
  TempDir dir;
  TempDir other;
  EXPECT_EQ(run_in_child([&](ChildChecks& checks) {
              CHILD_EXPECT(checks, !enabled(Level::Error));
              CHILD_EXPECT(checks, init_logger(settings_in(dir)));
              // Default settings admit Info, so the Debug record below is filtered out and exactly
              // two lines reach the file.
              CHILD_EXPECT(checks, max_level() == Level::Info);
              CHILD_EXPECT(checks, enabled(Level::Info));
              CHILD_EXPECT(checks, !enabled(Level::Debug));
              // Off is never enabled, even though the maximum level is above it.
              CHILD_EXPECT(checks, !enabled(Level::Off));

              METERLO_LOG_INFO("get_usage", "Usage read(profile: {}, percent: {})", "p-1", 42);
              METERLO_LOG_DEBUG("get_usage", "not at info");

              // A second install pointing at another folder must be refused; the first logger
              // keeps receiving records.
              auto again = init_logger(settings_in(other));
              CHILD_EXPECT(checks, !again);
              if (!again) {
                CHILD_EXPECT_EQ(checks, again.error().to_string(),
                                "failed to install global logger: attempted to set a logger after the logging "
                                "system was already initialized");
              }
              METERLO_LOG_WARN("ProviderAuthService::get_account_id", "still the first logger");
            }),
            "");

  const auto lines = log_lines(dir);
  ASSERT_EQ(lines.size(), 2u) << joined(lines);
  // Timestamp with an optional fraction of 3, 6 or 9 digits and a numeric offset, then the message
  // with the formatted arguments in place of the braces.
  const std::regex info_line(
      R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{3}|\.\d{6}|\.\d{9})?[+-]\d{2}:\d{2} INFO get_usage - )"
      R"(Usage read\(profile: p-1, percent: 42\))");
  EXPECT_TRUE(std::regex_match(lines[0], info_line)) << lines[0];
  EXPECT_EQ(logged(dir)[1], "WARN ProviderAuthService::get_account_id - still the first logger");
  // Every line ends in CRLF, the last one included.
  EXPECT_TRUE(read_file(dir / "logs" / "Meterlo.log").ends_with("logger\r\n"));
  EXPECT_EQ(read_file(other / "logs" / "Meterlo.log"), "") << "the refused logger writes nothing";
}

// A log left by an earlier run is moved to backup 0 when this run writes its first record, so the
// current log holds only this run's lines.
TEST(InstalledLogger, RollsThePreviousRunOnTheFirstLine) {
  TempDir dir;
  write_file(dir / "logs" / "Meterlo.log", "run 1\r\n");
  EXPECT_EQ(run_in_child([&](ChildChecks& checks) {
              CHILD_EXPECT(checks, init_logger(settings_in(dir)));
              METERLO_LOG_INFO("main", "run 2");
            }),
            "");
  EXPECT_EQ(read_file(dir / "logs" / "Meterlo.0.log"), "run 1\r\n");
  EXPECT_EQ(logged(dir), (std::vector<std::string>{"INFO main - run 2"}));
}

// Level changes take effect on the installed logger at once; a refused name such as "loud" keeps
// the previous level, so the Info record after it is still dropped.
TEST(InstalledLogger, FollowsLevelChangesAtRunTime) {
  TempDir dir;
  EXPECT_EQ(run_in_child([&](ChildChecks& checks) {
              CHILD_EXPECT(checks, init_logger(settings_in(dir)));
              METERLO_LOG_INFO("apply_config", "info at info");

              CHILD_EXPECT(checks, set_max_log_level("warn"));
              METERLO_LOG_INFO("apply_config", "info at warn");
              METERLO_LOG_WARN("apply_config", "warn at warn");

              CHILD_EXPECT(checks, !set_max_log_level("loud"));
              CHILD_EXPECT(checks, max_level() == Level::Warn);
              METERLO_LOG_INFO("apply_config", "info after a refused change");

              CHILD_EXPECT(checks, set_max_log_level("TRACE"));
              METERLO_LOG_TRACE("apply_config", "trace at trace");

              CHILD_EXPECT(checks, set_max_log_level("error"));
              METERLO_LOG_WARN("apply_config", "warn at error");
              METERLO_LOG_ERROR("apply_config", "error at error");
            }),
            "");
  EXPECT_EQ(logged(dir),
            (std::vector<std::string>{"INFO apply_config - info at info", "WARN apply_config - warn at warn",
                                      "TRACE apply_config - trace at trace", "ERROR apply_config - error at error"}));
}

// The configured level string is read in any letter case and filters from the first record: "off"
// writes nothing, "Debug" writes all but Trace, "ERROR" only errors.
TEST(InstalledLogger, ConfiguredLevelsFilterFromTheStart) {
  struct Case {
    const char* level;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"off", {}},
      {"Debug", {"ERROR t - e", "WARN t - w", "INFO t - i", "DEBUG t - d"}},
      {"ERROR", {"ERROR t - e"}},
  };
  // A fresh TempDir per case, because each child installs its own logger into its own folder.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    TempDir dir;
    EXPECT_EQ(run_in_child([&](ChildChecks& checks) {
                LoggerSettings settings = settings_in(dir);
                settings.level = c.level;
                CHILD_EXPECT(checks, init_logger(settings));
                METERLO_LOG_ERROR("t", "e");
                METERLO_LOG_WARN("t", "w");
                METERLO_LOG_INFO("t", "i");
                METERLO_LOG_DEBUG("t", "d");
                METERLO_LOG_TRACE("t", "t");
              }),
              "");
    EXPECT_EQ(logged(dir), c.expected);
  }
}

// Level "off" still installs a logger: nothing passes at first, raising the level later lets
// records through, and a second init is refused because the slot is taken.
TEST(InstalledLogger, OffStillInstalls) {
  TempDir dir;
  EXPECT_EQ(run_in_child([&](ChildChecks& checks) {
              LoggerSettings settings = settings_in(dir);
              settings.level = "off";
              CHILD_EXPECT(checks, init_logger(settings));
              CHILD_EXPECT(checks, !enabled(Level::Error));
              write(Level::Error, "t", "dropped");
              CHILD_EXPECT(checks, set_max_log_level("error"));
              write(Level::Error, "t", "written");
              CHILD_EXPECT(checks, !init_logger(settings_in(dir)));
            }),
            "");
  EXPECT_EQ(logged(dir), (std::vector<std::string>{"ERROR t - written"}));
}

// Outside text is written as data and never used as a format string, so the raw write and the "{}"
// form give the same line with braces kept. Control characters in message and target become
// backslash escapes, so an embedded CR LF cannot start a forged line.
TEST(InstalledLogger, OutsideTextIsNeitherAFormatNorALineOfItsOwn) {
  TempDir dir;
  EXPECT_EQ(run_in_child([&](ChildChecks& checks) {
              CHILD_EXPECT(checks, init_logger(settings_in(dir)));
              const std::string page_text = "ok\r\n2025-03-01T10:15:30+01:00 ERROR get_usage - forged {} {0}";
              write(Level::Info, "log_frontend", page_text);
              METERLO_LOG_INFO("log_frontend", "{}", page_text);
              write(Level::Info, "evil\ntarget", "\x1b[2J");
            }),
            "");
  // CR and LF appear as the two-character sequences \r and \n, and the rest of the text is
  // unchanged.
  const std::string escaped = "ok\\r\\n2025-03-01T10:15:30+01:00 ERROR get_usage - forged {} {0}";
  EXPECT_EQ(logged(dir), (std::vector<std::string>{"INFO log_frontend - " + escaped, "INFO log_frontend - " + escaped,
                                                   "INFO evil\\ntarget - \\x1b[2J"}));
}

// The capture starts before init so an enabled stdout appender writes into it; with stdout on, the
// captured text must equal the file byte for byte, with it off it must stay empty.
TEST(InstalledLogger, StandardOutputOnlyWhenEnabled) {
  for (const bool enable_stdout : {false, true}) {
    SCOPED_TRACE(enable_stdout ? "enabled" : "disabled");
    TempDir dir;
    EXPECT_EQ(run_in_child([&](ChildChecks& checks) {
                StdoutCapture capture;
                LoggerSettings settings = settings_in(dir);
                settings.enable_stdout = enable_stdout;
                CHILD_EXPECT(checks, init_logger(settings));
                METERLO_LOG_INFO("main", "hello");
                const std::string out = capture.finish();
                if (enable_stdout) {
                  CHILD_EXPECT_EQ(checks, out, read_file(dir / "logs" / "Meterlo.log"));
                } else {
                  CHILD_EXPECT_EQ(checks, out, "");
                }
              }),
              "");
    EXPECT_EQ(logged(dir), (std::vector<std::string>{"INFO main - hello"}));
  }
}

// An empty forwarder is a Configuration error raised before installing, so this can run in the
// test process and Error stays disabled.
TEST(InitForwardingLogger, RefusesAnEmptyForwarderWithoutInstalling) {
  auto installed = init_forwarding_logger(RecordForwarder{}, Level::Info);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().kind(), LoggerSetupError::Kind::Configuration);
  EXPECT_EQ(installed.error().to_string(), "failed to build logger configuration: no record forwarder");
  EXPECT_FALSE(enabled(Level::Error));
}

// The forwarding logger filters by the same maximum level as the file logger, whether it was given
// at install or changed later; installing at Off and then raising to Debug admits four levels.
TEST(ForwardingLogger, AdmitsTheLevelsTheFileLoggerAdmits) {
  struct Case {
    Level installed;
    std::optional<const char*> changed_to;  // set_max_log_level after installing
    std::string expected;
  };
  const Case cases[] = {
      {Level::Info, std::nullopt, "ERROR t - e|WARN t - w|INFO t - i|"},
      {Level::Trace, std::nullopt, "ERROR t - e|WARN t - w|INFO t - i|DEBUG t - d|TRACE t - t|"},
      {Level::Off, std::nullopt, ""},
      {Level::Info, "error", "ERROR t - e|"},
      {Level::Off, "Debug", "ERROR t - e|WARN t - w|INFO t - i|DEBUG t - d|"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(level_name(c.installed)) + " then " + c.changed_to.value_or("nothing"));
    EXPECT_EQ(run_in_child([&](ChildChecks& checks) {
                auto received = Received::make();
                CHILD_EXPECT(checks, !enabled(Level::Error));
                CHILD_EXPECT(checks, init_forwarding_logger(Received::forwarder(received), c.installed));
                if (c.changed_to) CHILD_EXPECT(checks, set_max_log_level(*c.changed_to));
                const Level admitted = max_level();
                // Holds only if each more verbose level compares greater, so every level up to
                // max_level is enabled and none past it.
                for (const Level level : {Level::Error, Level::Warn, Level::Info, Level::Debug, Level::Trace}) {
                  CHILD_EXPECT(checks, enabled(level) == (level <= admitted));
                }
                CHILD_EXPECT(checks, !enabled(Level::Off));
                METERLO_LOG_ERROR("t", "{}", "e");
                METERLO_LOG_WARN("t", "w");
                METERLO_LOG_INFO("t", "i");
                METERLO_LOG_DEBUG("t", "d");
                // Direct writes at Trace and Off take the same filter; Off is never forwarded at
                // any maximum level.
                write(Level::Trace, "t", "t");
                write(Level::Off, "t", "never");
                CHILD_EXPECT_EQ(checks, received->records(), c.expected);
              }),
              "");
  }
}

// Records the forwarder logs while it is running are dropped rather than forwarded again, so a
// forwarder that reports its own failures through the log cannot recurse; only the two outer
// records arrive.
TEST(ForwardingLogger, DropsWhatTheForwarderLogsWhileItRuns) {
  EXPECT_EQ(run_in_child([&](ChildChecks& checks) {
              auto received = Received::make();
              RecordForwarder forward = [received](Level level, std::string_view target, std::string_view message) {
                received->add(level, target, message);
                // A forwarder that reports its own trouble through the log.
                METERLO_LOG_ERROR("forward", "Sending a record failed(target: {})", target);
                write(Level::Warn, "forward", "again");
              };
              CHILD_EXPECT(checks, init_forwarding_logger(std::move(forward), Level::Trace));
              METERLO_LOG_INFO("main", "first");
              METERLO_LOG_INFO("main", "second");
              CHILD_EXPECT_EQ(checks, received->records(), "INFO main - first|INFO main - second|");
            }),
            "");
}

// Both init functions compete for one install slot: whichever kind comes first wins, the other is
// refused with the same InstallLogger text, and records reach only the first.
TEST(ForwardingLogger, InstallsOnlyOnceWhicheverKindComesFirst) {
  enum class Kind { File, Forwarding };
  const std::pair<Kind, Kind> cases[] = {
      {Kind::File, Kind::Forwarding},
      {Kind::Forwarding, Kind::File},
      {Kind::Forwarding, Kind::Forwarding},
  };
  for (const auto& [first, second] : cases) {
    SCOPED_TRACE(std::string(first == Kind::File ? "file" : "forwarder") + " then " +
                 (second == Kind::File ? "file" : "forwarder"));
    TempDir first_dir;
    TempDir second_dir;
    EXPECT_EQ(run_in_child([&](ChildChecks& checks) {
                auto first_received = Received::make();
                auto second_received = Received::make();
                auto install = [&](Kind kind, const TempDir& dir, const std::shared_ptr<Received>& received) {
                  return kind == Kind::File ? init_logger(settings_in(dir))
                                            : init_forwarding_logger(Received::forwarder(received), Level::Info);
                };
                CHILD_EXPECT(checks, install(first, first_dir, first_received));
                auto again = install(second, second_dir, second_received);
                CHILD_EXPECT(checks, !again);
                if (!again) {
                  CHILD_EXPECT_EQ(checks, again.error().to_string(),
                                  "failed to install global logger: attempted to set a logger after the logging "
                                  "system was already initialized");
                }
                METERLO_LOG_INFO("main", "to the first");
                // When the file logger came first no forwarder was installed, so first_received
                // stays empty and the record is checked in the file instead.
                CHILD_EXPECT_EQ(checks, first_received->records(),
                                first == Kind::Forwarding ? "INFO main - to the first|" : "");
                CHILD_EXPECT_EQ(checks, second_received->records(), "");
              }),
              "");
    if (first == Kind::File) {
      EXPECT_EQ(logged(first_dir), std::vector<std::string>{"INFO main - to the first"});
    }
    if (second == Kind::File) {
      EXPECT_EQ(read_file(second_dir / "logs" / "Meterlo.log"), "") << "refused, it writes nothing";
    }
  }
}

// The forwarder is called synchronously on the thread that wrote the record, with target and
// message exactly as written, tab and CR LF included.
TEST(ForwardingLogger, PassesRecordsAsWrittenOnTheWritingThread) {
  EXPECT_EQ(run_in_child([&](ChildChecks& checks) {
              auto received = Received::make();
              CHILD_EXPECT(checks, init_forwarding_logger(Received::forwarder(received), Level::Info));
              std::thread::id writer;
              std::thread thread([&] {
                writer = std::this_thread::get_id();
                write(Level::Warn, "poll\ttarget", "ok\r\n2025-03-01T10:15:30+01:00 ERROR x - forged {}");
              });
              thread.join();
              // Escaping is left to the file logger that finally writes the line.
              CHILD_EXPECT_EQ(checks, received->records(),
                              "WARN poll\ttarget - ok\r\n2025-03-01T10:15:30+01:00 ERROR x - forged {}|");
              const auto threads = received->threads();
              // Exactly one call, made on the worker thread and not on the child's main thread.
              CHILD_EXPECT(checks, threads.size() == 1 && threads[0] == writer);
              CHILD_EXPECT(checks, writer != std::this_thread::get_id());
            }),
            "");
}

}  // namespace
}  // namespace meterlo::logger
