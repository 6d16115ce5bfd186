#include "history/history_store.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>

#include "glance/glance_texts.h"
#include "glance/usage_notifier.h"
#include "history/sqlite_db.h"
#include "history/usage_json.h"
#include "logger_setup/log.h"

namespace meterlo::history {
namespace {

namespace fs = std::filesystem;
using sqlite::Db;
using sqlite::Query;

constexpr int kBusyTimeoutMs = 5000;
constexpr std::int64_t kDayMs = 24 * 60 * 60 * 1000;
constexpr std::int64_t kSamePeriodMs = std::chrono::milliseconds(glance::kSamePeriod).count();
// A period keeps the reset time it was first seen with until the provider's
// moves by more than this: OpenAI counts the reset from the request and
// moves it by a second or so from poll to poll, which would otherwise
// rewrite the period's index entry at every answer.
constexpr std::int64_t kResetMoveMs = 60 * 1000;
// The file's reset time of a running period may lag the one kept in memory
// by this much before it is written (short of kSamePeriodMs, within which
// the file's periods are found by it): an unused window's reset time at
// OpenAI moves on with the clock, a minute at every poll.
constexpr std::int64_t kResetLagMs = 10 * 60 * 1000;

// The schema, one step per version; each runs in a transaction of its own.
struct Migration {
  int version;
  const char* sql;
};

constexpr Migration kMigrations[] = {
    {1, R"sql(
CREATE TABLE periods(
  id INTEGER PRIMARY KEY,
  profile_id TEXT NOT NULL,
  window_id TEXT NOT NULL,
  resets_at_ms INTEGER,
  first_ms INTEGER NOT NULL,
  last_ms INTEGER NOT NULL,
  peak REAL NOT NULL,
  ran_out INTEGER NOT NULL);
CREATE INDEX periods_by_start ON periods(profile_id, window_id, first_ms);
CREATE INDEX periods_by_reset ON periods(profile_id, window_id, resets_at_ms);
CREATE TABLE points(
  period_id INTEGER NOT NULL,
  time_ms INTEGER NOT NULL,
  percent REAL NOT NULL,
  seen_until_ms INTEGER NOT NULL,
  PRIMARY KEY(period_id, time_ms)) WITHOUT ROWID;
CREATE TABLE last_answers(
  profile_id TEXT PRIMARY KEY,
  received_at_ms INTEGER NOT NULL,
  usage_json TEXT NOT NULL);
)sql"},
    // What holds back a profile's requests while its provider says "slow
    // down", shared by every process (see provider::RequestPacing).
    {2, R"sql(
CREATE TABLE request_holds(
  profile_id TEXT PRIMARY KEY,
  cause TEXT NOT NULL,
  failures INTEGER NOT NULL,
  next_try_ms INTEGER NOT NULL,
  not_before_ms INTEGER NOT NULL,
  wait_ms INTEGER NOT NULL);
)sql"},
};
constexpr int kSchemaVersion = kMigrations[std::size(kMigrations) - 1].version;

// Periods and rows in the order they were recorded (ids and the cached last
// row), not by their times, which a clock set back would muddle.
constexpr const char* kFindPeriodByReset =
    "SELECT id, resets_at_ms, first_ms, last_ms, peak, ran_out FROM periods"
    " WHERE profile_id = ?1 AND window_id = ?2 AND resets_at_ms BETWEEN ?3 AND ?4"
    " ORDER BY id DESC LIMIT 1";
constexpr const char* kLatestPeriod =
    "SELECT id, resets_at_ms, first_ms, last_ms, peak, ran_out FROM periods"
    " WHERE profile_id = ?1 AND window_id = ?2 ORDER BY id DESC LIMIT 1";
constexpr const char* kInsertPeriod =
    "INSERT INTO periods(profile_id, window_id, resets_at_ms, first_ms, last_ms, peak, ran_out)"
    " VALUES(?1, ?2, ?3, ?4, ?4, ?5, ?6)";
// One statement per indexed column, and one for the rest: an index entry is
// rewritten only when its column changes.
constexpr const char* kUpdatePeriodReset = "UPDATE periods SET resets_at_ms = ?2 WHERE id = ?1";
constexpr const char* kUpdatePeriodFirst = "UPDATE periods SET first_ms = ?2 WHERE id = ?1";
constexpr const char* kUpdatePeriodStats = "UPDATE periods SET last_ms = ?2, peak = ?3, ran_out = ?4 WHERE id = ?1";
constexpr const char* kMoveLastMs = "UPDATE periods SET last_ms = max(last_ms, ?2) WHERE id = ?1";
constexpr const char* kLastPoint =
    "SELECT time_ms, percent, seen_until_ms FROM points WHERE period_id = ?1 ORDER BY time_ms DESC LIMIT 1";
// Writes nothing where the period has a row of that time already (see
// insert_point).
constexpr const char* kInsertPoint =
    "INSERT INTO points(period_id, time_ms, percent, seen_until_ms) VALUES(?1, ?2, ?3, ?2)"
    " ON CONFLICT(period_id, time_ms) DO NOTHING";
constexpr const char* kMoveSeenUntil =
    "UPDATE points SET seen_until_ms = max(seen_until_ms, ?3) WHERE period_id = ?1 AND time_ms = ?2";
// The answer recorded last is the last answer, whatever its time.
constexpr const char* kStoreLastAnswer =
    "INSERT INTO last_answers(profile_id, received_at_ms, usage_json) VALUES(?1, ?2, ?3)"
    " ON CONFLICT(profile_id) DO UPDATE SET received_at_ms = excluded.received_at_ms,"
    " usage_json = excluded.usage_json";
// A kept answer replaces only the one this process knows of: another
// process's (or a removal) since then is newer than it.
constexpr const char* kSaveLastAnswer =
    "UPDATE last_answers SET received_at_ms = ?2, usage_json = ?3 WHERE profile_id = ?1 AND received_at_ms = ?4";
constexpr const char* kLastAnswerTime = "SELECT received_at_ms FROM last_answers WHERE profile_id = ?1";
// Changes when another connection commits.
constexpr const char* kDataVersion = "PRAGMA data_version";

constexpr const char* kWindowPeriods =
    "SELECT id, resets_at_ms, first_ms FROM periods WHERE profile_id = ?1 AND window_id = ?2 AND first_ms <= ?3"
    " ORDER BY first_ms, id";
// A row counts from its time to its "seen until": it is in the range when
// that span meets it.
constexpr const char* kWindowPoints =
    "SELECT p.period_id, p.time_ms, p.percent, p.seen_until_ms FROM periods d JOIN points p ON p.period_id = d.id"
    " WHERE d.profile_id = ?1 AND d.window_id = ?2 AND d.first_ms <= ?4 AND d.last_ms >= ?3"
    " AND p.time_ms <= ?4 AND p.seen_until_ms >= ?3";
constexpr const char* kRecentPeriods =
    "SELECT window_id, peak, ran_out FROM periods WHERE profile_id = ?1 AND last_ms >= ?2";
constexpr const char* kExportRows =
    "SELECT d.profile_id, d.window_id, p.time_ms, p.percent, d.resets_at_ms FROM points p"
    " JOIN periods d ON d.id = p.period_id ORDER BY d.profile_id, d.window_id, p.time_ms";
constexpr const char* kExportProfileRows =
    "SELECT d.profile_id, d.window_id, p.time_ms, p.percent, d.resets_at_ms FROM points p"
    " JOIN periods d ON d.id = p.period_id WHERE d.profile_id = ?1 ORDER BY d.window_id, p.time_ms";
constexpr const char* kLastAnswers =
    "SELECT profile_id, received_at_ms, usage_json FROM last_answers ORDER BY profile_id";

constexpr const char* kPrunePoints = "DELETE FROM points WHERE seen_until_ms < ?1";
constexpr const char* kPrunePeriods = "DELETE FROM periods WHERE last_ms < ?1";
constexpr const char* kPruneLastAnswers = "DELETE FROM last_answers WHERE received_at_ms < ?1";
constexpr const char* kRemoveProfilePoints =
    "DELETE FROM points WHERE period_id IN (SELECT id FROM periods WHERE profile_id = ?1)";
constexpr const char* kRemoveProfilePeriods = "DELETE FROM periods WHERE profile_id = ?1";
constexpr const char* kRemoveProfileLastAnswer = "DELETE FROM last_answers WHERE profile_id = ?1";
constexpr const char* kRequestHold =
    "SELECT cause, failures, next_try_ms, not_before_ms, wait_ms FROM request_holds WHERE profile_id = ?1";
constexpr const char* kStoreRequestHold =
    "INSERT INTO request_holds(profile_id, cause, failures, next_try_ms, not_before_ms, wait_ms)"
    " VALUES(?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(profile_id) DO UPDATE SET cause = excluded.cause,"
    " failures = excluded.failures, next_try_ms = excluded.next_try_ms, not_before_ms = excluded.not_before_ms,"
    " wait_ms = excluded.wait_ms";
constexpr const char* kRemoveRequestHold = "DELETE FROM request_holds WHERE profile_id = ?1";
// A hold whose times passed long ago holds nothing.
constexpr const char* kPruneRequestHolds = "DELETE FROM request_holds WHERE next_try_ms < ?1 AND not_before_ms < ?1";

// Every statement that names the tables of version 1: a file on which one
// does not prepare holds another program's tables of the same names.
constexpr const char* kAllStatements[] = {
    kFindPeriodByReset, kLatestPeriod,     kInsertPeriod,        kUpdatePeriodReset,    kUpdatePeriodFirst,
    kUpdatePeriodStats, kMoveLastMs,       kLastPoint,           kInsertPoint,          kMoveSeenUntil,
    kStoreLastAnswer,   kSaveLastAnswer,   kLastAnswerTime,      kWindowPeriods,        kWindowPoints,
    kRecentPeriods,     kExportRows,       kExportProfileRows,   kLastAnswers,          kPrunePoints,
    kPrunePeriods,      kPruneLastAnswers, kRemoveProfilePoints, kRemoveProfilePeriods, kRemoveProfileLastAnswer,
};
// Those of the tables version 2 added.
constexpr const char* kHoldStatements[] = {kRequestHold, kStoreRequestHold, kRemoveRequestHold, kPruneRequestHolds};

struct Period {
  std::int64_t id = 0;
  std::optional<std::int64_t> resets_at_ms;
  std::int64_t first_ms = 0;
  std::int64_t last_ms = 0;
  double peak = 0.0;
  bool ran_out = false;
};

Period read_period(const Query& q) {
  return Period{q.int64(0), q.optional_int64(1), q.int64(2), q.int64(3), q.real(4), q.int64(5) != 0};
}

std::optional<Period> find_period(Db& db, const char* sql, const std::string& profile_id, const std::string& window,
                                  std::optional<std::int64_t> low = std::nullopt,
                                  std::optional<std::int64_t> high = std::nullopt) {
  Query q = db.query(sql);
  q.bind(1, profile_id).bind(2, window);
  if (low) q.bind(3, *low).bind(4, *high);
  if (!q.step()) return std::nullopt;
  return read_period(q);
}

// A period's last row, as written and as this process has seen it since.
struct Row {
  std::int64_t time_ms = 0;
  double percent = 0.0;
  std::int64_t seen_until_ms = 0;
  std::int64_t saved_seen_until_ms = 0;  // as the file has it
};

std::optional<Row> last_point(Db& db, std::int64_t period_id) {
  Query q = db.query(kLastPoint);
  q.bind(1, period_id);
  if (!q.step()) return std::nullopt;
  return Row{q.int64(0), q.real(1), q.int64(2), q.int64(2)};
}

std::optional<std::int64_t> reset_ms(const std::optional<std::string>& resets_at) {
  if (!resets_at) return std::nullopt;
  const auto parsed = glance::parse_reset_time(*resets_at);
  if (!parsed) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::milliseconds>(parsed->time_since_epoch()).count();
}

// A period without a reset time ends when the usage falls like this from
// its last row: the only sign of a reset such a window gives.
bool fell_sharply(double last, double now) {
  return now < last && (last - now >= kResetDrop || now <= 0.0);
}

// One window of an answer.
struct WindowAnswer {
  std::string window;
  double percent = 0.0;
  std::optional<std::int64_t> resets_at;
};

std::vector<WindowAnswer> windows_of(const tessun::UsageData& usage) {
  std::vector<WindowAnswer> windows;
  const auto add = [&](std::string window, double percent, const std::optional<std::string>& resets_at) {
    if (window.empty() || !std::isfinite(percent)) return;  // no name to keep it by, or no number
    windows.push_back({std::move(window), percent, reset_ms(resets_at)});
  };
  if (usage.five_hour) add("five_hour", usage.five_hour->utilization, usage.five_hour->resets_at);
  if (usage.seven_day) add("seven_day", usage.seven_day->utilization, usage.seven_day->resets_at);
  for (const auto& extra : usage.extra_windows) add(extra.id, extra.utilization, extra.resets_at);
  return windows;
}

// The window's period that its last answer went to, and that period's last
// row; `saved` is the period as the file has it.
struct OpenWindow {
  Period period;
  Period saved;
  std::optional<Row> last;
};

// A profile's last answer, and the receiving time of the one the file
// holds as this process last wrote or read it.
struct KeptAnswer {
  std::string json;
  std::int64_t received_at_ms = 0;
  std::int64_t saved_received_at_ms = 0;
  bool unsaved = false;
};

struct OpenProfile {
  std::map<std::string, OpenWindow> windows;
  std::optional<KeptAnswer> answer;  // none: not known yet
};

// Whether an answer belongs to the window's open period by the rules in
// the header: true, false (a new period starts), or nullopt when only the
// file can tell (a reset time the open period does not have: another
// period's, or the first the open period takes).
std::optional<bool> in_open_period(const OpenWindow& open, const WindowAnswer& answer, std::int64_t at_ms) {
  const Period& period = open.period;
  if (answer.resets_at) {
    if (period.resets_at_ms && std::llabs(*period.resets_at_ms - *answer.resets_at) <= kSamePeriodMs) return true;
    return std::nullopt;
  }
  if (period.resets_at_ms) return at_ms < *period.resets_at_ms;
  return !open.last || !fell_sharply(open.last->percent, answer.percent);
}

// The reset time a period keeps after an answer: the provider's latest, to
// the minute.
std::optional<std::int64_t> kept_reset(const Period& period, const WindowAnswer& answer) {
  if (answer.resets_at &&
      (!period.resets_at_ms || std::llabs(*period.resets_at_ms - *answer.resets_at) > kResetMoveMs)) {
    return answer.resets_at;
  }
  return period.resets_at_ms;
}

// Whether the reset time a period keeps after an answer is further than
// kResetLagMs from the file's.
bool reset_lags(const OpenWindow& open, const WindowAnswer& answer) {
  const auto kept = kept_reset(open.period, answer);
  if (kept == open.saved.resets_at_ms) return false;
  return !kept || !open.saved.resets_at_ms || std::llabs(*kept - *open.saved.resets_at_ms) > kResetLagMs;
}

// Whether an answer changes no row of its open window: the same period and
// percentage, a reset time close to the file's, and no earlier first
// answer.
bool changes_nothing(const OpenWindow& open, const WindowAnswer& answer, std::int64_t at_ms) {
  return in_open_period(open, answer, at_ms) == std::optional<bool>(true) && !reset_lags(open, answer) && open.last &&
         open.last->percent == answer.percent && at_ms >= open.period.first_ms;
}

// The period in the file that an answer of one window belongs to, by the
// rules in the header, or none (a new one starts).
std::optional<Period> period_in_file(Db& db, const std::string& profile_id, const WindowAnswer& answer,
                                     std::int64_t at_ms) {
  if (answer.resets_at) {
    auto period = find_period(db, kFindPeriodByReset, profile_id, answer.window, *answer.resets_at - kSamePeriodMs,
                              *answer.resets_at + kSamePeriodMs);
    if (period) return period;
    // The reset time the window lacked so far (Anthropic gives none while
    // a window is unused): the open period takes it.
    auto latest = find_period(db, kLatestPeriod, profile_id, answer.window);
    if (latest && !latest->resets_at_ms) return latest;
    return std::nullopt;
  }
  auto latest = find_period(db, kLatestPeriod, profile_id, answer.window);
  if (!latest) return std::nullopt;
  if (latest->resets_at_ms) {
    if (at_ms < *latest->resets_at_ms) return latest;
    return std::nullopt;  // its reset time has passed
  }
  const auto last = last_point(db, latest->id);
  if (!last || !fell_sharply(last->percent, answer.percent)) return latest;
  return std::nullopt;
}

// "20261216T205700Z"
std::string utc_stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  gmtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
  return text;
}

std::int64_t wall_now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Moves a damaged database and its -wal and -shm aside; the new name of the
// database, or nullopt when it could not be moved (then nothing was).
std::optional<fs::path> move_aside(const fs::path& file, std::string& error) {
  const std::string stamp = utc_stamp();
  fs::path target = file.string() + ".damaged-" + stamp;
  std::error_code ec;
  for (int n = 2; fs::exists(fs::symlink_status(target, ec)); ++n) {
    target = file.string() + ".damaged-" + stamp + "-" + std::to_string(n);
  }
  fs::rename(file, target, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) {
    error = ec.message();
    return std::nullopt;
  }
  for (const char* suffix : {"-wal", "-shm"}) {
    const fs::path part = file.string() + suffix;
    std::error_code part_ec;
    if (fs::exists(fs::symlink_status(part, part_ec))) fs::rename(part, target.string() + suffix, part_ec);
    // A -shm left behind is rebuilt by SQLite; a -wal left behind would be
    // taken into the new database, so it goes at all costs.
    if (part_ec && std::string_view(suffix) == "-wal") fs::remove(part, part_ec);
  }
  return target;
}

// How a file opened: `foreign` holds another program's tables.
enum class Opened { ok, read_only, newer, damaged, foreign, failed };

Opened classify(const Db& db) {
  return db.failure().damaged() ? Opened::damaged : Opened::failed;
}

// Ends a migration step that failed, rolling it back.
Opened migration_failed(Db& db) {
  const sqlite::Failure failure = db.failure();
  if (sqlite3_get_autocommit(db.raw()) == 0) sqlite3_exec(db.raw(), "ROLLBACK", nullptr, nullptr, nullptr);
  if (failure.damaged()) return Opened::damaged;
  // A step that does not fit the file's tables ("table periods already
  // exists", "no such column"): they are another program's.
  return failure.schema() ? Opened::foreign : Opened::failed;
}

// Whether there is a version table, and how many tables, indexes and views.
constexpr const char* kObjects =
    "SELECT coalesce(sum(name = 'schema_version'), 0), count(*) FROM sqlite_master"
    " WHERE name NOT LIKE 'sqlite!_%' ESCAPE '!'";

// kObjects's answer: whether there is a version table, and how many objects.
std::pair<std::int64_t, std::int64_t> count_objects(Db& db) {
  Query q = db.query(kObjects);
  if (!q.step()) return {0, 0};
  return {q.int64(0), q.int64(1)};
}

// Applies the migrations the file lacks, each in its own transaction (a
// second process that opens the file at once waits, then finds it done).
// A file with tables but without ours, or whose tables do not take this
// version's statements, is another program's.
Opened migrate(Db& db, int& found_version) {
  for (const Migration& migration : kMigrations) {
    if (!db.exec("BEGIN IMMEDIATE")) return classify(db);
    const auto [versioned, tables] = count_objects(db);
    if (db.failed()) return migration_failed(db);
    if (versioned == 0 && tables > 0) {
      db.exec("ROLLBACK");
      return Opened::foreign;
    }
    db.exec("CREATE TABLE IF NOT EXISTS schema_version(version INTEGER NOT NULL)");
    int version = 0;
    {
      Query q = db.query("SELECT max(version) FROM schema_version");
      if (q.step()) version = static_cast<int>(q.int64(0));
    }
    found_version = version;
    if (!db.failed() && version > kSchemaVersion) {
      db.exec("ROLLBACK");
      return Opened::newer;
    }
    if (!db.failed() && version < migration.version) {
      db.exec(migration.sql);
      db.exec("DELETE FROM schema_version");
      Query q = db.query("INSERT INTO schema_version(version) VALUES(?1)");
      q.bind(1, static_cast<std::int64_t>(migration.version));
      q.run();
    }
    if (db.failed() || !db.exec("COMMIT")) return migration_failed(db);
  }
  for (const char* sql : kAllStatements) {
    (void)db.query(sql);
    if (db.failed()) return migration_failed(db);
  }
  return Opened::ok;
}

// Whether a file that is there begins as an SQLite database does. Told
// before SQLite opens it, as SQLite would otherwise rework the -wal and
// -shm beside it (which then move aside as they were).
bool foreign_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;  // none yet, or unreadable: SQLite tells
  char header[16] = {};
  in.read(header, sizeof header);
  const auto got = in.gcount();
  if (got == 0) return false;  // an empty file is an empty database
  return got < static_cast<std::streamsize>(sizeof header) ||
         std::memcmp(header, "SQLite format 3", sizeof header) != 0;
}

