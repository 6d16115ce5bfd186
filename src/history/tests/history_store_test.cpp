/*
 * Tests of HistoryStore through its public calls and by reading its SQLite file directly. They
 * cover which periods and point rows a run of answers leaves; how queries thin, summarise and
 * export them; pruning and removal; and damaged, foreign, read-only, newer-versioned or full
 * files, several threads or processes, and a writer killed mid-write. Times are built as
 * at(minute) from kStart, and RawDb reads the tables periods, points, last_answers and
 * schema_version so results can be compared as minutes. Tests that change process-wide state (user
 * id, file-size limit, a crash without destructors) run in a forked child that returns a report,
 * empty when all went well.
 */
#include "history/history_store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "full_disk.h"
#include "logger_setup/logger.h"
#include "poll_until.h"
#include "temp_dir.h"
#include "tessun/time_util.h"

namespace {

namespace fs = std::filesystem;
using meterlo::history::ChangeError;
using meterlo::history::HistoryPoint;
using meterlo::history::HistoryStore;
using meterlo::history::kMaxPoints;
using meterlo::history::WindowSummary;
using meterlo::testing::TempDir;

// All times in the tests are milliseconds.
constexpr std::int64_t kMinute = 60 * 1000;
constexpr std::int64_t kHour = 60 * kMinute;
constexpr std::int64_t kDay = 24 * kHour;
// A whole minute in December 2025.
constexpr std::int64_t kStart = 1'765'000'800'000;

// For example, at(300) is kStart + 18 000 000, five hours later, and at(-10) is ten minutes before
// kStart.
std::int64_t at(std::int64_t minute) {
  return kStart + minute * kMinute;
}

// ms / 1000 drops any milliseconds, so reset times given to usage_of round-trip only when they are
// whole seconds, as every one in these tests is.
std::string rfc3339(std::int64_t ms) {
  return *tessun::rfc3339_utc_seconds(ms / 1000);
}

// The store's log lines, caught by a forwarding logger installed once per
// process (a forked child keeps its own copy).
class LogLines {
 public:
  // The function-local static installs the forwarding logger once per process, on first use from
  // the fixture's constructor.
  static LogLines& instance() {
    static LogLines lines;
    return lines;
  }
  // The index the next line will get; since() returns the lines from it on.
  std::size_t mark() {
    std::lock_guard<std::mutex> guard(mutex_);
    return lines_.size();
  }
  std::vector<std::string> since(std::size_t mark) {
    std::lock_guard<std::mutex> guard(mutex_);
    // min(mark, size) keeps a mark past the end from indexing beyond it; an empty vector results.
    return std::vector<std::string>(lines_.begin() + static_cast<std::ptrdiff_t>(std::min(mark, lines_.size())),
                                    lines_.end());
  }

 private:
  LogLines() {
    auto installed = meterlo::logger::init_forwarding_logger(
        [this](meterlo::logger::Level, std::string_view target, std::string_view message) {
          // A prefix test: only targets starting with "HistoryStore" are kept, so other
          // components' lines never change the counts the tests expect.
          if (target.rfind("HistoryStore", 0) != 0) return;
          std::lock_guard<std::mutex> guard(mutex_);
          lines_.push_back(std::string(target) + " - " + std::string(message));
        },
        meterlo::logger::Level::Info);
    // A second logger could not be installed; the failure is reported rather than ignored.
    if (!installed) ADD_FAILURE() << installed.error().to_string();
  }
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

std::string joined(const std::vector<std::string>& lines) {
  // Each line ends with a newline, and no lines give "", so EXPECT_EQ(joined(...), "") prints any
  // unexpected line.
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  return out;
}

// One window of an answer: "five_hour", "seven_day", or an extra window's id.
struct WindowValue {
  std::string id;
  double percent = 0.0;
  std::optional<std::int64_t> resets_at_ms;
};

// "five_hour" and "seven_day" fill the fixed windows; any other id becomes an extra window
// labelled "Label of <id>" with no short label. A missing reset time stays unset in the answer.
tessun::UsageData usage_of(const std::vector<WindowValue>& windows) {
  tessun::UsageData usage;
  for (const auto& w : windows) {
    std::optional<std::string> resets_at;
    if (w.resets_at_ms) resets_at = rfc3339(*w.resets_at_ms);
    if (w.id == "five_hour") {
      usage.five_hour = tessun::UsageWindow{w.percent, resets_at};
    } else if (w.id == "seven_day") {
      usage.seven_day = tessun::UsageWindow{w.percent, resets_at};
    } else {
      usage.extra_windows.push_back({w.id, "Label of " + w.id, std::nullopt, w.percent, resets_at});
    }
  }
  return usage;
}

// A plain connection to the store's file, to look at what it holds.
class RawDb {
 public:
  // `create`: a new file, as another program would make it.
  explicit RawDb(const fs::path& file, bool create = false) {
    // Without create, a missing file fails the test instead of making an empty database the store
    // would then see.
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0), nullptr) !=
        SQLITE_OK) {
      ADD_FAILURE() << "cannot open " << file << ": " << sqlite3_errmsg(db_);
    }
    // A 5 s busy timeout lets these reads wait while a store in another connection or process is
    // writing.
    sqlite3_busy_timeout(db_, 5000);
  }
  ~RawDb() { sqlite3_close(db_); }
  RawDb(const RawDb&) = delete;
  RawDb& operator=(const RawDb&) = delete;

  // Every row of `sql` with `params` bound as text or integers, each
  // column as text ("NULL" for null).
  std::vector<std::vector<std::string>> rows(const std::string& sql, const std::vector<std::string>& params = {}) {
    std::vector<std::vector<std::string>> out;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
      return out;
    }
    for (std::size_t i = 0; i < params.size(); ++i) {
      sqlite3_bind_text(statement, static_cast<int>(i + 1), params[i].c_str(), -1, SQLITE_TRANSIENT);
    }
    int rc = 0;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int c = 0; c < sqlite3_column_count(statement); ++c) {
        const auto* text = sqlite3_column_text(statement, c);
        // A NULL column becomes the text "NULL", which stored_periods checks for.
        row.push_back(text == nullptr ? "NULL" : reinterpret_cast<const char*>(text));
      }
      out.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
    sqlite3_finalize(statement);
    return out;
  }
  std::string one(const std::string& sql) {
    const auto r = rows(sql);
    // The first column of the first row, or "" when there is none.
    return r.empty() || r[0].empty() ? std::string() : r[0][0];
  }
  std::int64_t count(const std::string& sql) { return std::stoll(one(sql)); }
  void exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << (error != nullptr ? error : "");
    }
    sqlite3_free(error);
  }

 private:
  sqlite3* db_ = nullptr;
};

// A forked child that runs a body and writes back what it returned.
struct Child {
  // pid -1 means no child was started; finish_child reports that.
  pid_t pid = -1;
  int report = -1;  // the read end of its report
};

Child start_child(const std::function<std::string()>& body) {
  int out[2];
  // A failed pipe returns a Child with pid -1.
  if (pipe(out) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(out[0]);
    // The body runs only in the child, with copies of the parent's objects.
    const std::string report = body();
    std::size_t written = 0;
    // write may take fewer bytes than asked, so the loop continues until all are written or the
    // pipe fails.
    while (written < report.size()) {
      const ssize_t n = write(out[1], report.data() + written, report.size() - written);
      if (n <= 0) break;
      written += static_cast<std::size_t>(n);
    }
    // _exit skips static destructors and stdio flushing copied from the parent, and leaves
    // anything the body leaked as a crash would.
    _exit(0);
  }
  // The parent closes its write end so that read() reaches end-of-file once the child exits.
  close(out[1]);
  return {pid, out[0]};
}

// What the child's body returned ("" when all went well), and how it ended
// when it did not return.
std::string finish_child(const Child& child) {
  if (child.pid <= 0) return "fork failed";
  std::string report;
  char buffer[4096];
  ssize_t n = 0;
  while ((n = read(child.report, buffer, sizeof buffer)) > 0) report.append(buffer, static_cast<std::size_t>(n));
  close(child.report);
  int status = 0;
  waitpid(child.pid, &status, 0);
  // A child ended by a signal, or exiting non-zero before writing, adds its raw status, so the
  // report is never empty then.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    report += "child ended with status " + std::to_string(status);
  }
  return report;
}

std::string in_child(const std::function<std::string()>& body) {
  return finish_child(start_child(body));
}

class HistoryStoreTest : public ::testing::Test {
 protected:
  // LogLines is created before any store can log.
  HistoryStoreTest() { LogLines::instance(); }
  std::shared_ptr<HistoryStore> open() { return HistoryStore::open(file_); }

  TempDir dir_;
  // The data folder does not exist yet; open() must create it.
  fs::path file_ = dir_ / "data" / meterlo::history::kHistoryFileName;
};

// ---------------------------------------------------------------------------
// Recording: which rows and periods a run of answers leaves.

struct Step {
  std::int64_t minute = 0;
  std::vector<WindowValue> windows;
};

