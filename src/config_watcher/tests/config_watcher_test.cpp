// The watcher through the real process logger: levels change and lines reach
// the log file. The logger is installed once per process, so every test here
// shares one log file.
#include "config_watcher/config_watcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "logger_setup/log.h"
#include "logger_setup/logger.h"
#include "temp_dir.h"

namespace meterlo::config_watcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using meterlo::logger::Level;

// Opens with truncation, so each call replaces the whole file rather than appending to it.
void write_file(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Reads the whole file again on each call, so every check sees all the lines logged so far.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// One temporary data folder with the installed logger for the whole process.
class LoggedFolder {
 public:
  // A function-local static: the logger is installed on the first call only, whichever test runs
  // first, and every later test reuses the same folder and log file.
  static LoggedFolder& get() {
    static LoggedFolder folder;
    return folder;
  }
  const fs::path& dir() const { return dir_.path(); }
  fs::path log_file() const { return dir() / "logs" / "Meterlo.log"; }

  // Waits (generously) for `line` to show up in the log.
  bool wait_for_line(const std::string& line) const {
    // Up to 200 tries 100 ms apart, about 20 seconds, so a line that reaches the file after the
    // call still counts.
    for (int i = 0; i < 200; ++i) {
      if (read_file(log_file()).find(line) != std::string::npos) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }
  bool contains(const std::string& line) const { return read_file(log_file()).find(line) != std::string::npos; }

 private:
  // dir_ is built before this body runs, so log_file() already names a path inside the temporary
  // folder. A failed install is reported without stopping the process; the tests that read the log
  // then fail on their own checks.
  LoggedFolder() {
    meterlo::logger::LoggerSettings settings(log_file(), dir() / "logs" / "Meterlo.{}.log");
    settings.level = "info";
    auto installed = meterlo::logger::init_logger(settings);
    if (!installed) {
      ADD_FAILURE() << installed.error().to_string();
    }
  }

  meterlo::testing::TempDir dir_;
};

// The same 20-second polling as wait_for_line; once the loop runs out, the final comparison
// decides the result.
bool wait_for_level(Level level) {
  for (int i = 0; i < 200 && meterlo::logger::max_level() != level; ++i) std::this_thread::sleep_for(100ms);
  return meterlo::logger::max_level() == level;
}

TEST(ConfigWatcherTest, ApplyConfigChangesTheLevelAndLogs) {
  LoggedFolder& folder = LoggedFolder::get();
  // The maximum level is process-wide and the other tests change it, so each test starts again
  // from info.
  ASSERT_TRUE(meterlo::logger::set_max_log_level("info"));

  // Without a logger nothing is applied.
  apply_config("logger:\n  level: debug\n", false);
  EXPECT_EQ(meterlo::logger::max_level(), Level::Info);

  // "Debug" with a capital letter is accepted. The two bad inputs after it, an unknown level name
  // and broken YAML, each leave Debug in place.
  apply_config("logger:\n  level: Debug\n", true);
  EXPECT_EQ(meterlo::logger::max_level(), Level::Debug);
  apply_config("logger:\n  level: verbose\n", true);
  EXPECT_EQ(meterlo::logger::max_level(), Level::Debug);
  apply_config("logger:\n  level: [\n", true);
  EXPECT_EQ(meterlo::logger::max_level(), Level::Debug);

  // The logged level repeats the text as it was written, here "Debug". Only this check waits; the
  // others read the file once after it.
  EXPECT_TRUE(folder.wait_for_line(" INFO apply_config - Log level updated(level: Debug)\r\n"));
  EXPECT_TRUE(folder.contains(" INFO apply_config - Config updated successfully\r\n"));
  EXPECT_TRUE(
      folder.contains(" ERROR apply_config - Failed to update log level(error: invalid log level `verbose`: "
                      "attempted to convert a string that doesn't match an existing log level)\r\n"));
  EXPECT_TRUE(folder.contains(" ERROR apply_config - Failed to parse config file(error: "));
}

TEST(ConfigWatcherTest, ASavedLevelTakesEffectWhileRunning) {
  LoggedFolder& folder = LoggedFolder::get();
  ASSERT_TRUE(meterlo::logger::set_max_log_level("info"));
  fs::path config = folder.dir() / "app-config.yaml";
  write_file(config, "logger:\n  level: info\n");

  // One second: the rewrite below takes effect once no change to the file has arrived for that
  // long.
  auto handle = start(config, 1, true);
  ASSERT_TRUE(handle) << handle.error();
  write_file(config, "logger:\n  level: trace\n");
  ASSERT_TRUE(wait_for_level(Level::Trace));
  EXPECT_TRUE(folder.wait_for_line(" INFO apply_config - Log level updated(level: trace)\r\n"));

  // Deleting the file: a read failure under "start"; the level stays.
  fs::remove(config);
  // The failure is logged under the target "start" with the canonical path, which can differ from
  // folder.dir() when the temporary folder's path passes through a symbolic link.
  EXPECT_TRUE(folder.wait_for_line(
      " ERROR start - Failed to read config file(path: " + fs::canonical(folder.dir()).string() + "/app-config.yaml"));
  EXPECT_EQ(meterlo::logger::max_level(), Level::Trace);
}

TEST(ConfigWatcherTest, StartFailsWithTheExpectedTexts) {
  fs::path missing = LoggedFolder::get().dir() / "missing.yaml";
  // The zero interval is rejected before the path is resolved, so a missing file still yields the
  // interval text. With 60 seconds, resolving the missing path fails with the file system's own
  // text.
  auto zero = start(missing, 0, true);
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error(), "Config watcher interval must be greater than zero");
  auto absent = start(missing, 60, true);
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error(), "No such file or directory");
}

}  // namespace
}  // namespace meterlo::config_watcher
