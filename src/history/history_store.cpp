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
};
constexpr int kSchemaVersion = kMigrations[std::size(kMigrations) - 1].version;

constexpr const char* kFindPeriodByReset =
    "SELECT id, resets_at_ms, first_ms, last_ms, peak, ran_out FROM periods"
    " WHERE profile_id = ?1 AND window_id = ?2 AND resets_at_ms BETWEEN ?3 AND ?4"
    " ORDER BY first_ms DESC, id DESC LIMIT 1";
constexpr const char* kLatestPeriod =
    "SELECT id, resets_at_ms, first_ms, last_ms, peak, ran_out FROM periods"
    " WHERE profile_id = ?1 AND window_id = ?2 ORDER BY first_ms DESC, id DESC LIMIT 1";
constexpr const char* kInsertPeriod =
    "INSERT INTO periods(profile_id, window_id, resets_at_ms, first_ms, last_ms, peak, ran_out)"
    " VALUES(?1, ?2, ?3, ?4, ?4, ?5, ?6)";
constexpr const char* kUpdatePeriod =
    "UPDATE periods SET resets_at_ms = ?2, first_ms = ?3, last_ms = ?4, peak = ?5, ran_out = ?6 WHERE id = ?1";
constexpr const char* kLastPoint =
    "SELECT time_ms, percent FROM points WHERE period_id = ?1 ORDER BY time_ms DESC LIMIT 1";
constexpr const char* kInsertPoint =
    "INSERT INTO points(period_id, time_ms, percent, seen_until_ms) VALUES(?1, ?2, ?3, ?2)"
    " ON CONFLICT(period_id, time_ms) DO UPDATE SET percent = excluded.percent";
constexpr const char* kMoveSeenUntil =
    "UPDATE points SET seen_until_ms = max(seen_until_ms, ?3) WHERE period_id = ?1 AND time_ms = ?2";
constexpr const char* kStoreLastAnswer =
    "INSERT INTO last_answers(profile_id, received_at_ms, usage_json) VALUES(?1, ?2, ?3)"
    " ON CONFLICT(profile_id) DO UPDATE SET received_at_ms = excluded.received_at_ms,"
    " usage_json = excluded.usage_json WHERE excluded.received_at_ms >= last_answers.received_at_ms";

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
constexpr const char* kLastAnswers =
    "SELECT profile_id, received_at_ms, usage_json FROM last_answers ORDER BY profile_id";

constexpr const char* kPrunePoints = "DELETE FROM points WHERE seen_until_ms < ?1";
constexpr const char* kPrunePeriods = "DELETE FROM periods WHERE last_ms < ?1";
constexpr const char* kPruneLastAnswers = "DELETE FROM last_answers WHERE received_at_ms < ?1";
constexpr const char* kRemoveProfilePoints =
    "DELETE FROM points WHERE period_id IN (SELECT id FROM periods WHERE profile_id = ?1)";
constexpr const char* kRemoveProfilePeriods = "DELETE FROM periods WHERE profile_id = ?1";
constexpr const char* kRemoveProfileLastAnswer = "DELETE FROM last_answers WHERE profile_id = ?1";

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

struct LastPoint {
  std::int64_t time_ms = 0;
  double percent = 0.0;
};