struct Row {
  std::int64_t minute = 0;
  double percent = 0.0;
  // The row's "seen until", as a minute after kStart.
  std::int64_t seen_until_minute = 0;
};

struct ExpectedPeriod {
  std::optional<std::int64_t> resets_at_ms;
  double peak = 0.0;
  bool ran_out = false;
  std::vector<Row> rows;
};

struct RecordingCase {
  const char* name;
  std::vector<Step> steps;
  std::map<std::string, std::vector<ExpectedPeriod>> windows;
};

// Periods are compared as text, so a failure shows the whole expected and stored sequence.
std::string describe(const std::vector<ExpectedPeriod>& periods) {
  std::string out;
  for (const auto& p : periods) {
    out += "period reset " + (p.resets_at_ms ? std::to_string(*p.resets_at_ms) : std::string("NULL")) + " peak " +
           std::to_string(p.peak) + (p.ran_out ? " ran out" : "") + ":";
    for (const auto& r : p.rows) {
      out += " (" + std::to_string(r.minute) + ", " + std::to_string(r.percent) + ", " +
             std::to_string(r.seen_until_minute) + ")";
    }
    out += "\n";
  }
  return out;
}

// Periods are ordered by first answer, then id, matching the order the expectations list them in.
// Each time becomes a minute by integer division, so a row shifted by 1 ms for a same-millisecond
// answer still reads as its minute.
std::vector<ExpectedPeriod> stored_periods(RawDb& raw, const std::string& profile, const std::string& window) {
  std::vector<ExpectedPeriod> periods;
  for (const auto& p : raw.rows("SELECT id, resets_at_ms, peak, ran_out FROM periods WHERE profile_id = ?1 AND "
                                "window_id = ?2 ORDER BY first_ms, id",
                                {profile, window})) {
    ExpectedPeriod period;
    if (p[1] != "NULL") period.resets_at_ms = std::stoll(p[1]);
    period.peak = std::stod(p[2]);
    period.ran_out = p[3] == "1";
    for (const auto& r : raw.rows("SELECT time_ms, percent, seen_until_ms FROM points WHERE period_id = ?1 "
                                  "ORDER BY time_ms",
                                  {p[0]})) {
      period.rows.push_back(
          {(std::stoll(r[0]) - kStart) / kMinute, std::stod(r[1]), (std::stoll(r[2]) - kStart) / kMinute});
    }
    periods.push_back(std::move(period));
  }
  return periods;
}

TEST_F(HistoryStoreTest, AnswersBecomeRowsAndPeriods) {
  const std::int64_t r1 = at(300);
  const std::int64_t r2 = at(600);
  const std::int64_t second = 1000;
  std::vector<Step> drifting;
  // Each answer's reset moves 61 s later, so neighbouring answers differ by little while the last
  // is 19 × 61 = 1159 s after the first. The single period is expected to carry that latest value.
  for (int i = 0; i < 20; ++i) drifting.push_back({i, {{"five_hour", 5, r1 + i * 61 * second}}});
  // Each case lists answers as (minute, windows) and, per window, the expected periods: reset,
  // peak, ran-out, and rows of (minute, percent, seen-until minute). In the fall case, 45 → 38
  // drops 7 points, under kResetDrop, and stays in the period. 38 → 20 drops 18 and starts a new
  // period, and 15 → 0 starts another by reaching 0. In the unused-window case, minute 61 comes
  // after the reset at(60), so a new period starts and takes at(370) when it appears.
  const std::vector<RecordingCase> cases = {
      {"an unchanged answer moves the last row's seen-until",
       {{0, {{"five_hour", 42, r1}}},
        {1, {{"five_hour", 42, r1}}},
        {2, {{"five_hour", 42, r1}}},
        {3, {{"five_hour", 43, r1}}}},
       {{"five_hour", {{r1, 43, false, {{0, 42, 2}, {3, 43, 3}}}}}}},
      {"OpenAI's reset time moving by a second is one period and no new row",
       {{0, {{"five_hour", 10, r1}}},
        {1, {{"five_hour", 10, r1 + second}}},
        {2, {{"five_hour", 10, r1 + 2 * second}}},
        {3, {{"five_hour", 10, r1 - second}}},
        {4, {{"five_hour", 11, r1 + 3 * second}}}},
       {{"five_hour", {{r1, 11, false, {{0, 10, 3}, {4, 11, 4}}}}}}},
      {"a reset time drifting in small steps past the tolerance stays one period",
       drifting,
       {{"five_hour", {{r1 + 19 * 61 * second, 5, false, {{0, 5, 19}}}}}}},
      {"an answer without a reset time belongs to the running period",
       {{0, {{"five_hour", 10, r1}}}, {1, {{"five_hour", 20, std::nullopt}}}, {2, {{"five_hour", 20, r1}}}},
       {{"five_hour", {{r1, 20, false, {{0, 10, 0}, {1, 20, 2}}}}}}},
      {"a reset to a new period",
       {{0, {{"five_hour", 60, r1}}},
        {299, {{"five_hour", 80, r1}}},
        {301, {{"five_hour", 0, r2}}},
        {302, {{"five_hour", 5, r2}}}},
       {{"five_hour",
         {{r1, 80, false, {{0, 60, 0}, {299, 80, 299}}}, {r2, 5, false, {{301, 0, 301}, {302, 5, 302}}}}}}},
      {"reaching 100 % runs out; going past it too",
       {{0, {{"seven_day", 99, r2}}},
        {1, {{"seven_day", 100, r2}}},
        {2, {{"seven_day", 100, r2}}},
        {3, {{"seven_day", 101.5, r2}}}},
       {{"seven_day", {{r2, 101.5, true, {{0, 99, 0}, {1, 100, 2}, {3, 101.5, 3}}}}}}},
      {"an unused window without a reset time after its reset starts the next period, which takes the next reset "
       "time",
       {{0, {{"five_hour", 30, at(60)}}},
        {61, {{"five_hour", 0, std::nullopt}}},
        {62, {{"five_hour", 0, std::nullopt}}},
        {70, {{"five_hour", 3, at(370)}}}},
       {{"five_hour", {{at(60), 30, false, {{0, 30, 0}}}, {at(370), 3, false, {{61, 0, 62}, {70, 3, 70}}}}}}},
      {"a window that never tells its reset time starts a period when its usage falls sharply",
       {{0, {{"w", 40, std::nullopt}}},
        {10, {{"w", 45, std::nullopt}}},
        {20, {{"w", 38, std::nullopt}}},
        {30, {{"w", 20, std::nullopt}}},
        {40, {{"w", 15, std::nullopt}}},
        {50, {{"w", 0, std::nullopt}}}},
       {{"w",
         {{std::nullopt, 45, false, {{0, 40, 0}, {10, 45, 10}, {20, 38, 20}}},
          {std::nullopt, 20, false, {{30, 20, 30}, {40, 15, 40}}},
          {std::nullopt, 0, false, {{50, 0, 50}}}}}}},
      // Answers this close come from two processes (the program and
      // meterlo-invoke), or after a clock set back: each value stays, in the
      // order it came, a millisecond after the row it met.
      {"answers within one millisecond are a row each",
       {{0, {{"five_hour", 10, r1}}}, {0, {{"five_hour", 100, r1}}}, {0, {{"five_hour", 10, r1}}}},
       {{"five_hour", {{r1, 100, true, {{0, 10, 0}, {0, 100, 0}, {0, 10, 0}}}}}}},
      {"a clock set back onto an earlier row's time keeps that row",
       {{0, {{"five_hour", 10, r1}}}, {1, {{"five_hour", 20, r1}}}, {0, {{"five_hour", 30, r1}}}},
       {{"five_hour", {{r1, 30, false, {{0, 10, 0}, {0, 30, 0}, {1, 20, 1}}}}}}},
      {"an extra window is kept by its id beside the others",
       {{0, {{"five_hour", 12, r1}, {"seven_day", 3, r2}, {"codex-spark", 7, r1}}},
        {1, {{"five_hour", 12, r1}, {"seven_day", 4, r2}, {"codex-spark", 7, r1}}}},
       {{"five_hour", {{r1, 12, false, {{0, 12, 1}}}}},
        {"seven_day", {{r2, 4, false, {{0, 3, 0}, {1, 4, 1}}}}},
        {"codex-spark", {{r1, 7, false, {{0, 7, 1}}}}}}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own profile in the one shared file, so cases never see each other's
    // periods.
    const std::string profile = "profile-" + std::to_string(n++);
    const auto mark = LogLines::instance().mark();
    {
      auto store = open();
      for (const auto& step : c.steps) store->record(profile, usage_of(step.windows), at(step.minute));
      EXPECT_TRUE(store->recording());
    }
    // Recording in a sound store logs nothing.
    EXPECT_EQ(joined(LogLines::instance().since(mark)), "");
    RawDb raw(file_);
    for (const auto& [window, expected] : c.windows) {
      SCOPED_TRACE(window);
      EXPECT_EQ(describe(stored_periods(raw, profile, window)), describe(expected));
    }
    // Counting distinct windows also catches a window stored that the case does not expect.
    EXPECT_EQ(raw.count("SELECT count(DISTINCT window_id) FROM periods WHERE profile_id = '" + profile + "'"),
              static_cast<std::int64_t>(c.windows.size()));
  }
}

TEST_F(HistoryStoreTest, KeepsEachProfilesLastAnswerWhole) {
  // 33.333333333333336 and 1e-7 check that doubles come back exactly, and the plan, short label
  // and credits check that the whole answer is kept, not only its percentages.
  tessun::UsageData full = usage_of(
      {{"five_hour", 33.333333333333336, at(300)}, {"seven_day", 1e-7, std::nullopt}, {"codex-spark", 100, at(10)}});
  full.plan_type = "plus";
  full.extra_windows[0].short_label = "Spark";
  full.rate_limit_reset_credits = tessun::RateLimitResetCredits{{{"cr_1", "Usage reset", "2026-02-01T00:00:00Z"}}, 1};
  const tessun::UsageData first = usage_of({{"five_hour", 50, at(300)}});
  const tessun::UsageData last = usage_of({{"five_hour", 1, at(300)}});
  {
    auto store = open();
    store->record("a", full, at(5));
    store->record("b", first, at(1));
    store->record("b", first, at(7));
    store->record("b", last, at(6));  // recorded last: the last answer, whatever its time
  }
  // A fresh store, so the answers come from the file rather than from memory.
  auto store = open();
  const auto answers = store->last_answers();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].first, "a");
  EXPECT_EQ(answers[0].second.usage, full);
  EXPECT_EQ(answers[0].second.received_at_ms, at(5));
  EXPECT_EQ(answers[1].first, "b");
  EXPECT_EQ(answers[1].second.usage, last);
  EXPECT_EQ(answers[1].second.received_at_ms, at(6));
}

