// The usage history: every usage answer of every profile, kept in an SQLite
// database ("history.sqlite3" in the data folder) for the history view, the
// ran-out summary and the last known usage after a restart.
//
// What is kept:
// - points: one row per profile, window and answer whose percentage changed
//   since that window's last row, or whose reset time belongs to another
//   period; an unchanged answer only moves the last row's "seen until".
// - periods: per profile, window and period (told by its reset time; reset
//   times within kSamePeriod of each other are one period, as for the
//   notifications) the peak percentage and whether it reached 100 %.
// - the last answer of each profile, whole, so that a restart can show it.
//
// Windows are named "five_hour", "seven_day" or an extra window's id.
// Times are milliseconds since the Unix epoch.
//
// The database runs in WAL mode with a busy timeout, so the program and
// meterlo-invoke may write at once and a process killed mid-write leaves
// it whole. A file that is not a database, or fails `PRAGMA quick_check`
// at open, is moved aside as "history.sqlite3.damaged-<time>" (with its
// -wal and -shm) and a new one starts. A write that fails (a read-only
// folder, a full disk) stops recording for the life of the store with one
// log line; reads go on where they can.
//
// Threads: every member from any thread (one connection, serialised).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tessun/usage.h"

namespace meterlo::history {

inline constexpr const char* kHistoryFileName = "history.sqlite3";
// Rows older than this are removed (once a day, by prune()).
inline constexpr std::int64_t kRetentionDays = 400;
// At most this many points in one get_usage_history answer.
inline constexpr std::size_t kMaxPoints = 500;

struct HistoryPoint {
  std::int64_t time_ms = 0;
  double percent = 0.0;
  bool operator==(const HistoryPoint&) const = default;
};

struct UsageHistory {
  std::vector<HistoryPoint> points;  // oldest first, thinned to kMaxPoints
  std::vector<std::int64_t> resets;  // the reset times of the periods in range, oldest first
  bool operator==(const UsageHistory&) const = default;
};

struct WindowSummary {
  std::string window;
  std::int64_t periods = 0;      // periods seen in the range
  std::int64_t ran_out = 0;      // of those, the ones that reached 100 %
  double median_peak = 0.0;      // median of their peaks
  bool operator==(const WindowSummary&) const = default;
};

// One row of the CSV export.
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

  // The window's points from `from_ms` to `to_ms` (both included), thinned
  // to at most kMaxPoints with every period's peak kept, and the resets in
  // that range.
  UsageHistory usage_history(const std::string& profile_id, const std::string& window, std::int64_t from_ms,
                             std::int64_t to_ms) const;

  // One row per window of the profile with a period whose last answer is
  // within the `days` days before `now_ms`, ordered five_hour, seven_day,
  // then extra windows by id.
  std::vector<WindowSummary> limit_summary(const std::string& profile_id, std::int64_t days,
                                           std::int64_t now_ms) const;

  // Every point, ordered by profile, window and time.
  std::vector<ExportRow> export_rows() const;

  // The last recorded answer of every profile, by profile id.
  std::vector<std::pair<std::string, RecordedUsage>> last_answers() const;

  // Removes rows older than kRetentionDays before `now_ms`, in one delete
  // per table.
  void prune(std::int64_t now_ms);
  // Removes everything of one profile.
  void remove_profile(const std::string& profile_id);
  // Empties the store.
  void clear();

 private:
  struct Impl;
  explicit HistoryStore(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace meterlo::history