std::optional<LastPoint> last_point(Db& db, std::int64_t period_id) {
  Query q = db.query(kLastPoint);
  q.bind(1, period_id);
  if (!q.step()) return std::nullopt;
  return LastPoint{q.int64(0), q.real(1)};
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

// The period an answer of one window belongs to (created when new), by the
// rules in the header.
Period period_for(Db& db, const std::string& profile_id, const std::string& window, double percent,
                  std::optional<std::int64_t> resets_at, std::int64_t at_ms) {
  std::optional<Period> period;
  if (resets_at) {
    period =
        find_period(db, kFindPeriodByReset, profile_id, window, *resets_at - kSamePeriodMs, *resets_at + kSamePeriodMs);
    if (!period) {
      // The reset time the window lacked so far (Anthropic gives none while
      // a window is unused): the open period takes it.
      auto latest = find_period(db, kLatestPeriod, profile_id, window);
      if (latest && !latest->resets_at_ms) period = latest;
    }
    if (period && (!period->resets_at_ms || std::llabs(*period->resets_at_ms - *resets_at) > kResetMoveMs)) {
      period->resets_at_ms = resets_at;
    }
  } else {
    auto latest = find_period(db, kLatestPeriod, profile_id, window);
    if (latest) {
      if (latest->resets_at_ms) {
        if (at_ms < *latest->resets_at_ms) period = latest;  // else: its reset time has passed
      } else {
        const auto last = last_point(db, latest->id);
        if (!last || !fell_sharply(last->percent, percent)) period = latest;
      }
    }
  }
  if (period) return *period;

  Query insert = db.query(kInsertPeriod);
  insert.bind(1, profile_id).bind(2, window).bind(3, resets_at).bind(4, at_ms).bind(5, percent);
  insert.bind(6, static_cast<std::int64_t>(percent >= 100.0));
  insert.run();
  return Period{sqlite3_last_insert_rowid(db.raw()), resets_at, at_ms, at_ms, percent, percent >= 100.0};
}

void record_window(Db& db, const std::string& profile_id, const std::string& window, double percent,
                   const std::optional<std::string>& resets_at_text, std::int64_t at_ms) {
  if (db.failed() || !std::isfinite(percent)) return;
  const auto resets_at = reset_ms(resets_at_text);
  Period period = period_for(db, profile_id, window, percent, resets_at, at_ms);
  if (db.failed()) return;

  const auto last = last_point(db, period.id);
  if (last && last->percent == percent) {
    Query q = db.query(kMoveSeenUntil);
    q.bind(1, period.id).bind(2, last->time_ms).bind(3, at_ms);
    q.run();
  } else {
    Query q = db.query(kInsertPoint);
    q.bind(1, period.id).bind(2, at_ms).bind(3, percent);
    q.run();
  }

  period.first_ms = std::min(period.first_ms, at_ms);
  period.last_ms = std::max(period.last_ms, at_ms);
  period.peak = std::max(period.peak, percent);
  period.ran_out = period.ran_out || percent >= 100.0;
  Query update = db.query(kUpdatePeriod);
  update.bind(1, period.id).bind(2, period.resets_at_ms).bind(3, period.first_ms).bind(4, period.last_ms);
  update.bind(5, period.peak).bind(6, static_cast<std::int64_t>(period.ran_out));
  update.run();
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

enum class Opened { ok, read_only, newer, damaged, failed };

Opened classify(const Db& db) {
  return db.failure().damaged() ? Opened::damaged : Opened::failed;
}

// Applies the migrations the file lacks, each in its own transaction (a
// second process that opens the file at once waits, then finds it done).
Opened migrate(Db& db, int& found_version) {
  for (const Migration& migration : kMigrations) {
    if (!db.exec("BEGIN IMMEDIATE")) return classify(db);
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
    if (db.failed() || !db.exec("COMMIT")) {
      const sqlite::Failure failure = db.failure();
      if (sqlite3_get_autocommit(db.raw()) == 0) sqlite3_exec(db.raw(), "ROLLBACK", nullptr, nullptr, nullptr);
      return failure.damaged() ? Opened::damaged : Opened::failed;
    }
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
  db.single_text("PRAGMA journal_mode=WAL");
  if (db.failed()) return classify(db);
  const auto check = db.single_text("PRAGMA quick_check");
  if (db.failed()) return classify(db);
  if (check != "ok") {
    db.note(SQLITE_CORRUPT);
    return Opened::damaged;
  }
  sqlite3_db_config(db.raw(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
  if (db.read_only()) return Opened::read_only;
  db.exec("PRAGMA synchronous=NORMAL");
  if (db.failed()) return classify(db);
  return migrate(db, found_version);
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

struct HistoryStore::Impl {
  fs::path file;
  mutable std::mutex mutex;
  mutable Db db;
  std::atomic<bool> recording{false};
  // The file is ours to change (opened read-write, a schema we know);
  // recording may still have stopped after a failed write.
  bool writable = false;
  // A run of writes skipped for a lock held too long is logged once.
  bool busy_logged = false;

  // Ends a failed write: rolls back, and stops recording unless another
  // process only held the lock too long.
  void write_failed(const char* target, const char* what) {
    const sqlite::Failure failure = db.failure();
    db.clear_failure();
    if (db.raw() != nullptr && sqlite3_get_autocommit(db.raw()) == 0) {
      sqlite3_exec(db.raw(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
    if (failure.busy()) {
      if (!busy_logged) {
        METERLO_LOG_WARN(target, "Usage history was busy; {} skipped(path: {}, error: {})", what, file.string(),
                         failure.to_string());
      }
      busy_logged = true;
      return;
    }
    if (recording.exchange(false)) {
      METERLO_LOG_ERROR(target, "Usage history stopped recording after a failed write(path: {}, error: {})",
                        file.string(), failure.to_string());
    } else {
      METERLO_LOG_ERROR(target, "Usage history could not be changed({}; path: {}, error: {})", what, file.string(),
                        failure.to_string());
    }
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
  bool write(const char* target, const char* what, F&& steps) {
    if (!db.is_open()) return false;
    db.clear_failure();
    if (db.exec("BEGIN IMMEDIATE")) {
      steps();
      if (!db.failed()) db.exec("COMMIT");
    }
    if (!db.failed()) {
      busy_logged = false;
      return true;
    }
    write_failed(target, what);
    return false;
  }
};

HistoryStore::HistoryStore(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HistoryStore::~HistoryStore() = default;

std::shared_ptr<HistoryStore> HistoryStore::open(const fs::path& file) {
  auto impl = std::make_unique<Impl>();
  impl->file = file;
  Db& db = impl->db;
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  int version = 0;
  Opened opened = Opened::failed;
  if (ec) {
    METERLO_LOG_ERROR("HistoryStore::open",
                      "Usage history could not be opened; nothing is recorded(path: {}, error: {})", file.string(),
                      ec.message());
    return std::shared_ptr<HistoryStore>(new HistoryStore(std::move(impl)));
  }
  opened = open_database(db, file, version);
  if (opened == Opened::damaged) {
    const std::string cause = db.failure().to_string();
    db.close();
    std::string move_error;
    const auto moved = move_aside(file, move_error);
    if (!moved) {
      METERLO_LOG_ERROR("HistoryStore::open",
                        "Usage history is damaged and could not be moved aside; nothing is recorded(path: {}, "
                        "error: {}, moveError: {})",
                        file.string(), cause, move_error);
      return std::shared_ptr<HistoryStore>(new HistoryStore(std::move(impl)));
    }
    METERLO_LOG_WARN("HistoryStore::open",
                     "Usage history was damaged; moved aside, a new one starts(path: {}, "
                     "movedTo: {}, error: {})",
                     file.string(), moved->string(), cause);
    opened = open_database(db, file, version);
  }
  switch (opened) {
    case Opened::ok:
      impl->recording = true;
      impl->writable = true;
      break;
    case Opened::read_only:
      METERLO_LOG_WARN("HistoryStore::open", "Usage history is read-only; nothing is recorded(path: {})",
                       file.string());
      break;
    case Opened::newer:
      METERLO_LOG_WARN("HistoryStore::open",
                       "Usage history comes from a newer version; nothing is recorded(path: {}, version: {})",
                       file.string(), version);
      break;
    case Opened::damaged:
    case Opened::failed:
      METERLO_LOG_ERROR("HistoryStore::open",
                        "Usage history could not be opened; nothing is recorded(path: {}, error: {})", file.string(),
                        db.failed() ? db.failure().to_string() : std::string("unknown"));
      db.close();
      break;
  }
  db.clear_failure();
  return std::shared_ptr<HistoryStore>(new HistoryStore(std::move(impl)));
}

bool HistoryStore::recording() const {
  return impl_->recording.load();
}

void HistoryStore::record(const std::string& profile_id, const tessun::UsageData& usage, std::int64_t at_ms) {
  if (!impl_->recording.load()) return;
  const std::string json = tessun::serialize_usage_data(usage);
  std::lock_guard<std::mutex> guard(impl_->mutex);
  if (!impl_->recording.load()) return;
  Db& db = impl_->db;
  impl_->write("HistoryStore::record", "an answer", [&] {
    if (usage.five_hour) {
      record_window(db, profile_id, "five_hour", usage.five_hour->utilization, usage.five_hour->resets_at, at_ms);
    }
    if (usage.seven_day) {
      record_window(db, profile_id, "seven_day", usage.seven_day->utilization, usage.seven_day->resets_at, at_ms);
    }
    for (const auto& extra : usage.extra_windows) {
      if (extra.id.empty()) continue;  // no name to keep it by
      record_window(db, profile_id, extra.id, extra.utilization, extra.resets_at, at_ms);
    }
    if (db.failed()) return;
    Query q = db.query(kStoreLastAnswer);
    q.bind(1, profile_id).bind(2, at_ms).bind(3, json);
    q.run();
  });
}

UsageHistory HistoryStore::usage_history(const std::string& profile_id, const std::string& window, std::int64_t from_ms,
                                         std::int64_t to_ms) const {
  UsageHistory history;
  if (from_ms > to_ms) return history;
  std::lock_guard<std::mutex> guard(impl_->mutex);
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

std::vector<ExportRow> HistoryStore::export_rows() const {
  std::vector<ExportRow> rows;
  std::lock_guard<std::mutex> guard(impl_->mutex);
  Db& db = impl_->db;
  if (!db.is_open()) return rows;
  db.clear_failure();
  {
    Query q = db.query(kExportRows);
    while (q.step()) rows.push_back({q.text(0), q.text(1), q.int64(2), q.real(3), q.optional_int64(4)});
  }
  if (impl_->read_failed("HistoryStore::export_rows")) return {};
  return rows;
}

std::vector<std::pair<std::string, RecordedUsage>> HistoryStore::last_answers() const {
  std::vector<std::pair<std::string, RecordedUsage>> answers;
  std::lock_guard<std::mutex> guard(impl_->mutex);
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
  impl_->write("HistoryStore::prune", "pruning", [&] {
    for (const char* sql : {kPrunePoints, kPrunePeriods, kPruneLastAnswers}) {
      Query q = db.query(sql);
      q.bind(1, cutoff);
      q.run();
    }
  });
}

void HistoryStore::remove_profile(const std::string& profile_id) {
  std::lock_guard<std::mutex> guard(impl_->mutex);
  Db& db = impl_->db;
  if (!impl_->writable) return;
  impl_->write("HistoryStore::remove_profile", "removing a profile", [&] {
    for (const char* sql : {kRemoveProfilePoints, kRemoveProfilePeriods, kRemoveProfileLastAnswer}) {
      Query q = db.query(sql);
      q.bind(1, profile_id);
      q.run();
    }
  });
}

void HistoryStore::clear() {
  std::lock_guard<std::mutex> guard(impl_->mutex);
  Db& db = impl_->db;
  if (!impl_->writable) return;
  const bool cleared = impl_->write("HistoryStore::clear", "clearing", [&] {
    db.exec("DELETE FROM points; DELETE FROM periods; DELETE FROM last_answers;");
  });
  // The deleted rows' bytes stay in free pages until the file is rebuilt.
  if (cleared && !db.exec("VACUUM")) {
    METERLO_LOG_WARN("HistoryStore::clear", "Usage history was emptied but not compacted(path: {}, error: {})",
                     impl_->file.string(), db.failure().to_string());
    db.clear_failure();
  }
}

void HistoryStore::forget_last_answer(const std::string& profile_id) {
  std::lock_guard<std::mutex> guard(impl_->mutex);
  Db& db = impl_->db;
  if (!impl_->writable) return;
  impl_->write("HistoryStore::forget_last_answer", "forgetting a last answer", [&] {
    Query q = db.query(kRemoveProfileLastAnswer);
    q.bind(1, profile_id);
    q.run();
  });
}

}  // namespace meterlo::history