TEST_F(HistoryStoreTest, AReaderBesideTheProgramGetsTheLastAnswersWithoutWritingAnything) {
  // No file: nothing, and no file made.
  EXPECT_TRUE(meterlo::history::read_last_answers(file_).empty());
  EXPECT_FALSE(fs::exists(file_));
  const tessun::UsageData answer = usage_of({{"five_hour", 42, at(300)}});
  auto store = open();
  store->record("a", answer, at(5));
  // flush() puts anything still waiting in memory into the file before the separate reader opens
  // it.
  store->flush();
  // While the program still holds the file open.
  const auto answers = meterlo::history::read_last_answers(file_);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].first, "a");
  EXPECT_EQ(answers[0].second.usage, answer);
  EXPECT_EQ(answers[0].second.received_at_ms, at(5));
  // A file that is no database is left where it is.
  store.reset();
  const fs::path other = dir_ / "other.sqlite3";
  // A file that is text, not a database: the reader must not move it aside as open() would.
  std::ofstream(other) << "not a database";
  EXPECT_TRUE(meterlo::history::read_last_answers(other).empty());
  EXPECT_TRUE(fs::exists(other));
}

// ---------------------------------------------------------------------------
// Queries.

TEST_F(HistoryStoreTest, AnEmptyStoreAnswersEmpty) {
  // Every query on a new, empty file gives an empty result rather than a failure.
  auto store = open();
  EXPECT_EQ(store->usage_history("p", "five_hour", 0, at(100000)), meterlo::history::UsageHistory{});
  EXPECT_TRUE(store->limit_summary("p", 30, at(0)).empty());
  EXPECT_TRUE(store->export_rows().empty());
  EXPECT_TRUE(store->last_answers().empty());
}

TEST_F(HistoryStoreTest, OnePointAndTheHeldValue) {
  auto store = open();
  store->record("p", usage_of({{"five_hour", 42.5, at(300)}}), at(0));
  auto history = store->usage_history("p", "five_hour", at(-10), at(10));
  EXPECT_EQ(history.points, (std::vector<HistoryPoint>{{at(0), 42.5}}));
  EXPECT_TRUE(history.resets.empty());  // the reset lies ahead
  EXPECT_TRUE(store->usage_history("p", "seven_day", at(-10), at(10)).points.empty());
  EXPECT_TRUE(store->usage_history("other", "five_hour", at(-10), at(10)).points.empty());

  // The same value answered again: the line holds it until then, then steps.
  store->record("p", usage_of({{"five_hour", 42.5, at(300)}}), at(30));
  // 42.5 at 0 and again at 30 leave one row seen until 30. The points show it twice, so the line
  // stays flat to 30 and then steps to 50 at 31.
  store->record("p", usage_of({{"five_hour", 50, at(300)}}), at(31));
  history = store->usage_history("p", "five_hour", at(-10), at(60));
  EXPECT_EQ(history.points, (std::vector<HistoryPoint>{{at(0), 42.5}, {at(30), 42.5}, {at(31), 50}}));
  // A range that begins while the value held shows where it held to.
  history = store->usage_history("p", "five_hour", at(10), at(60));
  // The row began at 0, before the range, so only its seen-until point at 30 falls inside.
  EXPECT_EQ(history.points, (std::vector<HistoryPoint>{{at(30), 42.5}, {at(31), 50}}));
}

TEST_F(HistoryStoreTest, ResetsAreTheMomentsTheWindowReset) {
  auto store = open();
  // A period ending at its reset time, one reset early (a reset credit),
  // one without a reset time ended by a fall, and the running one.
  store->record("p", usage_of({{"five_hour", 50, at(300)}}), at(0));
  store->record("p", usage_of({{"five_hour", 70, at(300)}}), at(200));
  store->record("p", usage_of({{"five_hour", 1, at(600)}}), at(301));
  store->record("p", usage_of({{"five_hour", 0, at(900)}}), at(400));  // reset early
  store->record("w", usage_of({{"w", 60, std::nullopt}}), at(0));
  store->record("w", usage_of({{"w", 5, std::nullopt}}), at(100));
  store->record("w", usage_of({{"w", 8, std::nullopt}}), at(110));

  // Period one ends at its reset at(300), and the answer at 301 starts one with reset at(600). At
  // 400 the usage drops to 0 with reset at(900) before at(600) has passed, so that reset is given
  // as at(400), the next period's start. The running period adds at(900). For "w", 60 → 5 falls 55
  // points, so a new period starts at 100.
  EXPECT_EQ(store->usage_history("p", "five_hour", at(0), at(1000)).resets,
            (std::vector<std::int64_t>{at(300), at(400), at(900)}));
  // Only at(400) lies in 301..899.
  EXPECT_EQ(store->usage_history("p", "five_hour", at(301), at(899)).resets, (std::vector<std::int64_t>{at(400)}));
  EXPECT_EQ(store->usage_history("p", "five_hour", at(0), at(299)).resets, (std::vector<std::int64_t>{}));
  // Both ends of the range are included, so a one-millisecond range on the reset finds it.
  EXPECT_EQ(store->usage_history("p", "five_hour", at(300), at(300)).resets, (std::vector<std::int64_t>{at(300)}));
  EXPECT_EQ(store->usage_history("w", "w", at(0), at(1000)).resets, (std::vector<std::int64_t>{at(100)}));
}

TEST_F(HistoryStoreTest, NinetyDaysAreThinnedKeepingEveryPeak) {
  auto store = open();
  // A fixed seed gives the same peaks on every run.
  std::mt19937 random(7);
  std::vector<HistoryPoint> peaks;
  std::vector<std::int64_t> resets;
  const std::int64_t period_minutes = 300;
  // 90 days of 300-minute periods: 90 × 1440 / 300 = 432 periods of 30 answers each.
  const std::int64_t periods = 90 * 24 * 60 / period_minutes;
  std::int64_t answers = 0;
  for (std::int64_t p = 0; p < periods; ++p) {
    const std::int64_t begin = p * period_minutes;
    const std::int64_t reset = at(begin + period_minutes);
    const int peak = 5 + static_cast<int>(random() % 96);
    HistoryPoint first_peak{};
    // An answer every ten minutes, rising to the peak in steps.
    for (int k = 0; k < 30; ++k) {
      // Integer division first: the percentage reaches the peak only at k = 29, so each period's
      // first peak is at minute begin + 290.
      const double percent = static_cast<double>(peak * k / 29);
      store->record("p", usage_of({{"five_hour", percent, reset}}), at(begin + k * 10));
      ++answers;
      // time_ms == 0 means "not set yet", since at() never gives 0.
      if (percent == peak && first_peak.time_ms == 0) first_peak = {at(begin + k * 10), percent};
    }
    peaks.push_back(first_peak);
    resets.push_back(reset);
  }
  resets.pop_back();  // the last one lies after the range
  // The range ends 1 ms before the last period's reset.
  const auto history = store->usage_history("p", "five_hour", at(0), at(periods * period_minutes - 1));
  EXPECT_LE(history.points.size(), kMaxPoints);
  // Thinning may land one point short of kMaxPoints.
  EXPECT_GE(history.points.size(), kMaxPoints - 1);
  EXPECT_TRUE(std::is_sorted(history.points.begin(), history.points.end(),
                             [](const HistoryPoint& a, const HistoryPoint& b) { return a.time_ms < b.time_ms; }));
  // usage_history promises to keep every period's highest point through thinning.
  for (const auto& peak : peaks) {
    EXPECT_NE(std::find(history.points.begin(), history.points.end(), peak), history.points.end())
        << "peak " << peak.percent << " at " << peak.time_ms;
  }
  EXPECT_EQ(history.resets, resets);

  // A week of it is thinned too, its points spread over the whole week.
  const auto week = store->usage_history("p", "five_hour", at(0), at(7 * 24 * 60));
  EXPECT_LE(week.points.size(), kMaxPoints);
  // The last point lies within the week's last hour, so the kept points span the whole range
  // rather than bunching at its start.
  EXPECT_GT(week.points.back().time_ms, at(7 * 24 * 60 - 60));
  // Export is not thinned: one row per stored point.
  EXPECT_EQ(static_cast<std::int64_t>(store->export_rows().size()), RawDb(file_).count("SELECT count(*) FROM points"));
  // Repeated percentages share a row. For example, with peak 5, 5 × k / 29 stays 0 for k from 0 to
  // 5, so those six answers leave one row.
  EXPECT_LT(RawDb(file_).count("SELECT count(*) FROM points"), answers);
}

