/*
 * Registers the usage-history commands as tasks over the optional history store in AppState: one
 * profile's points and resets over a time range, a per-window limit summary over recent days, a
 * CSV export into a chosen folder, and clearing. Each handler validates its arguments first and
 * asks the store only when it exists, so with no store the reads answer empty lists and clearing
 * answers null. Answers are built as JSON text by hand, with string_text quoting strings and
 * tessun::json_number writing numbers. usage_history_csv turns export rows into the CSV text.
 */
#include "commands/history_commands.h"

#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "logger_setup/log.h"
#include "meterlo/json_text.h"
#include "meterlo/utf8.h"
#include "meterlo/write_atomic.h"
#include "tessun/usage.h"

namespace meterlo::commands {
namespace {

// The longest range the summary looks back over.
constexpr std::uint32_t kMaxSummaryDays = 3660;

meterlo::Result<std::int64_t, std::string> read_time(const Json& value) {
  if (!value.is_number_integer() && !value.is_number_unsigned()) {
    if (value.is_number_float()) {
      const double number = value.get<double>();
      if (std::isfinite(number) && number == std::floor(number) && std::fabs(number) < 9.0e15) {
        return static_cast<std::int64_t>(number);
      }
    }
    return meterlo::fail("invalid type: " + describe_value(value) + ", expected milliseconds since the epoch");
  }
  if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(
                                                                       std::numeric_limits<std::int64_t>::max())) {
    return meterlo::fail(std::string("invalid value: out of range"));
  }
  return value.get<std::int64_t>();
}

// Wall-clock milliseconds since the epoch, the unit read_time accepts; get_limit_summary counts
// its days back from it.
std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// "2026-12-16T20:57:48.123Z"; whole seconds are written without the fraction.
std::string iso_utc(std::int64_t ms) {
  // Seconds round toward minus infinity so millis stays 0 to 999: -1500 gives seconds -2 and
  // millis 500, written 1969-12-31T23:59:58.500Z.
  const std::int64_t seconds = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
  const std::int64_t millis = ms - seconds * 1000;
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm tm{};
  // gmtime_r is the reentrant POSIX form, so tasks on several workers can format times at the same
  // time.
  gmtime_r(&time, &tm);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out(text);
  if (millis != 0) {
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03d", static_cast<int>(millis));
    out += fraction;
  }
  return out + "Z";
}

// A percentage as a spreadsheet reads it: "40", "12.5".
std::string percent_text(double percent) {
  std::string text = tessun::json_number(percent);
  // A trailing .0 is cut only when something comes before it: 40.0 becomes 40, while 12.5 stays.
  if (text.size() > 2 && text.ends_with(".0")) text.resize(text.size() - 2);
  return text;
}

// A CSV field: quoted where it holds a comma, a quote or a line break.
std::string csv_field(const std::string& text) {
  // Fields without those characters pass unchanged; otherwise each quote is doubled inside the
  // surrounding quotes, so a"b becomes "a""b".
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

CommandResult get_usage_history(CommandContext& context, const Args& args) {
  auto profile_id = args.text("providerProfileId");
  if (!profile_id) return meterlo::fail(std::move(profile_id).error());
  auto window = args.text("window");
  if (!window) return meterlo::fail(std::move(window).error());
  auto from = args.custom<std::int64_t>("from", read_time);
  if (!from) return meterlo::fail(std::move(from).error());
  auto to = args.custom<std::int64_t>("to", read_time);
  if (!to) return meterlo::fail(std::move(to).error());
  // Equal ends are allowed; only an end before the start is refused, and that happens before the
  // store is asked.
  if (*to < *from) return meterlo::fail(std::string("The history's range ends before it starts."));

  history::UsageHistory found;
  // With no store, found stays default, and the answer holds empty points and resets arrays.
  if (context.state.history) found = context.state.history->usage_history(*profile_id, *window, *from, *to);
  std::string out = "{\"points\":[";
  for (std::size_t i = 0; i < found.points.size(); ++i) {
    if (i > 0) out += ',';
    out += "{\"time\":" + std::to_string(found.points[i].time_ms) +
           ",\"percent\":" + tessun::json_number(found.points[i].percent) + "}";
  }
  out += "],\"resets\":[";
  for (std::size_t i = 0; i < found.resets.size(); ++i) {
    if (i > 0) out += ',';
    out += std::to_string(found.resets[i]);
  }
  return out + "]}";
}

CommandResult get_limit_summary(CommandContext& context, const Args& args) {
  auto profile_id = args.text("providerProfileId");
  if (!profile_id) return meterlo::fail(std::move(profile_id).error());
  auto days = args.unsigned32("days");
  if (!days) return meterlo::fail(std::move(days).error());
  // days must be 1 to kMaxSummaryDays; 0 or 3661 is refused with the args-style message naming
  // days.
  if (*days == 0 || *days > kMaxSummaryDays) {
    return meterlo::fail(args.invalid("days", "expected 1 to " + std::to_string(kMaxSummaryDays)));
  }

  std::vector<history::WindowSummary> windows;
  // The look-back is measured from the current clock, so the same days argument covers a different
  // span on each call.
  if (context.state.history) windows = context.state.history->limit_summary(*profile_id, *days, now_ms());
  std::string out = "{\"windows\":[";
  for (std::size_t i = 0; i < windows.size(); ++i) {
    if (i > 0) out += ',';
    out += "{\"window\":" + meterlo::json::string_text(windows[i].window) +
           ",\"periods\":" + std::to_string(windows[i].periods) + ",\"ranOut\":" + std::to_string(windows[i].ran_out) +
           ",\"medianPeak\":" + tessun::json_number(windows[i].median_peak) + "}";
  }
  return out + "]}";
}

// Writes the history as CSV into the folder the user chose, under a name
// of its own (an earlier export is never overwritten): one profile's rows
// when `providerProfileId` names it (a card's history view), else every
// profile's. Answers the number of rows and the file written, which the
// page names in its message.
CommandResult export_usage_history(CommandContext& context, const Args& args) {
  auto directory = args.text("directory");
  if (!directory) return meterlo::fail(std::move(directory).error());
  // A blank directory gets its own message before the folder is checked.
  if (trim_unicode_whitespace(*directory).empty()) {
    return meterlo::fail(std::string("Export directory cannot be empty."));
  }
  auto profile_id = args.optional_text("providerProfileId");
  if (!profile_id) return meterlo::fail(std::move(profile_id).error());
  // providerProfileId may be absent or null to mean every profile, but an empty string is refused
  // rather than read as all.
  if (*profile_id && profile_id->value().empty()) {
    return meterlo::fail(args.invalid("providerProfileId", "expected a profile id"));
  }
  const std::filesystem::path folder(*directory);
  std::error_code error;
  // The error_code form of is_directory reports failure as false instead of throwing, so a missing
  // or unreadable folder gets the same generic answer.
  if (!std::filesystem::is_directory(folder, error)) {
    METERLO_LOG_ERROR("export_usage_history", "Export folder missing(path: {})", folder.string());
    return meterlo::fail(std::string("Failed to export usage history."));
  }

  std::vector<history::ExportRow> rows;
  if (context.state.history) rows = context.state.history->export_rows(*profile_id);
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char stamp[32];
  // The stamp is taken in UTC, like the times written in the file.
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
  // Two exports within a second get "-2", "-3" …: a file is never replaced.
  const auto name = [&stamp](int n) {
    // name(1) has no suffix and name(3) ends in -3.csv; write_new_file receives this builder
    // rather than one fixed name.
    return "meterlo-usage-history-" + std::string(stamp) + (n > 1 ? "-" + std::to_string(n) : std::string()) + ".csv";
  };
  const auto written = meterlo::write_new_file(folder, name, usage_history_csv(rows));
  if (!written) {
    METERLO_LOG_ERROR("export_usage_history", "Failed to export usage history(path: {}, error: {})",
                      (folder / name(1)).string(), written.error());
    return meterlo::fail(std::string("Failed to export usage history."));
  }
  METERLO_LOG_INFO("export_usage_history", "Usage history exported(rows: {}, oneProfile: {})", rows.size(),
                   profile_id->has_value());
  // The answered path is the one write_new_file returned, so it carries any suffix that was used.
  return "{\"rows\":" + std::to_string(rows.size()) + ",\"path\":" + meterlo::json::string_text(written->string()) +
         "}";
}

// Empties the history, or answers why it could not (the page shows it).
CommandResult delete_usage_history(CommandContext& context, const Args&) {
  if (context.state.history) {
    if (auto cleared = context.state.history->clear(); !cleared) {
      // history::change_error_text turns the clear's error into the page's text; with no store the
      // command still logs and answers null.
      const char* reason = history::change_error_text(cleared.error());
      METERLO_LOG_ERROR("delete_usage_history", "Failed to delete the usage history(reason: {})", reason);
      return meterlo::fail(std::string(reason));
    }
  }
  METERLO_LOG_INFO("delete_usage_history", "Usage history deleted");
  return null_answer();
}

}  // namespace

// Rows end in CRLF, times are written in UTC by iso_utc, and resets_at stays empty for a row
// without a reset time.
std::string usage_history_csv(const std::vector<history::ExportRow>& rows) {
  std::string out = "profile,window,time,percent,resets_at\r\n";
  for (const auto& row : rows) {
    out += csv_field(row.profile_id) + ',' + csv_field(row.window) + ',' + iso_utc(row.time_ms) + ',' +
           percent_text(row.percent) + ',' + (row.resets_at_ms ? iso_utc(*row.resets_at_ms) : std::string()) +
           "\r\n";
  }
  return out;
}

// All four run as tasks, so none of them reads the history store on the calling thread.
void register_history_commands(Dispatcher& d) {
  d.add("get_usage_history", RunMode::task, get_usage_history);
  d.add("get_limit_summary", RunMode::task, get_limit_summary);
  d.add("export_usage_history", RunMode::task, export_usage_history);
  d.add("delete_usage_history", RunMode::task, delete_usage_history);
}

}  // namespace meterlo::commands
