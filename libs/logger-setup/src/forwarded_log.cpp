/*
 * Bounds the lines another process forwards into this one's log. write first filters by the
 * destination's level. It then counts lines in a one-second window that opens at the first line
 * after the previous window ended. Lines past the limit are only counted. Admitted lines get the
 * source name as a prefix, and target and message are cut to their escaped byte limits. The
 * dropped count is written as one Warn line when a new window opens and again at destruction.
 */
#include "logger_setup/forwarded_log.h"

#include <fmt/format.h>

#include <utility>

#include "line_format.h"

namespace meterlo::logger {
namespace {

// `text` whole when it fits `max_bytes` once escaped; else as much of it as
// fits with the note of its length after it.
std::string cut_to(std::string_view text, std::size_t max_bytes) {
  // Measured in escaped bytes, so text that fits raw but grows when escaped is still cut.
  if (escaped_prefix_size(text, max_bytes) == text.size()) return std::string(text);
  const std::string note = fmt::format("\u2026 [cut from {} bytes]", text.size());
  // The note takes its own bytes from the budget. For "…" (3 bytes) plus " [cut from 300 bytes]"
  // (21), a 256-byte limit leaves 232. When the note alone exceeds the limit, the room is 0 and
  // only the note remains.
  const std::size_t room = max_bytes > note.size() ? max_bytes - note.size() : 0;
  // The cut ends on a unit boundary, never inside a UTF-8 character or an escape.
  std::string cut(text.substr(0, escaped_prefix_size(text, room)));
  cut += note;
  return cut;
}

}  // namespace

ForwardedLog::ForwardedLog(std::string source) : ForwardedLog(std::move(source), Limits{}, Destination{}) {}

ForwardedLog::ForwardedLog(std::string source, Limits limits, Destination destination)
    : source_(std::move(source)), limits_(limits), destination_(std::move(destination)) {
  // Empty functions fall back to this process's own enabled() and write().
  if (!destination_.admits) destination_.admits = [](Level level) { return enabled(level); };
  if (!destination_.write) {
    destination_.write = [](Level level, std::string_view target, std::string_view message) {
      logger::write(level, target, message);
    };
  }
}

ForwardedLog::~ForwardedLog() {
  write_dropped_count();
}

void ForwardedLog::write(Level level, std::string_view target, std::string_view message, Clock::time_point now) {
  // Filtering before the rate check keeps unadmitted lines out of both the count and the dropped
  // total.
  if (level == Level::Off || !destination_.admits(level)) return;
  // The window restarts at the arriving line's time, not on a fixed grid. Lines at 0.0 s and 0.9 s
  // share a window; a line at 1.0 s opens the next.
  if (!counting_ || now - second_start_ >= std::chrono::seconds(1)) {
    write_dropped_count();
    counting_ = true;
    second_start_ = now;
    written_this_second_ = 0;
  }
  // With the default 200, the 201st line inside one window is the first one dropped.
  if (written_this_second_ >= limits_.lines_per_second) {
    ++dropped_;
    return;
  }
  ++written_this_second_;
  // The source prefix is added after cutting, so the target's limit covers only the other
  // process's text.
  const std::string name = source_ + ":" + cut_to(target, limits_.max_target_bytes);
  destination_.write(level, name, cut_to(message, limits_.max_message_bytes));
}

void ForwardedLog::write_dropped_count() {
  if (dropped_ == 0) return;
  // Reset before writing, so the count is reported at most once. When Warn is not admitted, the
  // count is discarded as well.
  const std::uint64_t dropped = std::exchange(dropped_, 0);
  if (!destination_.admits(Level::Warn)) return;
  destination_.write(Level::Warn, "ForwardedLog::write",
                     fmt::format("Dropped lines of the {} process's log over its limit(count: {}, linesPerSecond: {})",
                                 source_, dropped, limits_.lines_per_second));
}

}  // namespace meterlo::logger
