// The usage history: every usage answer of every profile, kept in an SQLite
// database ("history.sqlite3" in the data folder) for the history view, the
// ran-out summary and the last known usage after a restart.
//
// What is kept:
// - periods: per profile, window and period the reset time, the first and
//   last answer, the peak percentage and whether it reached 100 %.
//   A window's period is told by its reset time; reset times within
//   glance::kSamePeriod of each other are one period, as for the
//   notifications (OpenAI counts the reset from the request and moves it by
//   a second or so from poll to poll). The period keeps the provider's
//   latest reset time to the minute, so a drifting one stays one period.
//   An answer without a reset time belongs to the window's last period,
//   unless that period's reset time has passed (then a new period starts:
//   Anthropic sends no reset time for an unused window); a period without a
//   reset time takes the first one that comes, and ends when its usage falls
//   by kResetDrop points or more, or to 0 (a window that never tells its
//   reset time has reset then).
// - points: one row per period and answer whose percentage differs from the
//   period's last row; an unchanged answer only moves that row's "seen
//   until". A row's time is its answer's, or the next free millisecond when
//   the period has a row of that time (two answers within one millisecond).
// - the last answer of each profile, whole (as tessun::serialize_usage_data
//   writes it), so that a restart can show it.
// - each profile's request hold while its provider limits requests (see
//   RequestHold), so that every process and a restart honour it; removed
//   with the profile, by clear(), and by prune() a day after it ended.
//
// Windows are named "five_hour", "seven_day" or an extra window's id.
// Times are milliseconds since the Unix epoch.
//
// The order of answers is the order they are recorded in, whatever their
// times say: a clock set back does not keep an answer from "tomorrow" as
// the last one, and a period's last row is the one written last.
//
// Little is written. An answer that changes no row (the same percentage in
// the same period) is kept in memory: its row's "seen until" and its
// period's last answer and reset time go to the file with the window's
// next change, before any read (so reads see every answer) and by flush()
// (at quit); the profile's last answer also every kSaveStepMs (by the
// answers' times). That answer tells how long each of its windows' values
// held, so at open the rows catch up from it: a crash loses at most
// kSaveStepMs of "seen until". A period's indexed columns are written only
// when they change, its reset time only when it lags the provider's by
// more than 10 minutes (an unused window's at OpenAI moves on with the
// clock).
//
// The database runs in WAL mode with a busy timeout, so the program and
// meterlo-invoke may write at once and a process killed mid-write leaves
// it whole; what another process wrote is read again before this one
// writes. A file that is not a database, fails `PRAGMA quick_check` at
// open, or holds another program's tables is moved aside as
// "history.sqlite3.damaged-<UTC time>" (with its -wal and -shm) and a new
// one starts. A file that cannot be opened for writing (a read-only
// folder) is read without being written. A write that fails (a full disk,
// an I/O error) stops recording with one log line, and recording is tried
// again at the first answer kRetryAfterMs later (a store that could not be
// opened for writing is opened again then); when it works again a log
// line says so and what had failed. An answer that waited past the busy
// timeout for another process's write is skipped (logged once per run of
// them), and recording goes on. A file written by a newer version (a
// schema this one does not know) is read but not written.
//
// Threads: every member from any thread (one connection, serialised).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "meterlo/result.h"
#include "tessun/usage.h"