TEST_F(HistoryStoreTest, LimitSummaryCountsPeriodsRanOutAndTheMedianPeak) {
  auto store = open();
  const std::int64_t now = at(100 * 24 * 60);
  // One period per entry: (window, days before now of its last answer, peak).
  struct Period {
    const char* window;
    double days_ago;
    double peak;
  };
  const std::vector<Period> periods = {
      {"five_hour", 40, 100}, {"five_hour", 20, 100}, {"five_hour", 10, 50},
      {"five_hour", 5, 80},   {"five_hour", 1, 30},   {"seven_day", 25, 70},
      {"seven_day", 3, 20},   {"a_extra", 2, 120},    {"old_extra", 31, 90},
  };
  for (const auto& p : periods) {
    // The last answer is days_ago before now. Each period gets its own reset an hour after that
    // answer and a first answer at half the peak an hour before it.
    const auto last = now - static_cast<std::int64_t>(p.days_ago * static_cast<double>(kDay));
    const std::int64_t reset = last + kHour;  // one period each
    store->record("p", usage_of({{p.window, p.peak / 2, reset}}), last - kHour);
    store->record("p", usage_of({{p.window, p.peak, reset}}), last);
  }
  // Another profile's full period must not count for "p".
  store->record("other", usage_of({{"five_hour", 100, now + kHour}}), now);

  // Within 30 days, five_hour has peaks 100, 50, 80 and 30: 4 periods, 1 ran out, and sorted 30,
  // 50, 80, 100 the median is (50 + 80) / 2 = 65; the 40-day period is outside. seven_day has 70
  // and 20, median 45. a_extra runs out at 120, past 100. old_extra at 31 days drops out.
  EXPECT_EQ(store->limit_summary("p", 30, now),
            (std::vector<WindowSummary>{{"five_hour", 4, 1, 65}, {"seven_day", 2, 0, 45}, {"a_extra", 1, 1, 120}}));
  // Within 7 days: five_hour 80 and 30 give median 55, and seven_day keeps only 20.
  EXPECT_EQ(store->limit_summary("p", 7, now),
            (std::vector<WindowSummary>{{"five_hour", 2, 0, 55}, {"seven_day", 1, 0, 20}, {"a_extra", 1, 1, 120}}));
  EXPECT_TRUE(store->limit_summary("nobody", 30, now).empty());
}

TEST_F(HistoryStoreTest, ExportRowsCarryTheirPeriodsResetTime) {
  auto store = open();
  store->record("b", usage_of({{"five_hour", 1, at(300)}}), at(0));
  store->record("a", usage_of({{"seven_day", 2, std::nullopt}, {"five_hour", 3, at(300)}}), at(1));
  // A reset time a second later is the same period, so this is a second row of the one five_hour
  // period.
  store->record("a", usage_of({{"five_hour", 4, at(300) + 1000}}), at(2));
  const auto rows = store->export_rows();
  ASSERT_EQ(rows.size(), 4u);
  const auto text = [](const meterlo::history::ExportRow& r) {
    return r.profile_id + " " + r.window + " " + std::to_string(r.time_ms - kStart) + " " + std::to_string(r.percent) +
           " " + (r.resets_at_ms ? std::to_string(*r.resets_at_ms - kStart) : "-");
  };
  // Rows are ordered by profile, window and time, so "a" comes first although "b" was recorded
  // first. 60000 and 120000 ms are minutes 1 and 2, and 18000000 ms is the period's reset, 300
  // minutes after kStart.
  EXPECT_EQ(text(rows[0]), "a five_hour 60000 3.000000 18000000");
  EXPECT_EQ(text(rows[1]), "a five_hour 120000 4.000000 18000000");
  EXPECT_EQ(text(rows[2]), "a seven_day 60000 2.000000 -");
  EXPECT_EQ(text(rows[3]), "b five_hour 0 1.000000 18000000");
}

// ---------------------------------------------------------------------------
// Removing rows.

TEST_F(HistoryStoreTest, PruneRemovesOnlyRowsOlderThanTheRetention) {
  const std::int64_t now = at(1000 * 24 * 60);
  const auto days_ago = [&](double days) { return now - static_cast<std::int64_t>(days * static_cast<double>(kDay)); };
  auto store = open();
  // Everything of "gone", its last answer included, is older than kRetentionDays (400) and goes.
  store->record("gone", usage_of({{"five_hour", 10, days_ago(500)}}), days_ago(500.1));
  // At 401 days this period's only row goes, but the profile stays through its later rows.
  store->record("both", usage_of({{"five_hour", 20, days_ago(401)}}), days_ago(401.1));
  // A value first seen before the retention and still seen after it stays.
  store->record("both", usage_of({{"seven_day", 30, days_ago(390)}}), days_ago(402));
  // Seen until 399 days, inside the retention, so the row stays with its first time of 402 days.
  store->record("both", usage_of({{"seven_day", 30, days_ago(390)}}), days_ago(399));
  store->record("both", usage_of({{"five_hour", 40, days_ago(10)}}), days_ago(10.1));
  store->prune(now);

  const auto rows = store->export_rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].window, "five_hour");
  EXPECT_EQ(rows[0].percent, 40);
  EXPECT_EQ(rows[1].window, "seven_day");
  EXPECT_EQ(rows[1].time_ms, days_ago(402));
  const auto answers = store->last_answers();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].first, "both");
  RawDb raw(file_);
  // Two periods remain: seven_day's and the recent five_hour one. The 401-day period went with its
  // only row.
  EXPECT_EQ(raw.count("SELECT count(*) FROM periods"), 2);
  // The pruned period's reset is gone with it.
  EXPECT_EQ(store->usage_history("both", "five_hour", 0, now).resets, (std::vector<std::int64_t>{days_ago(10)}));
}

TEST_F(HistoryStoreTest, RemoveProfileAndClear) {
  auto store = open();
  for (const char* profile : {"a", "b"}) {
    // Two windows with changing values give two rows each, so "b" keeps four rows and two summary
    // lines.
    store->record(profile, usage_of({{"five_hour", 10, at(300)}, {"w", 5, std::nullopt}}), at(0));
    store->record(profile, usage_of({{"five_hour", 20, at(300)}, {"w", 6, std::nullopt}}), at(1));
  }
  store->remove_profile("a");
  const auto rows = store->export_rows();
  ASSERT_EQ(rows.size(), 4u);
  for (const auto& row : rows) EXPECT_EQ(row.profile_id, "b");
  ASSERT_EQ(store->last_answers().size(), 1u);
  EXPECT_EQ(store->last_answers()[0].first, "b");
  EXPECT_TRUE(store->limit_summary("a", 30, at(1)).empty());
  EXPECT_EQ(store->limit_summary("b", 30, at(1)).size(), 2u);

  // clear() returns a Result, which tests true on success.
  EXPECT_TRUE(store->clear());
  EXPECT_TRUE(store->export_rows().empty());
  EXPECT_TRUE(store->last_answers().empty());
  EXPECT_TRUE(store->limit_summary("b", 30, at(1)).empty());
  EXPECT_EQ(RawDb(file_).count("SELECT count(*) FROM periods"), 0);
  // It records on afterwards, from scratch.
  EXPECT_TRUE(store->recording());
  store->record("b", usage_of({{"five_hour", 20, at(300)}}), at(2));
  EXPECT_EQ(store->usage_history("b", "five_hour", at(0), at(10)).points, (std::vector<HistoryPoint>{{at(2), 20}}));
}

// ---------------------------------------------------------------------------
// Damage and failures.

