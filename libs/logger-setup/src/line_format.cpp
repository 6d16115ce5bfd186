/*
 * Builds the text of a log line and escapes the text inside it. unit_at splits text into units: a
 * byte or whole UTF-8 character kept as it is, or one that becomes an escape. escape_into and
 * escaped_prefix_size both use these units, so a prefix measured for a limit escapes to exactly
 * the measured size. format_rfc3339 builds the timestamp. LineFormatter joins time, level, escaped
 * target and escaped message into one line.
 */
#include "line_format.h"

#include <fmt/format.h>
#include <time.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace meterlo::logger {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Covers the C0 controls and DEL; the C1 controls are matched as UTF-8 pairs in unit_at.
bool is_control(unsigned char c) {
  return c < 0x20 || c == 0x7F;
}

// One piece of text as the escape sees it: a character written as it is, or
// one written as an escape.
struct Unit {
  std::size_t size;          // bytes of the input
  std::size_t escaped_size;  // bytes once written
};

// Besides the ASCII controls, what text viewers and editors take for a line
// break in UTF-8: U+0085 (NEL, among the C1 controls U+0080 to U+009F, all
// escaped), U+2028 and U+2029. Other bytes pass as they are, a valid
// character whole, so a cut between units never splits one.
Unit unit_at(std::string_view text, std::size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  // "\r" and "\n" become two bytes; any other control becomes "\x" plus two hex digits, four
  // bytes.
  if (is_control(c)) return {1, c == '\r' || c == '\n' ? 2u : 4u};
  // Reads past the end as 0, which is not a continuation byte, so a truncated character at the end
  // of the text is split into single bytes.
  const auto next = [&](std::size_t k) { return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0; };
  const auto continuation = [&](std::size_t k) { return (next(k) & 0xC0) == 0x80; };
  if (c == 0xC2 && next(1) >= 0x80 && next(1) <= 0x9F) return {2, 6};
  // E2 80 A8 and E2 80 A9 are U+2028 and U+2029.
  if (c == 0xE2 && next(1) == 0x80 && (next(2) == 0xA8 || next(2) == 0xA9)) return {3, 6};
  std::size_t size = 1;
  // The lead byte gives the character's length; any other byte, including a stray continuation
  // byte, is a unit of one.
  if (c >= 0xC2 && c <= 0xDF) {
    size = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    size = 3;
  } else if (c >= 0xF0 && c <= 0xF4) {
    size = 4;
  }
  for (std::size_t k = 1; k < size; ++k) {
    // An invalid byte passes unescaped as a one-byte unit, so the remaining bytes are examined as
    // units of their own.
    if (!continuation(k)) return {1, 1};  // not a whole character: the byte alone
  }
  return {size, size};
}

// Out is std::string or spdlog's memory buffer; both have append(first, last).
template <class Out>
void append_text(std::string_view text, Out& out) {
  out.append(text.data(), text.data() + text.size());
}

template <class Out>
void escape_into(std::string_view text, Out& out) {
  // Runs of unescaped units are appended in one call when an escape or the end is reached, not
  // byte by byte.
  std::size_t run_start = 0;
  for (std::size_t i = 0; i < text.size();) {
    const Unit unit = unit_at(text, i);
    if (unit.size == unit.escaped_size) {
      i += unit.size;
      continue;
    }
    append_text(text.substr(run_start, i - run_start), out);
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\r') {
      append_text("\\r", out);
    } else if (c == '\n') {
      append_text("\\n", out);
    } else if (unit.size == 1) {
      // 0x1B becomes "\x1b".
      const char escape[] = {'\\', 'x', kHexDigits[c >> 4], kHexDigits[c & 0xF]};
      append_text(std::string_view(escape, sizeof escape), out);
    } else {
      // Decoded from the two or three bytes matched above.
      const unsigned code = unit.size == 2 ? static_cast<unsigned char>(text[i + 1])
                                           : 0x2000u | (static_cast<unsigned char>(text[i + 2]) - 0x80u);
      const char escape[] = {'\\',
                             'u',
                             kHexDigits[(code >> 12) & 0xF],
                             kHexDigits[(code >> 8) & 0xF],
                             kHexDigits[(code >> 4) & 0xF],
                             kHexDigits[code & 0xF]};
      append_text(std::string_view(escape, sizeof escape), out);
    }
    i += unit.size;
    run_start = i;
  }
  // Flushes the run after the last escape, or the whole text when nothing was escaped.
  append_text(text.substr(run_start), out);
}