namespace meterlo::history {

inline constexpr const char* kHistoryFileName = "history.sqlite3";
// Rows older than this are removed (once a day, by prune()).
inline constexpr std::int64_t kRetentionDays = 400;
// At most this many points in one get_usage_history answer.
inline constexpr std::size_t kMaxPoints = 500;
// A fall of this many percentage points ends a period without a reset time.
inline constexpr double kResetDrop = 10.0;
// What unchanged answers leave in memory is written at least this often.
inline constexpr std::int64_t kSaveStepMs = 15 * 60 * 1000;
// After a failed write, recording is tried again at the first answer this
// much later.
inline constexpr std::int64_t kRetryAfterMs = 10 * 60 * 1000;

struct HistoryPoint {
  std::int64_t time_ms = 0;
  double percent = 0.0;
  bool operator==(const HistoryPoint&) const = default;
};

struct UsageHistory {
  std::vector<HistoryPoint> points;  // oldest first, thinned to kMaxPoints
  // When the window reset within the range, oldest first: each period's
  // reset time, or the start of the next period when that came first (an
  // early reset) or the period had no reset time.
  std::vector<std::int64_t> resets;
  bool operator==(const UsageHistory&) const = default;
};

struct WindowSummary {
  std::string window;
  std::int64_t periods = 0;  // periods seen in the range
  std::int64_t ran_out = 0;  // of those, the ones that reached 100 %
  double median_peak = 0.0;  // median of their peaks
  bool operator==(const WindowSummary&) const = default;
};

// One row of the CSV export: a point, with its period's reset time.
struct ExportRow {
  std::string profile_id;
  std::string window;
  std::int64_t time_ms = 0;
  double percent = 0.0;
  std::optional<std::int64_t> resets_at_ms;
};

// A profile's last recorded answer.
struct RecordedUsage {
  tessun::UsageData usage;
  std::int64_t received_at_ms = 0;
};

// What holds back a profile's requests while its provider says "slow
// down" (provider::PaceState as stored; `cause` by its name). Kept here so
// that every process (the program, meterlo-invoke) goes by the same.
struct RequestHold {
  std::string cause;
  std::int64_t failures = 0;
  std::int64_t next_try_ms = 0;
  std::int64_t not_before_ms = 0;
  std::int64_t wait_ms = 0;
  bool operator==(const RequestHold&) const = default;
};

// Why the store could not be changed.
enum class ChangeError {
  read_only,      // the file or its folder cannot be written
  newer_version,  // a newer version's schema, left as it is
  busy,           // another process held the lock past the time-out
  disk_full,
  failed,  // any other failure (an I/O error, a damaged file)
};

// The user's sentence for `error` (the settings page matches these texts).
const char* change_error_text(ChangeError error);

// The last recorded answer of every profile in `file`, by profile id, read
// without writing anything or moving a damaged file aside (for a reader
// such as `meterlo status`, with or without the program running); empty
// when there is no file or it cannot be read. Any thread.
std::vector<std::pair<std::string, RecordedUsage>> read_last_answers(const std::filesystem::path& file);

class HistoryStore {
 public:
  // Opens (creating it and its folder) `file`, moving a damaged one aside.
  // Never fails: a store that cannot open records nothing and reads empty,
  // after one log line.
  static std::shared_ptr<HistoryStore> open(const std::filesystem::path& file);
  ~HistoryStore();

  HistoryStore(const HistoryStore&) = delete;
  HistoryStore& operator=(const HistoryStore&) = delete;

  // Whether answers are being recorded (false after a failed open or write).
  bool recording() const;

  // Records one usage answer of `profile_id` received at `at_ms`.
  void record(const std::string& profile_id, const tessun::UsageData& usage, std::int64_t at_ms);

  // Writes what unchanged answers left in memory: before the program ends
  // or executes another (the destructor does too).
  void flush();

  // The window's points from `from_ms` to `to_ms` (both included), and the
  // resets in that range. Each row gives a point at its time and, when
  // later answers showed the same value, one at its "seen until", so that
  // the line steps where the usage changed. Thinned to at most kMaxPoints:
  // every period's highest point in the range, then the highest point of
  // each of equal spans of time.
  UsageHistory usage_history(const std::string& profile_id, const std::string& window, std::int64_t from_ms,
                             std::int64_t to_ms) const;

  // One row per window of the profile with a period whose last answer is
  // within the `days` days before `now_ms` (the running period included),
  // ordered five_hour, seven_day, then extra windows by id; the median of
  // an even count is the mean of the middle two.
  std::vector<WindowSummary> limit_summary(const std::string& profile_id, std::int64_t days, std::int64_t now_ms) const;

  // Every point, ordered by profile, window and time; with `profile_id`,
  // that profile's alone.
  std::vector<ExportRow> export_rows(const std::optional<std::string>& profile_id = std::nullopt) const;

  // The last recorded answer of every profile, by profile id.
  std::vector<std::pair<std::string, RecordedUsage>> last_answers() const;

  // Removes rows older than kRetentionDays before `now_ms`, in one delete
  // per table.
  void prune(std::int64_t now_ms);
  // Removes everything of one profile; a failure is logged with its reason.
  void remove_profile(const std::string& profile_id);
  // Empties the store and compacts the file, so the deleted rows' bytes
  // do not stay behind in it; or why it could not.
  meterlo::Result<void, ChangeError> clear();
  // (remove_profile and clear are tried even after a failed write stopped
  // recording, as the user asked for them; a store not opened for writing
  // is opened again for them first.)

  // The profile's request hold, in `out` (nullopt: none); false when the
  // store could not be read. Reads the file each time: another process may
  // have changed it.
  bool request_hold(const std::string& profile_id, std::optional<RequestHold>& out) const;
  // Replaces or removes the profile's request hold; false when the file
  // was not changed (it cannot be written: the caller's memory holds the
  // hold for this process).
  bool keep_request_hold(const std::string& profile_id, const RequestHold& hold);
  bool drop_request_hold(const std::string& profile_id);

  // Removes the profile's last answer, so that a restart does not show it:
  // the profile signed out, or in to another account. Its rows stay. Tried
  // even after a failed write stopped recording; a failure is logged.
  void forget_last_answer(const std::string& profile_id);

 private:
  struct Impl;
  explicit HistoryStore(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace meterlo::history