TEST_F(HistoryStoreTest, ADamagedFileIsMovedAsideAndANewOneStarts) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> damage;
  };
  const std::vector<Case> cases = {
      {"not a database",
       [](const fs::path& file) {
         std::string garbage;
         for (int i = 0; i < 200; ++i) garbage += "this is not an SQLite file ";
         meterlo::testing::write_text(file, garbage);
         // A stale -wal and -shm must move aside with the file, not be applied to the new one.
         meterlo::testing::write_text(file.string() + "-wal", "stale wal");
         meterlo::testing::write_text(file.string() + "-shm", "stale shm");
       }},
      {"a database with a page overwritten",
       [](const fs::path& file) {
         {
           auto store = HistoryStore::open(file);
           // 2000 answers from 7 profiles grow the file past three 4096-byte pages, which the next
           // assertion checks.
           for (int i = 0; i < 2000; ++i) {
             store->record("p" + std::to_string(i % 7),
                           usage_of({{"five_hour", static_cast<double>(i % 100), at(300 + i)}}), at(i));
           }
         }
         std::string bytes = meterlo::testing::read_text(file);
         ASSERT_GT(bytes.size(), 3u * 4096u);
         // Overwrites bytes 8192 to 12287, the third page at 4096-byte pages, with a generated
         // pattern, so the file opens but fails its check.
         for (std::size_t i = 2 * 4096; i < 3 * 4096; ++i) bytes[i] = static_cast<char>(0xA5 ^ (i * 31));
         meterlo::testing::write_text(file, bytes);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path file = dir / "history.sqlite3";
    c.damage(file);
    const std::string damaged_bytes = meterlo::testing::read_text(file);
    // A neighbouring file that must be left untouched by the move.
    meterlo::testing::write_text(dir / "settings.json", "{}");

    const auto mark = LogLines::instance().mark();
    auto store = HistoryStore::open(file);
    const auto lines = LogLines::instance().since(mark);
    // Exactly one log line, which names the damage.
    ASSERT_EQ(lines.size(), 1u) << joined(lines);
    EXPECT_NE(lines[0].find("damaged"), std::string::npos) << lines[0];
    EXPECT_TRUE(store->recording());

    std::vector<fs::path> aside;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("history.sqlite3.damaged-", 0) == 0) aside.push_back(entry.path());
    }
    std::sort(aside.begin(), aside.end());
    ASSERT_FALSE(aside.empty());
    // "history.sqlite3.damaged-20261216T205700Z"
    const std::string name = aside[0].filename().string();
    // Only the name's length and final 'Z' are checked, not the time it carries.
    EXPECT_EQ(name.size(), std::string("history.sqlite3.damaged-20261216T205700Z").size()) << name;
    EXPECT_EQ(name.back(), 'Z');
    // The damaged file is moved unchanged, not rewritten.
    EXPECT_EQ(meterlo::testing::read_text(aside[0]), damaged_bytes);
    if (std::string(c.name) == "not a database") {
      EXPECT_EQ(meterlo::testing::read_text(aside[0].string() + "-wal"), "stale wal");
      EXPECT_EQ(meterlo::testing::read_text(aside[0].string() + "-shm"), "stale shm");
    }
    EXPECT_EQ(meterlo::testing::read_text(dir / "settings.json"), "{}");

    store->record("p", usage_of({{"five_hour", 12, at(300)}}), at(0));
    EXPECT_EQ(store->usage_history("p", "five_hour", at(0), at(1)).points, (std::vector<HistoryPoint>{{at(0), 12}}));
    // The new file records without adding a log line.
    EXPECT_EQ(LogLines::instance().since(mark).size(), 1u);
  }
}

// Takes away the right to write in `folder` in this (child) process: as
// root, which may write anywhere, by becoming "nobody" first.
std::string make_read_only(const fs::path& root, const fs::path& folder) {
  // root ignores permission bits, so the tree goes to uid and gid 65534 ("nobody") and the process
  // becomes that user before chmod. setgid comes first because after setuid the process can no
  // longer change its group.
  if (::geteuid() == 0) {
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (::chown(entry.path().c_str(), 65534, 65534) != 0) return "chown failed";
    }
    if (::chown(root.c_str(), 65534, 65534) != 0) return "chown failed";
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) return "cannot become nobody";
  }
  // 0555 allows reading and entering but no new files, so no -wal, -shm or journal can be made
  // there.
  if (::chmod(folder.c_str(), 0555) != 0) return "chmod failed";
  return "";
}