std::string_view level_text(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace:
      return "TRACE";
    case spdlog::level::debug:
      return "DEBUG";
    case spdlog::level::info:
      return "INFO";
    case spdlog::level::warn:
      return "WARN";
    case spdlog::level::err:
    // critical is printed as ERROR, so a line from that level reads like any other error line.
    case spdlog::level::critical:  // never produced by our log calls
      return "ERROR";
    case spdlog::level::off:
    case spdlog::level::n_levels:
      break;
  }
  // off, n_levels and any other value print as "OFF".
  return "OFF";
}

}  // namespace

std::string format_rfc3339(std::chrono::system_clock::time_point time, std::chrono::seconds utc_offset) {
  using namespace std::chrono;
  // The offset is added to the UTC time, so the fields below are the local wall-clock reading.
  const auto local = time_point_cast<nanoseconds>(time) + utc_offset;
  // floor, not truncation, so times before 1970 still get the right day.
  const auto day = floor<days>(local);
  const year_month_day date{day};
  const hh_mm_ss<nanoseconds> clock{local - day};

  std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                                 static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                                 clock.hours().count(), clock.minutes().count(), clock.seconds().count());

  // 500 ms gives ".500"; 1,500,000 ns is not whole milliseconds but is whole microseconds, so it
  // gives ".001500".
  const std::int64_t nanos = clock.subseconds().count();
  if (nanos != 0) {
    if (nanos % 1'000'000 == 0) {
      text += fmt::format(".{:03}", nanos / 1'000'000);
    } else if (nanos % 1'000 == 0) {
      text += fmt::format(".{:06}", nanos / 1'000);
    } else {
      text += fmt::format(".{:09}", nanos);
    }
  }

  // An offset of −19800 s is −330 minutes and prints as "-05:30"; a zero offset prints "+00:00".
  const auto offset_minutes = duration_cast<minutes>(utc_offset).count();
  const auto magnitude = std::abs(offset_minutes);
  text += fmt::format("{}{:02}:{:02}", utc_offset < seconds::zero() ? '-' : '+', magnitude / 60, magnitude % 60);
  return text;
}

std::string format_local_rfc3339(std::chrono::system_clock::time_point time) {
  // localtime_r takes whole seconds; the fraction is kept in `time` and printed by format_rfc3339.
  const std::time_t seconds = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(time));
  struct tm local {};
  std::chrono::seconds offset{0};
  // tm_gmtoff is local time minus UTC, as format_rfc3339 expects. If localtime_r fails, the line
  // is stamped in UTC with "+00:00".
  if (localtime_r(&seconds, &local) != nullptr) offset = std::chrono::seconds{local.tm_gmtoff};
  return format_rfc3339(time, offset);
}

void append_escaped(std::string_view text, std::string& out) {
  escape_into(text, out);
}

std::size_t escaped_prefix_size(std::string_view text, std::size_t max_escaped_size) {
  std::size_t size = 0, escaped = 0;
  while (size < text.size()) {
    const Unit unit = unit_at(text, size);
    // Stops at the first unit that would overflow, so the escaped result never exceeds the limit,
    // even by part of an escape.
    if (escaped + unit.escaped_size > max_escaped_size) break;
    escaped += unit.escaped_size;
    size += unit.size;
  }
  return size;
}

std::string escape_control_characters(std::string_view text) {
  std::string out;
  // Reserves the unescaped size; escapes make the output longer, and the string then grows as
  // needed.
  out.reserve(text.size());
  escape_into(text, out);
  return out;
}

void LineFormatter::format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) {
  append_text(format_local_rfc3339(msg.time), dest);
  dest.push_back(' ');
  append_text(level_text(msg.level), dest);
  dest.push_back(' ');
  // The target is escaped like the message, because it can carry forwarded text too.
  escape_into(std::string_view(msg.logger_name.data(), msg.logger_name.size()), dest);
  append_text(" - ", dest);
  escape_into(std::string_view(msg.payload.data(), msg.payload.size()), dest);
  append_text("\r\n", dest);
}

std::unique_ptr<spdlog::formatter> LineFormatter::clone() const {
  // The formatter holds no state, so a fresh one is an equal copy.
  return std::make_unique<LineFormatter>();
}

}  // namespace meterlo::logger
