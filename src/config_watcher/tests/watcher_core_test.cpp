#include "config_watcher/watcher_core.h"
#include "manual_clock.h"
#include "temp_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/inotify.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <mutex>
#include <optional>
#include <ostream>

namespace meterlo::config_watcher::detail {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using meterlo::logger::Level;

using meterlo::testing::TempDir;

// Truncates, so each call replaces the whole file; the stream closes when the call returns, so the
// text is complete on disk by then.
void write_file(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// One captured log line; the defaulted == lets EXPECT_EQ compare whole vectors of them.
struct Record {
  Level level;
  std::string target;
  std::string message;
  bool operator==(const Record&) const = default;
};

// GoogleTest's hook for printing a Record in failure messages; the level is shown as its number.
void PrintTo(const Record& r, std::ostream* out) {
  *out << "{" << static_cast<int>(r.level) << ", " << r.target << ", " << r.message << "}";
}

// Stands in for the process logger: keeps a maximum level (admitting
// records the same way) and records what would be written.
class RecordingEffects final : public Effects {
 public:
  // A record is kept only when its level's number is not above the current maximum's, and Off is
  // never kept, matching how the tests expect the logger to filter.
  void log(Level level, std::string_view target, std::string_view message) override {
    std::lock_guard lock(mutex_);
    if (level == Level::Off || static_cast<int>(level) > static_cast<int>(level_)) return;
    records_.push_back({level, std::string(target), std::string(message)});
  }

  // The name is recorded before it is checked, so set_calls also lists rejected names. Matching
  // ignores case: "DEBUG" lowers to "debug", index 4, and level_ becomes static_cast<Level>(4). An
  // unknown name leaves level_ unchanged and returns the text the tests expect from the logger.
  meterlo::Result<void, std::string> set_max_log_level(std::string_view name) override {
    std::lock_guard lock(mutex_);
    set_calls_.emplace_back(name);
    // The unsigned char parameter keeps std::tolower defined for bytes above 127.
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Listed in the order of the Level values, since the index is cast straight to Level.
    const char* names[] = {"off", "error", "warn", "info", "debug", "trace"};
    for (int i = 0; i < 6; ++i) {
      if (lower == names[i]) {
        level_ = static_cast<Level>(i);
        return {};
      }
    }
    return meterlo::fail("invalid log level `" + std::string(name) +
                         "`: attempted to convert a string that doesn't match an existing log level");
  }

  // The accessors return copies under the lock, because the watcher thread may log while a test
  // reads.
  std::vector<Record> records() {
    std::lock_guard lock(mutex_);
    return records_;
  }
  std::vector<std::string> set_calls() {
    std::lock_guard lock(mutex_);
    return set_calls_;
  }
  Level level() {
    std::lock_guard lock(mutex_);
    return level_;
  }

 private:
  std::mutex mutex_;
  // Starts at Info, so Info lines show until a lower level is set.
  Level level_ = Level::Info;
  std::vector<Record> records_;
  std::vector<std::string> set_calls_;
};

// The last line of every successful apply, shown whenever Info is admitted.
const Record kUpdated{Level::Info, "apply_config", "Config updated successfully"};

// The level appears as written in the file, not lowered ("DEBUG" stays "DEBUG").
Record level_updated(const std::string& level) {
  return {Level::Info, "apply_config", "Log level updated(level: " + level + ")"};
}

// ---- apply_config and the batch handler, on the calling thread ----

TEST(ApplyConfigTest, AppliesTheLevelAndLogsEachStep) {
  // RecordingEffects' own error text for "verbose", which apply_config_with wraps in its failure
  // line.
  const std::string invalid_level =
      "invalid log level `verbose`: attempted to convert a string that doesn't match an existing log level";
  struct Case {
    const char* name;
    const char* text;
    bool logger_ok;
    std::vector<std::string> set_calls;
    std::vector<Record> records;
  };
  // A parse failure logs only its error and sets nothing, while a rejected level still ends with
  // kUpdated because the file parsed; with logger_ok false no level is set at all.
  const Case cases[] = {
      {"level raised", "logger:\n  level: debug\n", true, {"debug"}, {level_updated("debug"), kUpdated}},
      {"level as written", "logger:\n  level: DEBUG\n", true, {"DEBUG"}, {level_updated("DEBUG"), kUpdated}},
      // After the change INFO is no longer admitted, so neither line shows.
      {"level lowered", "logger:\n  level: warn\n", true, {"warn"}, {}},
      {"unknown level",
       "logger:\n  level: verbose\n",
       true,
       {"verbose"},
       {{Level::Error, "apply_config", "Failed to update log level(error: " + invalid_level + ")"}, kUpdated}},
      // Nothing is compared: the default level is set again.
      {"other keys only",
       "watcher:\n  interval_secs: 5\nlogger:\n  max_backup_files: 2\n",
       true,
       {"info"},
       {level_updated("info"), kUpdated}},
      {"no logger", "logger:\n  level: debug\n", false, {}, {kUpdated}},
      {"syntax error",
       "logger:\n  level: [debug\n",
       true,
       {},
       {{Level::Error, "apply_config",
         "Failed to parse config file(error: end of sequence flow not found at line 3 column 1)"}}},
      {"bad value",
       "logger:\n  level: debug\n  max_backup_files: -1\n",
       true,
       {},
       {{Level::Error, "apply_config",
         "Failed to parse config file(error: invalid value for key `max_backup_files`, expected an unsigned 32-bit "
         "integer at line 3 column 21)"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh RecordingEffects per case, so every case starts from Info with empty lists.
    RecordingEffects effects;
    apply_config_with(c.text, c.logger_ok, effects);
    EXPECT_EQ(effects.set_calls(), c.set_calls);
    EXPECT_EQ(effects.records(), c.records);
  }
}

// The later calls must neither set nor change the level: the test expects the empty text, like the
// broken one, to leave set_calls at the single "debug".
TEST(ApplyConfigTest, AFailedParseKeepsTheLevel) {
  RecordingEffects effects;
  apply_config_with("logger:\n  level: debug\n", true, effects);
  apply_config_with("logger: [", true, effects);
  apply_config_with("", true, effects);
  EXPECT_EQ(effects.level(), Level::Debug);
  EXPECT_EQ(effects.set_calls(), std::vector<std::string>{"debug"});
}

// The file holds "debug", so any reading shows up as one "debug" set call.
class HandleBatchTest : public ::testing::Test {
 protected:
  void SetUp() override { write_file(config_, "logger:\n  level: debug\n"); }

  // Each name becomes an IN_CLOSE_WRITE event for that file in the temp folder; returning the
  // vector makes a successful batch.
  EventBatch events(std::vector<std::string> names) {
    std::vector<FileEvent> list;
    for (const std::string& name : names) list.push_back({dir_.path() / name, IN_CLOSE_WRITE});
    return list;
  }

  TempDir dir_;
  fs::path config_ = dir_.path() / "app-config.yaml";
  RecordingEffects effects_;
};

// Two events name the config file, yet one set call proves a single reading.
TEST_F(HandleBatchTest, ReadsTheFileOnceWhenAnyEventNamesIt) {
  handle_batch(events({"settings.json", "app-config.yaml", ".app-config.yaml.swp", "app-config.yaml"}), config_, true,
               effects_);
  EXPECT_EQ(effects_.set_calls(), std::vector<std::string>{"debug"});
  EXPECT_EQ(effects_.records(), (std::vector<Record>{level_updated("debug"), kUpdated}));
}

TEST_F(HandleBatchTest, IgnoresOtherFiles) {
  // "app-config.yaml.tmp" shares a prefix with the config name but is another path, so nothing is
  // read.
  handle_batch(events({"settings.json", "app-config.yaml.tmp", "logs"}), config_, true, effects_);
  EXPECT_TRUE(effects_.set_calls().empty());
  EXPECT_TRUE(effects_.records().empty());
}

TEST_F(HandleBatchTest, ComparesPathsByComponent) {
  // std::filesystem::path compares element by element, so the doubled separator still matches
  // config_.
  std::vector<FileEvent> list{{fs::path(dir_.path().string() + "//app-config.yaml"), IN_MODIFY}};
  handle_batch(EventBatch(list), config_, true, effects_);
  EXPECT_EQ(effects_.set_calls(), std::vector<std::string>{"debug"});
}

// A failed batch is logged under "start" without a reading; the removed file then fails to read,
// also under "start", and neither sets a level.
TEST_F(HandleBatchTest, LogsFailuresUnderStart) {
  handle_batch(EventBatch(meterlo::fail(std::string("inotify event queue overflowed"))), config_, true, effects_);
  fs::remove(config_);
  handle_batch(events({"app-config.yaml"}), config_, true, effects_);
  EXPECT_TRUE(effects_.set_calls().empty());
  EXPECT_EQ(effects_.records(),
            (std::vector<Record>{
                {Level::Error, "start", "Config file watch event failed(error: inotify event queue overflowed)"},
                {Level::Error, "start",
                 "Failed to read config file(path: " + config_.string() + ", error: No such file or directory)"},
            }));
}

// ---- start and the running watcher ----

TEST(StartTest, RefusesWhatCannotBeWatched) {
  TempDir dir;
  fs::path config = dir.path() / "app-config.yaml";
  write_file(config, "");
  struct Case {
    fs::path path;
    std::uint64_t interval;
    const char* error;
  };
  // The zero interval is checked before the path, so a missing file with interval 0 reports the
  // interval; "/" resolves to the root, which has no folder above it.
  const Case cases[] = {
      {config, 0, "Config watcher interval must be greater than zero"},
      {dir.path() / "missing.yaml", 0, "Config watcher interval must be greater than zero"},
      {dir.path() / "missing.yaml", 60, "No such file or directory"},
      {"/", 60, "Config path has no parent directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    auto effects = std::make_shared<RecordingEffects>();
    auto handle = start_with(c.path, c.interval, true, effects);
    ASSERT_FALSE(handle);
    EXPECT_EQ(handle.error(), c.error);
    // Start failures are returned to the caller, never logged.
    EXPECT_TRUE(effects->records().empty());
  }
}

// The watcher's quiet time runs on a manual clock: pass() moves it on and
// waits until the watcher has acted on everything due by then.
class RunningWatcherTest : public ::testing::Test {
 protected:
  // The file starts at "info", so a reading with no change would still log.
  void SetUp() override { write_file(config_, "logger:\n  level: info\n"); }

  // `interval` is in seconds; the default of 1 gives the 1000 ms quiet time that pass(999ms) and
  // pass(1ms) straddle.
  void start(std::uint64_t interval = 1) {
    auto started = start_with(config_, interval, true, effects_, clock_);
    ASSERT_TRUE(started) << started.error();
    // handle_ keeps the watcher running until it is reset or the fixture ends.
    handle_.emplace(std::move(started).value());
  }
  // Lets the watcher take up what happened so far, then moves the clock on
  // by `time` and lets it act on what is due.
  void pass(std::chrono::milliseconds time) {
    // Settling first makes the watcher take up the file changes at the old time, so the quiet time
    // is counted from before the move.
    ASSERT_TRUE(clock_->settle());
    clock_->advance(time);
    ASSERT_TRUE(clock_->settle());
  }

  TempDir dir_;
  fs::path config_ = dir_.path() / "app-config.yaml";
  std::shared_ptr<RecordingEffects> effects_ = std::make_shared<RecordingEffects>();
  // The default caps each real wait at 5 ms, so rounds keep coming and see the clock move.
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  std::optional<WatcherHandle> handle_;
};

TEST_F(RunningWatcherTest, AppliesANewLevelAfterTheFileIsSaved) {
  start();
  // Written in several steps, as a slow editor might: handled once.
  for (const char* text : {"logger:\n", "logger:\n  level: de", "logger:\n  level: debug\n"}) write_file(config_, text);
  // Another file in the folder, written just before: no reaction.
  write_file(dir_.path() / "settings.json", "{}");

  // The quiet time counts from the last write: 999 ms is one short of the 1 s interval, and 1 ms
  // more makes the batch due.
  pass(999ms);
  EXPECT_TRUE(effects_->records().empty()) << "read before the quiet time was over";
  pass(1ms);
  EXPECT_EQ(effects_->records(), (std::vector<Record>{level_updated("debug"), kUpdated}));
  pass(std::chrono::hours(1));  // room for a wrong second reading
  EXPECT_EQ(effects_->records(), (std::vector<Record>{level_updated("debug"), kUpdated}));
  EXPECT_EQ(effects_->set_calls(), std::vector<std::string>{"debug"});
}

// Only the rename produces an event naming the config path; the writes name the temporary file.
TEST_F(RunningWatcherTest, NoticesARenameOverTheFile) {
  start();
  fs::path temporary = dir_.path() / ".app-config.yaml.tmp";
  write_file(temporary, "logger:\n  level: trace\n");
  fs::rename(temporary, config_);
  pass(1s);
  EXPECT_EQ(effects_->records(), (std::vector<Record>{level_updated("trace"), kUpdated}));
}

TEST_F(RunningWatcherTest, KeepsRunningAfterFailures) {
  start();
  write_file(config_, "logger: [\n");
  pass(1s);
  fs::remove(config_);
  pass(1s);
  write_file(config_, "logger:\n  level: error\n");
  pass(1s);

  // "error" silences the INFO lines; the level shows the change.
  auto records = effects_->records();
  // Once "error" is set, only Error lines are admitted, so the two Info lines of the last apply
  // are dropped and just the two failures remain.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0],
            (Record{Level::Error, "apply_config",
                    "Failed to parse config file(error: end of sequence flow not found at line 2 column 1)"}));
  EXPECT_EQ(records[1],
            (Record{Level::Error, "start",
                    "Failed to read config file(path: " + config_.string() + ", error: No such file or directory)"}));
  EXPECT_EQ(effects_->set_calls(), std::vector<std::string>{"error"});
  EXPECT_EQ(effects_->level(), Level::Error);
}

// start_with resolves the link to real.yaml and watches that file's folder, so writes to the
// target are seen.
TEST_F(RunningWatcherTest, FollowsALinkToTheRealFile) {
  TempDir elsewhere;
  fs::path real = elsewhere.path() / "real.yaml";
  write_file(real, "logger:\n  level: info\n");
  fs::remove(config_);
  fs::create_symlink(real, config_);
  start();
  write_file(real, "logger:\n  level: debug\n");
  pass(1s);
  EXPECT_EQ(effects_->records(), (std::vector<Record>{level_updated("debug"), kUpdated}));
}

TEST_F(RunningWatcherTest, MovedHandleKeepsWatching) {
  start();
  // The move carries the running debouncer along; resetting the moved-from handle must not stop
  // it.
  WatcherHandle moved = std::move(*handle_);
  handle_.reset();
  write_file(config_, "logger:\n  level: debug\n");
  pass(1s);
  EXPECT_EQ(effects_->set_calls(), std::vector<std::string>{"debug"});
}

TEST_F(RunningWatcherTest, DroppingTheHandleStopsPromptlyDuringTheWait) {
  // With no cap the watcher waits the whole 3600 s; wait_for_pending proves the change arrived and
  // a deadline was set before the handle is dropped.
  clock_ = std::make_shared<ManualClock>(std::nullopt);  // waits as long as the interval asks
  start(3600);
  write_file(config_, "logger:\n  level: debug\n");
  ASSERT_TRUE(clock_->wait_for_pending()) << "the change never arrived";
  auto before = std::chrono::steady_clock::now();
  handle_.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
  EXPECT_TRUE(effects_->records().empty());
  EXPECT_TRUE(effects_->set_calls().empty());
}

TEST_F(RunningWatcherTest, HugeIntervalsAreAccepted) {
  clock_ = std::make_shared<ManualClock>(std::nullopt);
  const auto started = clock_->time();
  // UINT64_MAX is cut to kMaxIntervalSecs; since the manual clock never moves, the deadline lies
  // exactly that far past `started`.
  start(UINT64_MAX);
  write_file(config_, "logger:\n  level: debug\n");
  // The interval is cut to the longest one honoured, without overflow.
  auto deadline = clock_->wait_for_pending();
  ASSERT_TRUE(deadline) << "the change never arrived";
  EXPECT_EQ(*deadline - started, std::chrono::seconds(kMaxIntervalSecs));
  handle_.reset();
  EXPECT_TRUE(effects_->records().empty());
}

}  // namespace
}  // namespace meterlo::config_watcher::detail