TEST_F(HistoryStoreTest, AReadOnlyFolderIsReadButNotWrittenWithOneLogLine) {
  struct Case {
    const char* name;
    bool existing;
  };
  for (const Case c : {Case{"an existing history", true}, Case{"no history yet", false}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path folder = dir / "data";
    const fs::path file = folder / "history.sqlite3";
    fs::create_directories(folder);
    // The existing case writes one point before the child takes write access away.
    if (c.existing) HistoryStore::open(file)->record("p", usage_of({{"five_hour", 1, at(300)}}), at(0));
    // Becoming another user cannot be undone, so it happens in a child.
    const std::string report = in_child([&]() -> std::string {
      const std::string failed = make_read_only(dir.path(), folder);
      if (!failed.empty()) return failed;
      const auto mark = LogLines::instance().mark();
      auto store = HistoryStore::open(file);
      // Twenty changing answers and a prune, yet exactly one log line is expected.
      for (int i = 0; i < 20; ++i) store->record("p", usage_of({{"five_hour", 2.0 + i, at(300)}}), at(1 + i));
      store->prune(at(1000));
      std::string out;
      if (store->recording()) out += "still recording\n";
      const auto lines = LogLines::instance().since(mark);
      if (lines.size() != 1) out += "log lines: " + std::to_string(lines.size()) + "\n" + joined(lines);
      // What was recorded is read all the same.
      const auto points = store->usage_history("p", "five_hour", 0, at(100)).points;
      if (points != (c.existing ? std::vector<HistoryPoint>{{at(0), 1}} : std::vector<HistoryPoint>{})) {
        out += "points read: " + std::to_string(points.size()) + "\n";
      }
      if (store->last_answers().size() != (c.existing ? 1u : 0u)) out += "last answers not read\n";
      return out;
    });
    EXPECT_EQ(report, "");
  }
}

TEST_F(HistoryStoreTest, AFullDiskStopsRecordingWithOneLogLineAndReadsGoOn) {
  const std::string report = in_child([&]() -> std::string {
    auto store = open();
    for (int i = 0; i < 10; ++i) store->record("p", usage_of({{"five_hour", 1.0 + i, at(300)}}), at(i));
    const auto before = store->usage_history("p", "five_hour", 0, at(100));
    const auto mark = LogLines::instance().mark();
    // No file may grow past its first byte any more: every write fails as
    // on a full disk.
    ::signal(SIGXFSZ, SIG_IGN);
    // A limit of 1 byte, soft and hard.
    const rlimit limit{1, 1};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return "setrlimit failed";
    for (int i = 10; i < 30; ++i) store->record("p", usage_of({{"five_hour", 1.0 + i, at(300)}}), at(i));
    std::string out;
    if (store->recording()) out += "still recording\n";
    const auto lines = LogLines::instance().since(mark);
    if (lines.size() != 1) out += "log lines: " + std::to_string(lines.size()) + "\n" + joined(lines);
    // Reads still answer what was stored before the failure.
    if (store->usage_history("p", "five_hour", 0, at(100)) != before) out += "reads changed\n";
    if (before.points.size() != 10) out += "recorded before: " + std::to_string(before.points.size()) + "\n";
    return out;
  });
  EXPECT_EQ(report, "");
}

TEST_F(HistoryStoreTest, AHistoryOfANewerVersionIsReadButNotWritten) {
  {
    auto store = open();
    store->record("p", usage_of({{"five_hour", 1, at(300)}}), at(0));
  }
  // Version 99 stands for a schema this code does not know.
  RawDb(file_).exec("UPDATE schema_version SET version = 99");
  const auto mark = LogLines::instance().mark();
  auto store = open();
  // The refusal is logged once, at open; the record and clear() below add no line.
  EXPECT_EQ(LogLines::instance().since(mark).size(), 1u);
  EXPECT_FALSE(store->recording());
  store->record("p", usage_of({{"five_hour", 2, at(300)}}), at(1));
  EXPECT_FALSE(store->clear());
  EXPECT_EQ(store->usage_history("p", "five_hour", 0, at(10)).points, (std::vector<HistoryPoint>{{at(0), 1}}));
  EXPECT_EQ(LogLines::instance().since(mark).size(), 1u);
}

TEST_F(HistoryStoreTest, RequestHoldsAreSharedByEveryProcessAndGoWithTheirProfile) {
  using meterlo::history::RequestHold;
  // cause, failures, next_try_ms at(10), not_before_ms at(5), and a wait of 120000 ms.
  const RequestHold limited{"rateLimited", 3, at(10), at(5), 120'000};
  {
    auto program = open();
    auto tool = open();  // another process's connection to the same file
    std::optional<RequestHold> read;
    // No hold reads as success with nothing in `read`.
    ASSERT_TRUE(tool->request_hold("p", read));
    EXPECT_FALSE(read);
    program->keep_request_hold("p", limited);
    ASSERT_TRUE(tool->request_hold("p", read));
    EXPECT_EQ(read, limited);
    tool->keep_request_hold("p", RequestHold{"noConnection", 4, at(20), at(5), 240'000});
    ASSERT_TRUE(program->request_hold("p", read));
    EXPECT_EQ(read->cause, "noConnection");
    tool->drop_request_hold("p");
    ASSERT_TRUE(program->request_hold("p", read));
    EXPECT_FALSE(read);

    // Gone with the profile and with everything; a day after its times by pruning.
    program->keep_request_hold("p", limited);
    program->keep_request_hold("q", limited);
    program->keep_request_hold("r", limited);
    program->remove_profile("p");
    ASSERT_TRUE(program->request_hold("p", read));
    EXPECT_FALSE(read);
    // at(10) is the hold's later time. One day minus 1 ms after it the hold stays; one day plus 1
    // ms after it, it goes.
    program->prune(at(10) + kDay - 1);
    ASSERT_TRUE(program->request_hold("q", read));
    EXPECT_TRUE(read);
    program->prune(at(10) + kDay + 1);
    ASSERT_TRUE(program->request_hold("q", read));
    EXPECT_FALSE(read);
    ASSERT_TRUE(program->clear());
    ASSERT_TRUE(program->request_hold("r", read));
    EXPECT_FALSE(read);
  }

  // A file of the version before them is given their table, its rows kept.
  {
    auto store = open();
    store->record("p", usage_of({{"five_hour", 7, at(300)}}), at(0));
  }
  // Makes the file look like one from before request holds; the next open is expected to add the
  // table and keep the rows.
  RawDb(file_).exec("DROP TABLE request_holds; UPDATE schema_version SET version = 1");
  auto store = open();
  EXPECT_TRUE(store->recording());
  store->keep_request_hold("p", limited);
  std::optional<RequestHold> read;
  ASSERT_TRUE(store->request_hold("p", read));
  EXPECT_EQ(read, limited);
  EXPECT_EQ(store->usage_history("p", "five_hour", 0, at(10)).points, (std::vector<HistoryPoint>{{at(0), 7}}));
}

// ---------------------------------------------------------------------------
// Writers at once, and a writer killed mid-write.

TEST_F(HistoryStoreTest, ThreadsOfOneStoreRecordEveryAnswer) {
  auto store = open();
  constexpr int kAnswers = 100;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kAnswers; ++i) {
        // Values alternate between 1 and 2, so every answer changes the percentage and makes a
        // row: 4 × 100 rows in all.
        store->record("p" + std::to_string(t), usage_of({{"five_hour", i % 2 == 0 ? 1.0 : 2.0, at(300)}}), at(i));
        (void)store->usage_history("p" + std::to_string(t), "five_hour", 0, at(i));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_TRUE(store->recording());
  EXPECT_EQ(store->export_rows().size(), 4u * kAnswers);
}

TEST_F(HistoryStoreTest, TwoProcessesRecordAtOnceWithoutLosingAnswers) {
  constexpr int kAnswers = 300;
  fs::create_directories(file_.parent_path());
  // Both children block reading this pipe until every write end is closed.
  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  std::vector<Child> children;
  for (int c = 0; c < 2; ++c) {
    children.push_back(start_child([&, c]() -> std::string {
      // The child closes its copy of the write end, so read() returns only once the parent closes
      // its own.
      close(gate[1]);
      char byte = 0;
      (void)read(gate[0], &byte, 1);  // both start when the gate closes
      const auto mark = LogLines::instance().mark();
      auto store = HistoryStore::open(file_);
      for (int i = 0; i < kAnswers; ++i) {
        // Every answer changes the percentage: one row each.
        store->record("p" + std::to_string(c), usage_of({{"five_hour", static_cast<double>(i), at(300)}}), at(i));
      }
      std::string out;
      if (!store->recording()) out += "stopped recording\n";
      // Any log line, such as a skipped busy answer, fails the child.
      out += joined(LogLines::instance().since(mark));
      return out;
    }));
  }
  // Closing the gate lets both go at once.
  close(gate[0]);
  close(gate[1]);
  for (const auto& child : children) EXPECT_EQ(finish_child(child), "");
  auto store = open();
  for (const char* profile : {"p0", "p1"}) {
    // Each profile keeps all 300 rows despite the other process writing at the same time.
    EXPECT_EQ(store->usage_history(profile, "five_hour", 0, at(kAnswers)).points.size(),
              static_cast<std::size_t>(kAnswers))
        << profile;
  }
  EXPECT_EQ(store->last_answers().size(), 2u);
}

TEST_F(HistoryStoreTest, AWriterKilledMidWriteLeavesASoundStore) {
  fs::create_directories(file_.parent_path());
  { open(); }
  // A random seed kills the writer at a different point on each run.
  std::mt19937 random(std::random_device{}());
  std::int64_t next_minute = 0;
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    const std::int64_t start = next_minute;
    const pid_t pid = fork();
    if (pid == 0) {
      auto store = HistoryStore::open(file_);
      for (std::int64_t i = start;; ++i) {
        // The loop never ends; the parent kills the child. The five_hour reset steps every 300
        // answers: i = 299 gives at(300) and i = 300 gives at(600). The percentages change on
        // every answer.
        store->record("p",
                      usage_of({{"five_hour", static_cast<double>(i % 97), at(300 + i / 300 * 300)},
                                {"seven_day", static_cast<double>(i % 89), at(10000)}}),
                      at(i));
      }
    }
    ASSERT_GT(pid, 0);
    std::int64_t seen = 0;
    {
      RawDb raw(file_);
      const std::int64_t before = raw.count("SELECT count(*) FROM points");
      // Waits for between 1 and 400 more rows before killing.
      const std::int64_t wanted = before + 1 + static_cast<std::int64_t>(random() % 400);
      EXPECT_TRUE(meterlo::testing::poll_until([&] {
        seen = raw.count("SELECT count(*) FROM points");
        return seen >= wanted;
      }));
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));

    {
      RawDb raw(file_);
      EXPECT_EQ(raw.one("PRAGMA integrity_check"), "ok");
      const std::int64_t rows = raw.count("SELECT count(*) FROM points");
      EXPECT_GE(rows, seen);  // what was committed stays
      // kStart is a whole minute, so this is the minute after the last stored row; the next
      // child's answers then follow it.
      next_minute = raw.count("SELECT max(time_ms) FROM points") / kMinute - kStart / kMinute + 1;
    }
    const auto mark = LogLines::instance().mark();
    auto store = open();
    EXPECT_TRUE(store->recording());
    store->record("check", usage_of({{"five_hour", 1, at(300)}}), at(next_minute));
    EXPECT_EQ(store->usage_history("check", "five_hour", 0, at(next_minute)).points.size(), 1u);
    store->remove_profile("check");
    // No log line: the file was neither moved aside nor found damaged.
    EXPECT_EQ(joined(LogLines::instance().since(mark)), "");
  }
  // No damaged copy appeared in any round.
  for (const auto& entry : fs::directory_iterator(file_.parent_path())) {
    EXPECT_EQ(entry.path().filename().string().find("damaged"), std::string::npos) << entry.path();
  }
}

// ---------------------------------------------------------------------------
// What is written when: unchanged answers wait in memory.

// Bytes this process has handed to write(2) so far (/proc/self/io).
std::uint64_t bytes_written() {
  // On Linux, the "wchar:" line of /proc/self/io counts the bytes this process passed to write
  // calls.
  std::ifstream in("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (in >> key >> value) {
    if (key == "wchar:") return value;
  }
  ADD_FAILURE() << "no wchar in /proc/self/io";
  return 0;
}

std::string minute_text(const std::string& ms) {
  return std::to_string((std::stoll(ms) - kStart) / kMinute);
}

// What the file holds of a profile: its rows as (minute, percent, seen-until
// minute) in the order of their times, and its last answer's minute.
std::string file_view(const fs::path& file, const std::string& profile) {
  RawDb raw(file);
  std::string out;
  for (const auto& r : raw.rows("SELECT p.time_ms, p.percent, p.seen_until_ms FROM points p JOIN periods d"
                                " ON d.id = p.period_id WHERE d.profile_id = ?1 ORDER BY p.time_ms, d.window_id",
                                {profile})) {
    char percent[32];
    std::snprintf(percent, sizeof percent, "%g", std::stod(r[1]));
    out += "(" + minute_text(r[0]) + ", " + percent + ", " + minute_text(r[2]) + ") ";
  }
  const auto answer = raw.rows("SELECT received_at_ms FROM last_answers WHERE profile_id = ?1", {profile});
  return out + "last " + (answer.empty() ? std::string("none") : minute_text(answer[0][0]));
}

// Both ends are included: same_value(0, 14, ...) gives 15 answers.
std::vector<Step> same_value(std::int64_t from, std::int64_t to, double percent, std::int64_t reset) {
  std::vector<Step> steps;
  for (std::int64_t m = from; m <= to; ++m) steps.push_back({m, {{"five_hour", percent, reset}}});
  return steps;
}

std::vector<Step> joined(std::vector<Step> a, const std::vector<Step>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(HistoryStoreTest, UnchangedAnswersWaitInMemoryAndReadsSeeThem) {
  const std::int64_t r = at(300);
  const std::int64_t s = 1000;
  std::vector<Step> two_windows;
  for (std::int64_t m = 0; m <= 6; ++m) {
    two_windows.push_back({m, {{"five_hour", m == 6 ? 11.0 : 10.0, r}, {"seven_day", 1, at(9000)}}});
  }
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::string file;     // what the file holds after the steps
    bool last_writes;     // whether the last answer wrote anything
    std::string kept;     // what it holds once read, or once the store ends
    std::string crashed;  // what a store opened after a crash reads
  };
  // From 0 to 14, the first answer writes its row and last answer at 0, and later answers stay in
  // memory; none is kSaveStepMs (15 minutes) past minute 0. At 15 the last answer is written, and
  // a store opened after a crash brings the row's seen-until to 15 from it. When the clock is set
  // back to 5 after 11, the answer is earlier than the last one written, so it goes out at once.
  const std::vector<Case> cases = {
      {"unchanged answers within 15 minutes stay in memory", same_value(0, 14, 10, r), "(0, 10, 0) last 0", false,
       "(0, 10, 14) last 14", "(0, 10, 0) last 0"},
      {"15 minutes after the last writing, the last answer is written and tells how long the value held",
       same_value(0, 15, 10, r), "(0, 10, 0) last 15", true, "(0, 10, 15) last 15", "(0, 10, 15) last 15"},
      {"a change writes how long the value before it held",
       joined(same_value(0, 5, 10, r), {{6, {{"five_hour", 11, r}}}}), "(0, 10, 5) (6, 11, 6) last 6", true,
       "(0, 10, 5) (6, 11, 6) last 6", "(0, 10, 5) (6, 11, 6) last 6"},
      {"a change of one window: the other's row waits, its last answer tells", two_windows,
       "(0, 10, 5) (0, 1, 0) (6, 11, 6) last 6", true, "(0, 10, 5) (0, 1, 6) (6, 11, 6) last 6",
       "(0, 10, 5) (0, 1, 6) (6, 11, 6) last 6"},
      {"OpenAI's reset time moving by a second changes nothing",
       {{0, {{"five_hour", 10, r}}},
        {1, {{"five_hour", 10, r + s}}},
        {2, {{"five_hour", 10, r - s}}},
        {3, {{"five_hour", 10, r + s}}}},
       "(0, 10, 0) last 0",
       false,
       "(0, 10, 3) last 3",
       "(0, 10, 0) last 0"},
      {"a clock set back: an earlier first answer is written at once",
       {{10, {{"five_hour", 10, r}}}, {11, {{"five_hour", 10, r}}}, {5, {{"five_hour", 10, r}}}},
       "(10, 10, 10) last 5",
       true,
       "(10, 10, 11) last 5",
       "(10, 10, 10) last 5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case ends three ways: a read that must write what waits, closing the store, or a child
    // that never closes it.
    for (const char* ending : {"read", "store ended", "crashed"}) {
      SCOPED_TRACE(ending);
      TempDir dir;
      const fs::path file = dir / "history.sqlite3";
      if (std::string(ending) == "crashed") {
        const std::string report = in_child([&]() -> std::string {
          // Never destroyed: the process ends as a crash would end it.
          auto* store = new std::shared_ptr<HistoryStore>(HistoryStore::open(file));
          for (const auto& step : c.steps) (*store)->record("p", usage_of(step.windows), at(step.minute));
          return "";
        });
        ASSERT_EQ(report, "");
        EXPECT_EQ(file_view(file, "p"), c.file);
        // Opening catches the rows up from the last answer in the file.
        auto store = HistoryStore::open(file);
        EXPECT_EQ(file_view(file, "p"), c.crashed);
        continue;
      }
      auto store = HistoryStore::open(file);
      std::uint64_t before_last = 0;
      for (const auto& step : c.steps) {
        // Taken before each answer, so after the loop it holds the count from before the last one.
        before_last = bytes_written();
        store->record("p", usage_of(step.windows), at(step.minute));
      }
      EXPECT_EQ(bytes_written() != before_last, c.last_writes);
      EXPECT_EQ(file_view(file, "p"), c.file);
      if (std::string(ending) == "read") {
        // A read sees every answer: what was kept is written first.
        const auto answers = store->last_answers();
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].second.received_at_ms, at(c.steps.back().minute));
        EXPECT_EQ(answers[0].second.usage, usage_of(c.steps.back().windows));
      } else {
        store.reset();  // the end of meterlo-invoke; the program calls flush() at quit
      }
      EXPECT_EQ(file_view(file, "p"), c.kept);
    }
  }
}

TEST_F(HistoryStoreTest, AChangingAnswerWritesItsRowItsPeriodAndItsLastAnswerAndAnIndexOnlyWhenItMoves) {
  auto store = open();
  store->record("p", usage_of({{"five_hour", 10, at(300)}, {"seven_day", 1, at(9000)}}), at(0));
  const fs::path wal = file_.string() + "-wal";
  // Each WAL frame is one page plus its 24-byte frame header.
  const auto frame = static_cast<std::uintmax_t>(RawDb(file_).count("PRAGMA page_size")) + 24;
  struct Case {
    const char* name;
    std::int64_t minute;
    double five_hour;
    std::int64_t five_hour_reset;
    std::uintmax_t frames;
  };
  // At minute 3 the reset moves from at(300) to at(310), changing an indexed column, so 4 pages.
  // At 4 it moves 2 more minutes and stays in memory. At 5, at(321) is 11 minutes past the stored
  // at(310), more than 10, so it is written.
  const std::vector<Case> cases = {
      {"an unchanged answer", 1, 10, at(300), 0},
      {"a new row and peak: the points, periods and last answers pages", 2, 11, at(300), 3},
      {"a reset time moved by more than a minute: its index too", 3, 12, at(310), 4},
      {"an unused window's reset time moving with the clock stays in memory", 4, 12, at(312), 0},
      {"until it lags 10 minutes: its period, index and last answer", 5, 12, at(321), 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = fs::file_size(wal);
    store->record("p", usage_of({{"five_hour", c.five_hour, c.five_hour_reset}, {"seven_day", 1, at(9000)}}),
                  at(c.minute));
    // Pages written by the answer, counted from the -wal's growth.
    EXPECT_EQ((fs::file_size(wal) - before) / frame, c.frames);
  }
}

TEST_F(HistoryStoreTest, AClockSetBackKeepsTheAnswerRecordedLastAsTheLast) {
  const std::int64_t r = at(2000);
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::string file;
  };
  // First case: 5 at minute 1000, then 7 at 0 to 3, gives a new row at 0 held to 3; the last
  // answer is minute 3 although 1000 is later. Second case: 5 again equals the last row's value,
  // so no row, but the last answer still becomes minute 2.
  const std::vector<Case> cases = {
      {"another value after the clock went back: one row that holds",
       joined({{1000, {{"five_hour", 5, r}}}}, same_value(0, 3, 7, r)), "(0, 7, 3) (1000, 5, 1000) last 3"},
      {"tomorrow's value again: no row", joined({{1000, {{"five_hour", 5, r}}}}, same_value(0, 2, 5, r)),
       "(1000, 5, 1000) last 2"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string profile = "p" + std::to_string(n++);
    {
      auto store = open();
      for (const auto& step : c.steps) store->record(profile, usage_of(step.windows), at(step.minute));
      const auto answers = store->last_answers();
      // One profile per case in the shared file: n cases leave n last answers.
      ASSERT_EQ(answers.size(), static_cast<std::size_t>(n));
      EXPECT_EQ(answers.back().second.usage, usage_of(c.steps.back().windows));
      EXPECT_EQ(answers.back().second.received_at_ms, at(c.steps.back().minute));
    }
    EXPECT_EQ(file_view(file_, profile), c.file);
  }
}

TEST_F(HistoryStoreTest, WhatThisProcessKeptNeverUndoesAnotherProcesssWrites) {
  struct Case {
    const char* name;
    std::function<void(HistoryStore&)> other;  // what the other process does
    std::string file;
  };
  const std::vector<Case> cases = {
      {"a newer answer",
       [](HistoryStore& other) {
         other.record("p", usage_of({{"five_hour", 20, at(300)}}), at(6));
       },
       "(0, 10, 5) (6, 20, 6) last 6"},
      {"the history deleted", [](HistoryStore& other) { EXPECT_TRUE(other.clear()); }, "last none"},
      {"the profile removed", [](HistoryStore& other) { other.remove_profile("p"); }, "last none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path file = dir / "history.sqlite3";
    auto store = HistoryStore::open(file);
    // After the first answer, minutes 1 to 5 stay in memory.
    for (const auto& step : same_value(0, 5, 10, at(300))) {
      store->record("p", usage_of(step.windows), at(step.minute));
    }
    // A second store on the same file, as another process would have, dropped after the call.
    c.other(*HistoryStore::open(file));
    // The flush must not undo what the other store wrote: its later last answer stays, and nothing
    // of "p" returns after a clear or removal.
    store->flush();
    EXPECT_EQ(file_view(file, "p"), c.file);
    // And this one's next answer starts from what the file holds now.
    store->record("p", usage_of({{"five_hour", 20, at(300)}}), at(7));
    store.reset();
    const std::string view = file_view(file, "p");
    EXPECT_EQ(view.substr(view.size() - 6), "last 7") << view;
    EXPECT_EQ(RawDb(file).count("SELECT count(*) FROM points WHERE percent = 20"), 1);
  }
}

// ---------------------------------------------------------------------------
// A disk that fills up, a file that is not ours, a store that cannot change.

TEST_F(HistoryStoreTest, RecordingStoppedByAFullDiskIsTriedAgainTenMinutesLater) {
  // Installed before open so that the store's connection goes through the shim.
  meterlo::history::testing::install_full_disk_vfs();
  auto store = open();
  const auto answer = [&](std::int64_t minute, double percent) {
    store->record("p", usage_of({{"five_hour", percent, at(300)}}), at(minute));
  };
  answer(0, 10);
  answer(1, 11);
  const auto mark = LogLines::instance().mark();
  {
    meterlo::history::testing::FullDisk full;
    // The first failing write stops recording.
    answer(2, 12);
    EXPECT_FALSE(store->recording());
    const auto lines = LogLines::instance().since(mark);
    ASSERT_EQ(lines.size(), 1u) << joined(lines);
    EXPECT_NE(lines[0].find("stopped recording"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("database or disk is full"), std::string::npos) << lines[0];
    // Minutes 3 to 11 are within kRetryAfterMs (10 minutes) of the failure at 2, so they are not
    // tried.
    for (std::int64_t m = 3; m < 12; ++m) answer(m, static_cast<double>(10 + m));
    // Reads go on.
    EXPECT_EQ(store->usage_history("p", "five_hour", 0, at(100)).points,
              (std::vector<HistoryPoint>{{at(0), 10}, {at(1), 11}}));
    answer(12, 22);  // tried again, quietly: still full
    EXPECT_FALSE(store->recording());
    EXPECT_EQ(LogLines::instance().since(mark).size(), 1u);
  }
  answer(13, 23);  // not yet ten minutes after the last try
  EXPECT_FALSE(store->recording());
  // Minute 22 is 10 minutes after the quiet try at 12: tried again, and it works.
  answer(22, 32);
  EXPECT_TRUE(store->recording());
  const auto lines = LogLines::instance().since(mark);
  ASSERT_EQ(lines.size(), 2u) << joined(lines);
  // The line that says so repeats what failed, as the first one may have
  // been lost on the same full disk.
  EXPECT_NE(lines[1].find("records again"), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find("database or disk is full"), std::string::npos) << lines[1];
  // One retry, the one at 12, had failed before this one worked.
  EXPECT_NE(lines[1].find("failedTries: 1"), std::string::npos) << lines[1];
  answer(23, 33);
  // Answers from minute 2 to 21 are lost; 22 and 23 are kept.
  EXPECT_EQ(store->usage_history("p", "five_hour", 0, at(100)).points,
            (std::vector<HistoryPoint>{{at(0), 10}, {at(1), 11}, {at(22), 32}, {at(23), 33}}));
  ASSERT_EQ(store->last_answers().size(), 1u);
  EXPECT_EQ(store->last_answers()[0].second.received_at_ms, at(23));
}

TEST_F(HistoryStoreTest, AnotherProgramsDatabaseIsMovedAsideLikeADamagedOne) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"another program's tables",
       "CREATE TABLE notes(id INTEGER PRIMARY KEY, text TEXT); INSERT INTO notes"
       " VALUES(1, 'mine');"},
      {"a table named as ours with other columns", "CREATE TABLE periods(x TEXT); INSERT INTO periods VALUES('x');"},
      {"our version table beside another program's tables",
       "CREATE TABLE schema_version(version INTEGER NOT NULL); INSERT INTO schema_version VALUES(1);"
       " CREATE TABLE periods(x TEXT); CREATE TABLE points(y TEXT); CREATE TABLE last_answers(z TEXT);"},
      {"another program's version table",
       "CREATE TABLE schema_version(v TEXT); INSERT INTO schema_version"
       " VALUES('2.0');"},
  };
  for (const auto& [name, sql] : cases) {
    SCOPED_TRACE(name);
    TempDir dir;
    const fs::path file = dir / "history.sqlite3";
    // A new file holding only the other program's schema.
    RawDb(file, true).exec(sql);
    const std::string theirs = meterlo::testing::read_text(file);

    const auto mark = LogLines::instance().mark();
    auto store = HistoryStore::open(file);
    const auto lines = LogLines::instance().since(mark);
    ASSERT_EQ(lines.size(), 1u) << joined(lines);
    EXPECT_NE(lines[0].find("moved aside"), std::string::npos) << lines[0];
    EXPECT_TRUE(store->recording());
    std::vector<fs::path> aside;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      const std::string entry_name = entry.path().filename().string();
      // 24 is the length of "history.sqlite3.damaged-", so a '-' after it marks the moved -wal or
      // -shm, which are skipped.
      if (entry_name.rfind("history.sqlite3.damaged-", 0) == 0 && entry_name.find('-', 24) == std::string::npos) {
        aside.push_back(entry.path());
      }
    }
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_TRUE(meterlo::testing::read_text(aside[0]) == theirs) << "the file moved aside is not as it was";

    store->record("p", usage_of({{"five_hour", 12, at(300)}}), at(0));
    EXPECT_EQ(store->usage_history("p", "five_hour", at(0), at(1)).points, (std::vector<HistoryPoint>{{at(0), 12}}));
  }
}