// Whether the file holds another program's tables: tables but no version
// of ours, a version table not like ours, or tables of our version that do
// not take its statements. Only reads.
bool another_programs(Db& db) {
  const auto [versioned, objects] = count_objects(db);
  if (db.failed() || versioned == 0) return !db.failed() && objects > 0;
  std::int64_t version = 0;
  {
    Query q = db.query("SELECT max(version) FROM schema_version");
    if (q.step()) version = q.int64(0);
  }
  // The statements of the tables a file of that version has (an older one
  // is migrated after this).
  if (!db.failed() && version >= 1 && version <= kSchemaVersion) {
    for (const char* sql : kAllStatements) {
      (void)db.query(sql);
      if (db.failed()) break;
    }
    for (const char* sql : kHoldStatements) {
      if (version < 2 || db.failed()) break;
      (void)db.query(sql);
    }
  }
  if (db.failed() && db.failure().schema()) {
    db.clear_failure();
    return true;
  }
  return false;
}

Opened open_database(Db& db, const fs::path& file, int& found_version) {
  db.clear_failure();
  if (foreign_file(file)) {
    db.note(SQLITE_NOTADB);
    return Opened::damaged;
  }
  if (!db.open(file)) return classify(db);
  sqlite3_busy_timeout(db.raw(), kBusyTimeoutMs);
  // Until the file proves sound, closing it must not fold its -wal into it.
  sqlite3_db_config(db.raw(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  // A file that is not a database fails here, at its first read.
  const auto check = db.single_text("PRAGMA quick_check");
  if (db.failed()) return classify(db);
  if (check != "ok") {
    db.note(SQLITE_CORRUPT);
    return Opened::damaged;
  }
  // Told before anything is written into it: WAL mode changes its header.
  if (another_programs(db)) return Opened::foreign;
  if (db.failed()) return classify(db);
  db.single_text("PRAGMA journal_mode=WAL");
  if (db.failed()) return classify(db);
  sqlite3_db_config(db.raw(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
  if (db.read_only()) {
    db.note(SQLITE_READONLY);
    return Opened::read_only;
  }
  db.exec("PRAGMA synchronous=NORMAL");
  if (db.failed()) return classify(db);
  return migrate(db, found_version);
}

// Opens a file that cannot be opened for writing (a read-only folder, where
// SQLite cannot make the -wal and -shm of a WAL file) to read it: first
// read-only, then as immutable, which reads the file as it is.
bool open_to_read(Db& db, const fs::path& file) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return false;
  for (const sqlite::Access access : {sqlite::Access::read_only, sqlite::Access::immutable}) {
    db.clear_failure();
    if (!db.open(file, access)) continue;
    sqlite3_busy_timeout(db.raw(), kBusyTimeoutMs);
    db.single_text("SELECT count(*) FROM sqlite_master");
    if (!db.failed()) return true;
    db.close();
  }
  db.clear_failure();
  return false;
}

ChangeError change_error_of(int code) {
  switch (code & 0xff) {
    case SQLITE_FULL:
      return ChangeError::disk_full;
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return ChangeError::read_only;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return ChangeError::busy;
    default:
      return ChangeError::failed;
  }
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  if (n == 0) return 0.0;
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

int window_rank(const std::string& window) {
  if (window == "five_hour") return 0;
  if (window == "seven_day") return 1;
  return 2;
}

struct ChartPoint {
  std::int64_t time_ms = 0;
  double percent = 0.0;
  std::size_t period = 0;  // index into the periods met
};

// At most kMaxPoints of `points` (sorted by time): each period's highest
// point, then the highest of the others in equal spans of time.
std::vector<HistoryPoint> thin(const std::vector<ChartPoint>& points, std::size_t periods) {
  std::vector<HistoryPoint> out;
  if (points.size() <= kMaxPoints) {
    for (const auto& p : points) out.push_back({p.time_ms, p.percent});
    return out;
  }
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::vector<std::size_t> peak_of(periods, kNone);
  for (std::size_t i = 0; i < points.size(); ++i) {
    std::size_t& best = peak_of[points[i].period];
    if (best == kNone || points[i].percent > points[best].percent) best = i;
  }
  std::vector<bool> keep(points.size(), false);
  std::vector<std::size_t> peaks;
  for (std::size_t i : peak_of) {
    if (i != kNone) peaks.push_back(i);
  }
  std::sort(peaks.begin(), peaks.end());

  // Picks the highest point of each of `buckets` equal spans among `from`.
  const auto pick = [&](const std::vector<std::size_t>& from, std::size_t buckets) {
    if (from.empty() || buckets == 0) return;
    const std::int64_t start = points[from.front()].time_ms;
    const std::int64_t span = points[from.back()].time_ms - start + 1;
    std::vector<std::size_t> best(buckets, kNone);
    for (std::size_t i : from) {
      const auto offset = static_cast<long double>(points[i].time_ms - start);
      auto bucket =
          static_cast<std::size_t>(offset * static_cast<long double>(buckets) / static_cast<long double>(span));
      bucket = std::min(bucket, buckets - 1);
      if (best[bucket] == kNone || points[i].percent > points[best[bucket]].percent) best[bucket] = i;
    }
    for (std::size_t i : best) {
      if (i != kNone) keep[i] = true;
    }
  };

  if (peaks.size() >= kMaxPoints) {
    // More periods than points: the highest peaks of equal spans.
    pick(peaks, kMaxPoints);
  } else {
    for (std::size_t i : peaks) keep[i] = true;
    std::vector<std::size_t> others;
    for (std::size_t i = 0; i < points.size(); ++i) {
      if (!keep[i]) others.push_back(i);
    }
    pick(others, kMaxPoints - peaks.size());
  }
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (keep[i]) out.push_back({points[i].time_ms, points[i].percent});
  }
  return out;
}

}  // namespace

const char* change_error_text(ChangeError error) {
  switch (error) {
    case ChangeError::read_only:
      return "The usage history cannot be written: its file or folder is read-only.";
    case ChangeError::newer_version:
      return "The usage history comes from a newer version of Meterlo and is left as it is.";
    case ChangeError::busy:
      return "The usage history is in use by another Meterlo process. Try again.";
    case ChangeError::disk_full:
      return "The disk is full.";
    case ChangeError::failed:
      return "The usage history could not be written.";
  }
  return "The usage history could not be written.";
}

struct HistoryStore::Impl {
  // Who asked for a write: the store itself (an answer, the keeping of
  // unchanged ones, pruning) or the user (a removal), whose failure is
  // logged even while recording has stopped.
  enum class Writer { store, user };

  // Recording stopped after a failure, and is tried again later.
  struct Stop {
    std::int64_t tried_at_ms = 0;  // by the answers' times
    std::string cause;
    std::int64_t tries = 0;  // failed tries since
  };

  fs::path file;
  mutable std::mutex mutex;
  mutable Db db;
  std::atomic<bool> recording{false};
  // How the file opened (ok: ours to change; recording may still have
  // stopped after a failed write), and the SQLite code of why not.
  Opened opened = Opened::failed;
  int open_failure = SQLITE_OK;
  std::optional<Stop> stop;
  // The code of the last failed write.
  int write_failure = SQLITE_OK;
  // A run of writes skipped for a lock held too long is logged once.
  bool busy_logged = false;

  // What this process knows of the file since it last read another's
  // writes (PRAGMA data_version), by profile: each window's open period
  // and last row, and the last answer, with what is not written yet.
  std::map<std::string, OpenProfile> open_profiles;
  std::optional<std::int64_t> known_version;
  // When what unchanged answers leave was last written (by the answers'
  // times), and the latest answer's time.
  std::optional<std::int64_t> saved_at_ms;
  std::optional<std::int64_t> last_answer_at_ms;

  bool writable() const { return opened == Opened::ok; }

  static bool unsaved(const OpenWindow& open) {
    return open.period.last_ms != open.saved.last_ms || open.period.resets_at_ms != open.saved.resets_at_ms ||
           (open.last && open.last->seen_until_ms != open.last->saved_seen_until_ms);
  }

  static bool has_window(const std::vector<WindowAnswer>& windows, const std::string& window) {
    return std::any_of(windows.begin(), windows.end(), [&](const WindowAnswer& w) { return w.window == window; });
  }

  std::optional<std::int64_t> data_version() {
    Query q = db.query(kDataVersion);
    if (!q.step()) return std::nullopt;
    return q.int64(0);
  }

  // -------------------------------------------------------------------------
  // Failures.

  // Ends a failed write: rolls back, forgets what was kept in memory (it
  // may hold what the rollback undid), and stops recording unless another
  // process only held the lock too long.
  void write_failed(const char* target, const char* what, Writer writer) {
    const sqlite::Failure failure = db.failure();
    db.clear_failure();
    write_failure = failure.code;
    if (db.raw() != nullptr && sqlite3_get_autocommit(db.raw()) == 0) {
      sqlite3_exec(db.raw(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
    open_profiles.clear();
    if (failure.busy() && recording.load()) {
      if (!busy_logged) {
        METERLO_LOG_WARN(target, "Usage history was busy; {} skipped(path: {}, error: {})", what, file.string(),
                         failure.to_string());
      }
      busy_logged = true;
      return;
    }
    const std::int64_t now = last_answer_at_ms.value_or(wall_now_ms());
    if (recording.exchange(false)) {
      stop = Stop{now, failure.to_string(), 0};
      METERLO_LOG_ERROR(target,
                        "Usage history stopped recording after a failed write; tried again in {} minutes(what: {}, "
                        "path: {}, error: {})",
                        kRetryAfterMs / 60000, what, file.string(), failure.to_string());
      return;
    }
    // A try while stopped: only the user's is news.
    if (stop) {
      stop->tried_at_ms = now;
      ++stop->tries;
    }
    if (writer == Writer::user) {
      METERLO_LOG_ERROR(target, "Usage history could not be changed({}; path: {}, error: {})", what, file.string(),
                        failure.to_string());
    }
  }

  // A write worked while recording had stopped: it goes on.
  void resumed(const char* target) {
    recording = true;
    if (stop) {
      METERLO_LOG_INFO(target, "Usage history records again(path: {}, failedTries: {}, error: {})", file.string(),
                       stop->tries, stop->cause);
    } else {
      METERLO_LOG_INFO(target, "Usage history records again(path: {})", file.string());
    }
    stop.reset();
  }

  // Whether to try recording again at an answer of `at_ms`: kRetryAfterMs
  // after the last try, or at once when the clock went back before it.
  bool retry_due(std::int64_t at_ms) const {
    return stop && (at_ms < stop->tried_at_ms || at_ms - stop->tried_at_ms >= kRetryAfterMs);
  }

  // Opens the file for writing again, in place of a connection that only
  // reads (or none); quietly, as the failure was logged at open.
  bool reopen() {
    Db fresh;
    int version = 0;
    if (open_database(fresh, file, version) != Opened::ok) return false;
    db = std::move(fresh);
    db.clear_failure();
    opened = Opened::ok;
    open_profiles.clear();
    known_version.reset();
    catch_up();
    return true;
  }

  // Why the store cannot be changed now.
  ChangeError why_not_writable() const {
    return opened == Opened::newer ? ChangeError::newer_version : change_error_of(open_failure);
  }

  // A failed read answers empty, after a log line.
  bool read_failed(const char* target) const {
    if (!db.failed()) return false;
    METERLO_LOG_WARN(target, "Usage history could not be read(path: {}, error: {})", file.string(),
                     db.failure().to_string());
    db.clear_failure();
    return true;
  }

  // Runs `steps` in one write transaction.
  template <class F>
  bool write(const char* target, const char* what, Writer writer, F&& steps) {
    if (!db.is_open() || !writable()) return false;
    db.clear_failure();
    if (db.exec("BEGIN IMMEDIATE")) {
      steps();
      if (!db.failed()) db.exec("COMMIT");
    }
    if (!db.failed()) {
      busy_logged = false;
      if (!recording.load()) resumed(target);
      return true;
    }
    write_failed(target, what, writer);
    return false;
  }

  // -------------------------------------------------------------------------
  // What is kept in memory (inside a write transaction).

  // Another process's writes since this one last looked: what this one kept
  // is written in a way that cannot undo them (a "seen until" or last
  // answer only moves on; a kept answer replaces only the one this process
  // knew of), then read again from the file.
  void take_outside_changes() {
    const auto version = data_version();
    if (db.failed() || version == known_version) return;
    save_kept();
    open_profiles.clear();
    known_version = version;
  }

  void save_reset(OpenWindow& open) {
    Query q = db.query(kUpdatePeriodReset);
    q.bind(1, open.period.id).bind(2, open.period.resets_at_ms);
    q.run();
    open.saved.resets_at_ms = open.period.resets_at_ms;
  }

  void save_window(OpenWindow& open) {
    if (open.period.resets_at_ms != open.saved.resets_at_ms) save_reset(open);
    if (open.last && open.last->seen_until_ms != open.last->saved_seen_until_ms) {
      Query q = db.query(kMoveSeenUntil);
      q.bind(1, open.period.id).bind(2, open.last->time_ms).bind(3, open.last->seen_until_ms);
      q.run();
      open.last->saved_seen_until_ms = open.last->seen_until_ms;
    }
    if (open.period.last_ms != open.saved.last_ms) {
      Query q = db.query(kMoveLastMs);
      q.bind(1, open.period.id).bind(2, open.period.last_ms);
      q.run();
      open.saved.last_ms = open.period.last_ms;
    }
  }

  // Writes a profile's kept answer; forgets it when the file's is not the
  // one this process knew of.
  void save_answer(const std::string& profile_id, OpenProfile& profile) {
    if (!profile.answer || !profile.answer->unsaved) return;
    KeptAnswer& answer = *profile.answer;
    Query q = db.query(kSaveLastAnswer);
    q.bind(1, profile_id).bind(2, answer.received_at_ms).bind(3, answer.json).bind(4, answer.saved_received_at_ms);
    q.run();
    if (db.changes() == 0) {
      profile.answer.reset();
      return;
    }
    answer.saved_received_at_ms = answer.received_at_ms;
    answer.unsaved = false;
  }

  void save_kept() {
    for (auto& [profile_id, profile] : open_profiles) {
      for (auto& [window, open] : profile.windows) save_window(open);
      save_answer(profile_id, profile);
    }
  }

  bool anything_kept() const {
    for (const auto& [profile_id, profile] : open_profiles) {
      if (profile.answer && profile.answer->unsaved) return true;
      for (const auto& [window, open] : profile.windows) {
        if (unsaved(open)) return true;
      }
    }
    return false;
  }

  // Writes what unchanged answers left in memory, if anything.
  void save(const char* target) {
    if (!recording.load() || !anything_kept()) return;
    write(target, "keeping unchanged answers", Writer::store, [&] {
      take_outside_changes();
      save_kept();
    });
  }

  // Writes the kept last answers alone: they tell how long each value held
  // since its row said (see catch_up), in a page or two, where the rows'
  // "seen until" and their periods' last answers are spread over many.
  void save_answers(const char* target) {
    const bool any = std::any_of(open_profiles.begin(), open_profiles.end(),
                                 [](const auto& p) { return p.second.answer && p.second.answer->unsaved; });
    if (!recording.load() || !any) return;
    write(target, "keeping unchanged answers", Writer::store, [&] {
      take_outside_changes();
      for (auto& [profile_id, profile] : open_profiles) save_answer(profile_id, profile);
    });
  }

  // The rows' "seen until" and their periods' last answers are written
  // with a change, before a read and at the end; in between (after a
  // crash), each profile's last answer in the file tells how long its
  // values held: a window whose row and period that answer shows unchanged
  // held its value until then.
  void catch_up() {
    write("HistoryStore::open", "catching up with the last answers", Writer::store, [&] {
      std::vector<std::tuple<std::string, std::int64_t, std::string>> answers;
      {
        Query q = db.query(kLastAnswers);
        while (q.step()) answers.emplace_back(q.text(0), q.int64(1), q.text(2));
      }
      for (const auto& [profile_id, at_ms, json] : answers) {
        const auto usage = read_usage_json(json);
        if (!usage) continue;  // said when read
        for (const auto& answer : windows_of(*usage)) {
          const auto period = find_period(db, kLatestPeriod, profile_id, answer.window);
          if (!period) continue;
          OpenWindow open{*period, *period, last_point(db, period->id)};
          if (!changes_nothing(open, answer, at_ms) || at_ms <= open.last->seen_until_ms) continue;
          open.last->seen_until_ms = at_ms;
          open.period.last_ms = std::max(open.period.last_ms, at_ms);
          save_window(open);
        }
      }
    });
  }

  // Writes a new row of the period at `at_ms`, or where the period has a row
  // of that time already, at the first free millisecond after it; answers
  // the row's time. Two answers within one millisecond (the program's and
  // meterlo-invoke's, or one after a clock set back onto an earlier row's
  // time) are two rows in the order they came: the later must not replace
  // the earlier, whose value the history would then never have shown.
  std::int64_t insert_point(std::int64_t period_id, std::int64_t at_ms, double percent) {
    for (std::int64_t time = at_ms;; ++time) {
      Query q = db.query(kInsertPoint);
      q.bind(1, period_id).bind(2, time).bind(3, percent);
      q.run();
      if (db.failed() || db.changes() > 0) return time;
    }
  }

  // Writes the columns of a period that differ from the file's; its last
  // answer's time and reset time, which move at every answer, only with a
  // new row (or a reset time that lags too far). Whether it wrote.
  bool save_period(OpenWindow& open, bool with_last_ms, bool far_reset) {
    Period& period = open.period;
    Period& saved = open.saved;
    bool wrote = false;
    if (period.resets_at_ms != saved.resets_at_ms && (with_last_ms || far_reset)) {
      save_reset(open);
      wrote = true;
    }
    if (period.first_ms != saved.first_ms) {
      Query q = db.query(kUpdatePeriodFirst);
      q.bind(1, period.id).bind(2, period.first_ms);
      q.run();
      wrote = true;
    }
    if (period.peak != saved.peak || period.ran_out != saved.ran_out ||
        (with_last_ms && period.last_ms != saved.last_ms)) {
      Query q = db.query(kUpdatePeriodStats);
      q.bind(1, period.id).bind(2, period.last_ms).bind(3, period.peak);
      q.bind(4, static_cast<std::int64_t>(period.ran_out));
      q.run();
      saved.last_ms = period.last_ms;
      wrote = true;
    }
    saved.first_ms = period.first_ms;
    saved.peak = period.peak;
    saved.ran_out = period.ran_out;
    return wrote;
  }

  // Records one window's answer; whether it wrote a change.
  bool record_window(const std::string& profile_id, OpenProfile& profile, const WindowAnswer& answer,
                     std::int64_t at_ms) {
    bool changed = false;
    auto found = profile.windows.find(answer.window);
    const std::optional<bool> same =
        found != profile.windows.end() ? in_open_period(found->second, answer, at_ms) : std::nullopt;
    if (same != std::optional<bool>(true)) {
      // Another period: what the open one kept goes first.
      if (found != profile.windows.end()) save_window(found->second);
      std::optional<Period> period;
      if (!same.has_value()) period = period_in_file(db, profile_id, answer, at_ms);
      OpenWindow open;
      if (period) {
        open.period = *period;
        open.last = last_point(db, period->id);
      } else {
        const bool ran_out = answer.percent >= 100.0;
        Query insert = db.query(kInsertPeriod);
        insert.bind(1, profile_id).bind(2, answer.window).bind(3, answer.resets_at).bind(4, at_ms);
        insert.bind(5, answer.percent).bind(6, static_cast<std::int64_t>(ran_out));
        insert.run();
        open.period =
            Period{sqlite3_last_insert_rowid(db.raw()), answer.resets_at, at_ms, at_ms, answer.percent, ran_out};
        changed = true;
      }
      open.saved = open.period;
      if (db.failed()) return changed;
      found = profile.windows.insert_or_assign(answer.window, std::move(open)).first;
    }
    OpenWindow& open = found->second;
    Period& period = open.period;
    const bool far_reset = reset_lags(open, answer);
    period.resets_at_ms = kept_reset(period, answer);

    bool new_row = false;
    if (open.last && open.last->percent == answer.percent) {
      open.last->seen_until_ms = std::max(open.last->seen_until_ms, at_ms);
    } else {
      // The row before it keeps how long its value held.
      save_window(open);
      const std::int64_t time = insert_point(period.id, at_ms, answer.percent);
      open.last = Row{time, answer.percent, time, time};
      new_row = true;
    }
    period.first_ms = std::min(period.first_ms, at_ms);
    // Never before its last row, which may lie a millisecond after the answer.
    period.last_ms = std::max({period.last_ms, at_ms, open.last->seen_until_ms});
    period.peak = std::max(period.peak, answer.percent);
    period.ran_out = period.ran_out || answer.percent >= 100.0;
    // A new row's period tells its last answer and reset time with it, so
    // that the file never has a row after its period's last answer.
    changed = save_period(open, new_row, far_reset) || new_row || changed;
    return changed;
  }

  // Records an answer: in memory alone when it changes no row and the
  // profile's last answer is in the file, else in one write transaction.
  void record(const std::string& profile_id, const tessun::UsageData& usage, std::int64_t at_ms) {
    last_answer_at_ms = at_ms;
    bool retry = false;
    if (!recording.load()) {
      if (!retry_due(at_ms)) return;
      stop->tried_at_ms = at_ms;
      if (!writable() && !reopen()) {
        ++stop->tries;
        return;
      }
      retry = true;  // written whatever it changes: the try must write
    }
    const std::vector<WindowAnswer> windows = windows_of(usage);
    std::string json = tessun::serialize_usage_data(usage);

    db.clear_failure();
    if (!retry && known_version && data_version() == known_version && !db.failed()) {
      auto found = open_profiles.find(profile_id);
      bool unchanged = found != open_profiles.end() && found->second.answer.has_value();
      for (std::size_t i = 0; unchanged && i < windows.size(); ++i) {
        const auto open = found->second.windows.find(windows[i].window);
        unchanged = open != found->second.windows.end() && changes_nothing(open->second, windows[i], at_ms);
      }
      // A window gone from the answers takes what it kept to the file: its
      // last answer cannot tell it any more.
      if (unchanged) {
        for (const auto& [window, open] : found->second.windows) {
          if (unsaved(open) && !has_window(windows, window)) unchanged = false;
        }
      }
      if (unchanged) {
        OpenProfile& profile = found->second;
        for (const auto& answer : windows) {
          OpenWindow& open = profile.windows.at(answer.window);
          open.period.resets_at_ms = kept_reset(open.period, answer);
          open.last->seen_until_ms = std::max(open.last->seen_until_ms, at_ms);
          open.period.last_ms = std::max(open.period.last_ms, at_ms);
        }
        profile.answer->json = std::move(json);
        profile.answer->received_at_ms = at_ms;
        profile.answer->unsaved = true;
        keep_or_save(at_ms);
        return;
      }
    }
    db.clear_failure();

    write("HistoryStore::record", "an answer", Writer::store, [&] {
      take_outside_changes();
      OpenProfile& profile = open_profiles[profile_id];
      bool changed = retry;
      for (const auto& answer : windows) {
        changed = record_window(profile_id, profile, answer, at_ms) || changed;
        if (db.failed()) return;
      }
      for (auto& [window, open] : profile.windows) {
        if (!has_window(windows, window)) save_window(open);
      }
      if (!profile.answer) {
        Query q = db.query(kLastAnswerTime);
        q.bind(1, profile_id);
        if (q.step()) {
          profile.answer = KeptAnswer{{}, 0, q.int64(0), false};
        }
      }
      if (changed || !profile.answer) {
        // Its last answer tells the change (or is not in the file).
        Query q = db.query(kStoreLastAnswer);
        q.bind(1, profile_id).bind(2, at_ms).bind(3, json);
        q.run();
        profile.answer = KeptAnswer{std::move(json), at_ms, at_ms, false};
      } else {
        profile.answer->json = std::move(json);
        profile.answer->received_at_ms = at_ms;
        profile.answer->unsaved = true;
      }
    });
    if (recording.load()) keep_or_save(at_ms);
  }

  // Writes the kept last answers every kSaveStepMs (by the answers' times:
  // a clock set back writes at once).
  void keep_or_save(std::int64_t at_ms) {
    if (!saved_at_ms) saved_at_ms = at_ms;
    if (at_ms >= *saved_at_ms && at_ms - *saved_at_ms < kSaveStepMs) return;
    saved_at_ms = at_ms;
    save_answers("HistoryStore::record");
  }
};

HistoryStore::HistoryStore(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HistoryStore::~HistoryStore() {
  flush();
}

std::shared_ptr<HistoryStore> HistoryStore::open(const fs::path& file) {
  auto impl = std::make_unique<Impl>();
  impl->file = file;
  Db& db = impl->db;
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  int version = 0;
  Opened opened = Opened::failed;
  const auto stopped = [&](std::string cause) { impl->stop = Impl::Stop{wall_now_ms(), std::move(cause), 0}; };
  if (ec) {
    METERLO_LOG_ERROR("HistoryStore::open",
                      "Usage history could not be opened; nothing is recorded(path: {}, error: {})", file.string(),
                      ec.message());
    impl->open_failure = SQLITE_CANTOPEN;
    stopped(ec.message());
    return std::shared_ptr<HistoryStore>(new HistoryStore(std::move(impl)));
  }
  opened = open_database(db, file, version);
  // Two programs opening the file at once: where waiting for the other
  // could deadlock (both reading, one to turn the file to WAL or migrate
  // it), SQLite answers "locked" at once instead of waiting. Then this one
  // tries again once the other is through, as long as a write would wait.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
  while (opened == Opened::failed && db.failed() && db.failure().busy() && std::chrono::steady_clock::now() < give_up) {
    db.close();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    opened = open_database(db, file, version);
  }
  if (opened == Opened::damaged || opened == Opened::foreign) {
    const std::string cause =
        opened == Opened::foreign ? std::string("another program's tables") : db.failure().to_string();
    db.close();
    std::string move_error;
    const auto moved = move_aside(file, move_error);
    if (!moved) {
      METERLO_LOG_ERROR("HistoryStore::open",
                        "Usage history is damaged and could not be moved aside; nothing is recorded(path: {}, "
                        "error: {}, moveError: {})",
                        file.string(), cause, move_error);
      impl->open_failure = SQLITE_CANTOPEN;
      stopped(cause);
      return std::shared_ptr<HistoryStore>(new HistoryStore(std::move(impl)));
    }
    METERLO_LOG_WARN("HistoryStore::open",
                     "Usage history was damaged; moved aside, a new one starts(path: {}, "
                     "movedTo: {}, error: {})",
                     file.string(), moved->string(), cause);
    opened = open_database(db, file, version);
  }
  impl->open_failure = db.failed() ? db.failure().code : SQLITE_OK;
  switch (opened) {
    case Opened::ok:
      impl->recording = true;
      break;
    case Opened::read_only:
      METERLO_LOG_WARN("HistoryStore::open", "Usage history is read-only; nothing is recorded(path: {})",
                       file.string());
      stopped("read-only");
      break;
    case Opened::newer:
      METERLO_LOG_WARN("HistoryStore::open",
                       "Usage history comes from a newer version; nothing is recorded(path: {}, version: {})",
                       file.string(), version);
      break;
    case Opened::damaged:
    case Opened::foreign:
    case Opened::failed: {
      const std::string cause = db.failed() ? db.failure().to_string() : std::string("unknown");
      db.close();
      stopped(cause);
      // What cannot be written may still be read (a read-only folder).
      if (opened == Opened::failed && open_to_read(db, file)) {
        opened = Opened::read_only;
        METERLO_LOG_WARN("HistoryStore::open",
                         "Usage history cannot be written; it is read, nothing is recorded(path: {}, error: {})",
                         file.string(), cause);
      } else {
        METERLO_LOG_ERROR("HistoryStore::open",
                          "Usage history could not be opened; nothing is recorded(path: {}, error: {})", file.string(),
                          cause);
      }
      break;
    }
  }
  impl->opened = opened;
  db.clear_failure();
  if (opened == Opened::ok) impl->catch_up();
  return std::shared_ptr<HistoryStore>(new HistoryStore(std::move(impl)));
}

bool HistoryStore::recording() const {
  return impl_->recording.load();
}

void HistoryStore::record(const std::string& profile_id, const tessun::UsageData& usage, std::int64_t at_ms) {
  std::lock_guard<std::mutex> guard(impl_->mutex);
  impl_->record(profile_id, usage, at_ms);
}

void HistoryStore::flush() {
  std::lock_guard<std::mutex> guard(impl_->mutex);
  impl_->save("HistoryStore::flush");
}

UsageHistory HistoryStore::usage_history(const std::string& profile_id, const std::string& window, std::int64_t from_ms,
                                         std::int64_t to_ms) const {
  UsageHistory history;
  if (from_ms > to_ms) return history;
  std::lock_guard<std::mutex> guard(impl_->mutex);
  // What unchanged answers left in memory goes first: reads see every answer.
  impl_->save("HistoryStore::usage_history");
  Db& db = impl_->db;
  if (!db.is_open()) return history;
  db.clear_failure();

  // The moment a period ended: its reset time, or when the next one began
  // if that came first (an early reset) or it had none.
  std::map<std::int64_t, std::size_t> period_index;
  {
    Query q = db.query(kWindowPeriods);
    q.bind(1, profile_id).bind(2, window).bind(3, to_ms);
    std::optional<std::int64_t> pending;  // the reset time of the period before
    bool have_previous = false;
    const auto mark = [&](std::optional<std::int64_t> at) {
      if (at && *at >= from_ms && *at <= to_ms) history.resets.push_back(*at);
    };
    while (q.step()) {
      const std::int64_t first = q.int64(2);
      if (have_previous) mark(pending ? std::min(*pending, first) : first);
      pending = q.optional_int64(1);
      have_previous = true;
      period_index.emplace(q.int64(0), period_index.size());
    }
    if (have_previous) mark(pending);
  }
  std::sort(history.resets.begin(), history.resets.end());
  history.resets.erase(std::unique(history.resets.begin(), history.resets.end()), history.resets.end());

  std::vector<ChartPoint> points;
  {
    Query q = db.query(kWindowPoints);
    q.bind(1, profile_id).bind(2, window).bind(3, from_ms).bind(4, to_ms);
    while (q.step()) {
      const auto found = period_index.find(q.int64(0));
      if (found == period_index.end()) continue;
      const std::int64_t time = q.int64(1);
      const double percent = q.real(2);
      const std::int64_t seen_until = q.int64(3);
      if (time >= from_ms) points.push_back({time, percent, found->second});
      // The value held until the answer that last showed it: the chart
      // steps there rather than sloping to the next change.
      if (seen_until > time && seen_until <= to_ms) points.push_back({seen_until, percent, found->second});
    }
  }
  if (impl_->read_failed("HistoryStore::usage_history")) return {};
  std::stable_sort(points.begin(), points.end(),
                   [](const ChartPoint& a, const ChartPoint& b) { return a.time_ms < b.time_ms; });
  history.points = thin(points, period_index.size());
  return history;
}

std::vector<WindowSummary> HistoryStore::limit_summary(const std::string& profile_id, std::int64_t days,
                                                       std::int64_t now_ms) const {
  std::vector<WindowSummary> summary;
  std::lock_guard<std::mutex> guard(impl_->mutex);
  // What unchanged answers left in memory goes first: reads see every answer.
  impl_->save("HistoryStore::limit_summary");
  Db& db = impl_->db;
  if (!db.is_open() || days <= 0) return summary;
  db.clear_failure();
  days = std::min<std::int64_t>(days, 100 * 365);  // no overflow below
  std::map<std::pair<int, std::string>, std::pair<std::vector<double>, std::int64_t>> windows;
  {
    Query q = db.query(kRecentPeriods);
    q.bind(1, profile_id).bind(2, now_ms - days * kDayMs);
    while (q.step()) {
      std::string window = q.text(0);
      auto& entry = windows[{window_rank(window), window}];
      entry.first.push_back(q.real(1));
      entry.second += q.int64(2) != 0 ? 1 : 0;
    }
  }
  if (impl_->read_failed("HistoryStore::limit_summary")) return {};
  for (auto& [key, entry] : windows) {
    const auto count = static_cast<std::int64_t>(entry.first.size());
    summary.push_back({key.second, count, entry.second, median(std::move(entry.first))});
  }
  return summary;
}

std::vector<ExportRow> HistoryStore::export_rows(const std::optional<std::string>& profile_id) const {
  std::vector<ExportRow> rows;
  std::lock_guard<std::mutex> guard(impl_->mutex);
  // What unchanged answers left in memory goes first: reads see every answer.
  impl_->save("HistoryStore::export_rows");
  Db& db = impl_->db;
  if (!db.is_open()) return rows;
  db.clear_failure();
  {
    Query q = db.query(profile_id ? kExportProfileRows : kExportRows);
    if (profile_id) q.bind(1, *profile_id);
    while (q.step()) rows.push_back({q.text(0), q.text(1), q.int64(2), q.real(3), q.optional_int64(4)});
  }
  if (impl_->read_failed("HistoryStore::export_rows")) return {};
  return rows;
}

std::vector<std::pair<std::string, RecordedUsage>> read_last_answers(const fs::path& file) {
  std::vector<std::pair<std::string, RecordedUsage>> answers;
  Db db;
  if (!open_to_read(db, file)) return answers;
  // A file of an older version may lack the table: nothing recorded.
  const auto table =
      db.single_text("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'last_answers'");
  if (!table || *table == "0") return answers;
  Query q = db.query(kLastAnswers);
  while (q.step()) {
    auto usage = read_usage_json(q.text(2));
    if (!usage) continue;
    answers.push_back({q.text(0), RecordedUsage{std::move(usage).value(), q.int64(1)}});
  }
  if (db.failed()) return {};
  return answers;
}

std::vector<std::pair<std::string, RecordedUsage>> HistoryStore::last_answers() const {
  std::vector<std::pair<std::string, RecordedUsage>> answers;
  std::lock_guard<std::mutex> guard(impl_->mutex);
  // What unchanged answers left in memory goes first: reads see every answer.
  impl_->save("HistoryStore::last_answers");
  Db& db = impl_->db;
  if (!db.is_open()) return answers;
  db.clear_failure();
  {
    Query q = db.query(kLastAnswers);
    while (q.step()) {
      std::string profile_id = q.text(0);
      auto usage = read_usage_json(q.text(2));
      if (!usage) {
        METERLO_LOG_WARN("HistoryStore::last_answers",
                         "A recorded usage answer is unreadable(profileId: {}, error: {})", profile_id,
                         usage.error().to_string());
        continue;
      }
      answers.push_back({std::move(profile_id), RecordedUsage{std::move(usage).value(), q.int64(1)}});
    }
  }
  if (impl_->read_failed("HistoryStore::last_answers")) return {};
  return answers;
}

void HistoryStore::prune(std::int64_t now_ms) {
  if (!impl_->recording.load()) return;
  const std::int64_t cutoff = now_ms - kRetentionDays * kDayMs;
  std::lock_guard<std::mutex> guard(impl_->mutex);
  Db& db = impl_->db;
  impl_->write("HistoryStore::prune", "pruning", Impl::Writer::store, [&] {
    impl_->take_outside_changes();
    impl_->save_kept();
    for (const char* sql : {kPrunePoints, kPrunePeriods, kPruneLastAnswers}) {
      Query q = db.query(sql);
      q.bind(1, cutoff);
      q.run();
    }
    Query holds = db.query(kPruneRequestHolds);
    holds.bind(1, now_ms - kDayMs);
    holds.run();
    impl_->open_profiles.clear();  // read again from what is left
  });
}

void HistoryStore::remove_profile(const std::string& profile_id) {
  std::lock_guard<std::mutex> guard(impl_->mutex);
  Db& db = impl_->db;
  if (!impl_->writable() && impl_->opened != Opened::newer) impl_->reopen();
  if (!impl_->writable()) {
    METERLO_LOG_ERROR("HistoryStore::remove_profile",
                      "Usage history of a removed profile was not removed(path: {}, reason: {})", impl_->file.string(),
                      change_error_text(impl_->why_not_writable()));
    return;
  }
  impl_->write("HistoryStore::remove_profile", "removing a removed profile's history", Impl::Writer::user, [&] {
    impl_->take_outside_changes();
    for (const char* sql :
         {kRemoveProfilePoints, kRemoveProfilePeriods, kRemoveProfileLastAnswer, kRemoveRequestHold}) {
      Query q = db.query(sql);
      q.bind(1, profile_id);
      q.run();
    }
    impl_->open_profiles.erase(profile_id);
  });
}

meterlo::Result<void, ChangeError> HistoryStore::clear() {
  std::lock_guard<std::mutex> guard(impl_->mutex);
  Db& db = impl_->db;
  if (!impl_->writable() && impl_->opened != Opened::newer) impl_->reopen();
  if (!impl_->writable()) return meterlo::fail(impl_->why_not_writable());
  const bool cleared = impl_->write("HistoryStore::clear", "clearing", Impl::Writer::user, [&] {
    db.exec("DELETE FROM points; DELETE FROM periods; DELETE FROM last_answers; DELETE FROM request_holds;");
    impl_->open_profiles.clear();
  });
  if (!cleared) return meterlo::fail(change_error_of(impl_->write_failure));
  // The deleted rows' bytes stay in free pages until the file is rebuilt.
  if (!db.exec("VACUUM")) {
    METERLO_LOG_WARN("HistoryStore::clear", "Usage history was emptied but not compacted(path: {}, error: {})",
                     impl_->file.string(), db.failure().to_string());
    db.clear_failure();
  }
  return {};
}

void HistoryStore::forget_last_answer(const std::string& profile_id) {
  std::lock_guard<std::mutex> guard(impl_->mutex);
  Db& db = impl_->db;
  if (!impl_->writable()) return;
  impl_->write("HistoryStore::forget_last_answer", "forgetting a last answer", Impl::Writer::user, [&] {
    impl_->take_outside_changes();
    Query q = db.query(kRemoveProfileLastAnswer);
    q.bind(1, profile_id);
    q.run();
    // Else the answer kept in memory would be written back at the end.
    if (auto it = impl_->open_profiles.find(profile_id); it != impl_->open_profiles.end()) it->second.answer.reset();
  });
}

bool HistoryStore::request_hold(const std::string& profile_id, std::optional<RequestHold>& out) const {
  out.reset();
  std::lock_guard<std::mutex> guard(impl_->mutex);
  Db& db = impl_->db;
  if (!db.is_open()) return false;
  db.clear_failure();
  {
    Query q = db.query(kRequestHold);
    q.bind(1, profile_id);
    if (q.step()) out = RequestHold{q.text(0), q.int64(1), q.int64(2), q.int64(3), q.int64(4)};
  }
  if (impl_->read_failed("HistoryStore::request_hold")) {
    out.reset();
    return false;
  }
  return true;
}

bool HistoryStore::keep_request_hold(const std::string& profile_id, const RequestHold& hold) {
  std::lock_guard<std::mutex> guard(impl_->mutex);
  Db& db = impl_->db;
  return impl_->write("HistoryStore::keep_request_hold", "keeping a request hold", Impl::Writer::store, [&] {
    Query q = db.query(kStoreRequestHold);
    q.bind(1, profile_id).bind(2, hold.cause).bind(3, hold.failures).bind(4, hold.next_try_ms);
    q.bind(5, hold.not_before_ms).bind(6, hold.wait_ms);
    q.run();
  });
}

bool HistoryStore::drop_request_hold(const std::string& profile_id) {
  std::lock_guard<std::mutex> guard(impl_->mutex);
  Db& db = impl_->db;
  return impl_->write("HistoryStore::drop_request_hold", "dropping a request hold", Impl::Writer::store, [&] {
    Query q = db.query(kRemoveRequestHold);
    q.bind(1, profile_id);
    q.run();
  });
}

}  // namespace meterlo::history