TEST_F(HistoryStoreTest, AStoreThatCannotChangeSaysWhyAndARemovalLogsIt) {
  struct Case {
    const char* name;
    // Makes the store's file unwritable before it opens (in a child).
    std::function<std::string(const fs::path& root, const fs::path& folder)> before_open;
    bool full_disk;  // or after it opened
    ChangeError error;
  };
  const std::vector<Case> cases = {
      {"a newer version's file",
       [](const fs::path&, const fs::path& folder) {
         RawDb(folder / "history.sqlite3").exec("UPDATE schema_version SET version = 99");
         return std::string();
       },
       false, ChangeError::newer_version},
      {"a read-only folder", make_read_only, false, ChangeError::read_only},
      {"a full disk", nullptr, true, ChangeError::disk_full},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path folder = dir / "data";
    const fs::path file = folder / "history.sqlite3";
    fs::create_directories(folder);
    // One point, written by the parent before the child changes anything.
    HistoryStore::open(file)->record("p", usage_of({{"five_hour", 1, at(300)}}), at(0));
    const std::string report = in_child([&]() -> std::string {
      // Installed before open, so FullDisk can act on this store's connection.
      meterlo::history::testing::install_full_disk_vfs();
      if (c.before_open) {
        const std::string failed = c.before_open(dir.path(), folder);
        if (!failed.empty()) return failed;
      }
      auto store = HistoryStore::open(file);
      // The disk fills only after the store has opened writable.
      std::optional<meterlo::history::testing::FullDisk> full;
      if (c.full_disk) full.emplace();
      std::string out;
      const auto cleared = store->clear();
      if (cleared) {
        out += "cleared\n";
      } else if (cleared.error() != c.error) {
        out += std::string("error: ") + meterlo::history::change_error_text(cleared.error()) + "\n";
      }
      const auto mark = LogLines::instance().mark();
      store->remove_profile("p");
      const auto lines = LogLines::instance().since(mark);
      // On a full disk the line should contain "removed profile"; otherwise "was not removed"
      // together with the error's sentence.
      if (lines.size() != 1 ||
          lines[0].find(c.full_disk ? "removed profile" : "was not removed") == std::string::npos) {
        out += "removal's log: " + joined(lines);
      }
      if (!c.full_disk && lines.size() == 1 &&
          lines[0].find(meterlo::history::change_error_text(c.error)) == std::string::npos) {
        out += "no reason in: " + lines[0] + "\n";
      }
      // Nothing was deleted.
      if (store->usage_history("p", "five_hour", 0, at(10)).points.size() != 1) out += "the point went\n";
      // A request hold it cannot keep says so: the caller's memory holds it.
      if (store->keep_request_hold("p", {"rateLimited", 1, at(600), at(600), 600'000})) out += "hold kept\n";
      // (On a full disk, removing a hold that is not there writes nothing.)
      if (!c.full_disk && store->drop_request_hold("p")) out += "hold dropped\n";
      return out;
    });
    EXPECT_EQ(report, "");
  }
}

}  // namespace
