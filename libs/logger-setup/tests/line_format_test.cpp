/*
 * Tests the line formatting helpers. format_rfc3339 and format_local_rfc3339 write timestamps.
 * escape_control_characters and append_escaped make control characters and the characters viewers
 * treat as line breaks visible as escapes. escaped_prefix_size finds how much text fits a byte
 * budget once escaped. LineFormatter puts these together into one line ended by CRLF. The expected
 * values are fixed texts, and cases in local time check only the shape, since the offset depends
 * on the machine.
 */
#include "line_format.h"

#include <gtest/gtest.h>
#include <spdlog/details/log_msg.h>

#include <chrono>
#include <regex>
#include <string>

namespace meterlo::logger {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;
using std::chrono::system_clock;

// Builds a time from whole seconds plus nanoseconds, so a negative second with a positive fraction
// (-2 s + 0.5 s) lies between the two seconds.
system_clock::time_point at(std::int64_t unix_seconds, std::int64_t nanos = 0) {
  return system_clock::time_point(
      std::chrono::duration_cast<system_clock::duration>(seconds{unix_seconds} + nanoseconds{nanos}));
}

struct TimestampCase {
  std::int64_t unix_seconds;
  std::int64_t nanos;
  std::int64_t offset_seconds;
  const char* expected;
};

TEST(FormatRfc3339, WritesDateTimeFractionAndOffset) {
  // The fraction uses the shortest of 3, 6 or 9 digits that keeps it exact: 500 ms gives .500,
  // 123456 µs gives .123456, 1 ns gives .000000001. A zero fraction is left out. Offsets can be
  // negative or not whole hours.
  const TimestampCase cases[] = {
      // 2025-03-01T09:15:30Z
      {1740820530, 123'456'700, 3600, "2025-03-01T10:15:30.123456700+01:00"},
      {1740820530, 0, 0, "2025-03-01T09:15:30+00:00"},
      {1740820530, 500'000'000, 0, "2025-03-01T09:15:30.500+00:00"},
      {1740820530, 1'000'000, 0, "2025-03-01T09:15:30.001+00:00"},
      {1740820530, 123'456'000, 0, "2025-03-01T09:15:30.123456+00:00"},
      {1740820530, 1'000, 0, "2025-03-01T09:15:30.000001+00:00"},
      {1740820530, 1, 0, "2025-03-01T09:15:30.000000001+00:00"},
      {1740820530, 0, -19800, "2025-03-01T03:45:30-05:30"},
      {1740820530, 0, 20700, "2025-03-01T15:00:30+05:45"},
      // 2024-12-31T23:30:00Z moves into the next year east of Greenwich.
      {1735687800, 0, 3600, "2025-01-01T00:30:00+01:00"},
      // 2024-03-01T00:30:00Z is still the leap day further west.
      {1709253000, 0, -3600, "2024-02-29T23:30:00-01:00"},
      // Before 1970 the fraction still counts up from the whole second.
      {-2, 500'000'000, 0, "1969-12-31T23:59:58.500+00:00"},
  };
  for (const TimestampCase& c : cases) {
    EXPECT_EQ(format_rfc3339(at(c.unix_seconds, c.nanos), seconds{c.offset_seconds}), c.expected)
        << c.unix_seconds << " + " << c.nanos << "ns at offset " << c.offset_seconds;
  }
}

TEST(FormatRfc3339, LocalTimeHasTheSameShape) {
  // The local offset is not known here, so only the shape is checked, with a fraction of 3, 6 or 9
  // digits or none.
  const std::regex shape(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{3}|\.\d{6}|\.\d{9})?[+-]\d{2}:\d{2})");
  for (const auto time : {at(1740820530), at(1740820530, 42), system_clock::now()}) {
    const std::string text = format_local_rfc3339(time);
    EXPECT_TRUE(std::regex_match(text, shape)) << text;
  }
}

TEST(EscapeControlCharacters, EscapesEveryControlCharacterAndNothingElse) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain text", "plain text"},
      {"", ""},
      {"a\r\nb", "a\\r\\nb"},
      {"\n", "\\n"},
      {"\x1b[31mred", "\\x1b[31mred"},
      {"tab\there", "tab\\x09here"},
      {std::string("nul\0byte", 8), "nul\\x00byte"},
      {"del\x7f", "del\\x7f"},
      {"\x1f", "\\x1f"},
      {"C:\\Users\\me {}", "C:\\Users\\me {}"},
      {"caf\xc3\xa9 \xe2\x86\x92 \xff", "caf\xc3\xa9 \xe2\x86\x92 \xff"},
      // What viewers take for a line break in UTF-8, and the other C1 controls.
      {"a\u2028b", "a\\u2028b"},
      {"a\u2029b", "a\\u2029b"},
      {"a\u0085b", "a\\u0085b"},
      {"\u0080\u009f", "\\u0080\\u009f"},
      // Their neighbours, and pieces of them, pass as they are.
      {"\u00a0 \u2027 \u202a \xe2\x80", "\u00a0 \u2027 \u202a \xe2\x80"},
      {"\x85 \xa8", "\x85 \xa8"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(escape_control_characters(input), expected) << input;
    std::string appended = "prefix:";
    // append_escaped must give the same text as escape_control_characters, added after what the
    // string already holds.
    append_escaped(input, appended);
    EXPECT_EQ(appended, "prefix:" + expected);
  }
}

TEST(EscapedPrefixSize, CutsNeitherAnEscapeNorACharacter) {
  struct Case {
    std::string text;
    std::size_t max;
    std::size_t expected;
  };
  // The result is the longest raw prefix whose escaped form fits max. For "ab\ncd" with max 3,
  // "ab" takes 2 and the newline's escape would make 4, so the answer is 2. For "a" followed by a
  // 3-byte euro with max 3, the euro would make 4, so the answer is 1.
  const Case cases[] = {
      {"abcdef", 10, 6},
      {"abcdef", 6, 6},
      {"abcdef", 4, 4},
      {"abcdef", 0, 0},
      // "\n" takes two bytes, "\x01" four, "\u2028" six.
      {"ab\ncd", 3, 2},
      {"ab\ncd", 4, 3},
      {"a\x01z", 4, 1},
      {"a\x01z", 5, 2},
      {"a\u2028", 4, 1},
      {"a\u2028", 7, 4},
      // Other characters are written as they are, never split.
      {"a\u20ac", 3, 1},
      {"a\u20ac", 4, 4},
      // Stray bytes, one at a time.
      {"\xff\xfe", 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(escape_control_characters(c.text) + " within " + std::to_string(c.max));
    const std::size_t size = escaped_prefix_size(c.text, c.max);
    EXPECT_EQ(size, c.expected);
    // Whatever the case, the escaped prefix never exceeds the budget.
    EXPECT_LE(escape_control_characters(c.text.substr(0, size)).size(), c.max);
  }
}

std::string format_line(spdlog::level::level_enum level, std::string_view target, std::string_view message,
                        system_clock::time_point time) {
  // Uses the log_msg constructor that takes a time, so the expected timestamp can be formatted
  // from the same value.
  const spdlog::details::log_msg msg(time, spdlog::source_loc{}, target, level, message);
  spdlog::memory_buf_t out;
  LineFormatter().format(msg, out);
  return std::string(out.data(), out.size());
}

TEST(LineFormatter, WritesTimeLevelTargetAndMessageEndedByCrlf) {
  const auto time = at(1740820530, 123'456'700);
  // The line is local time, the level in capitals, the target, " - ", the message, and CRLF.
  EXPECT_EQ(format_line(spdlog::level::err, "apply_config", "Failed to parse config file(error: x)", time),
            format_local_rfc3339(time) + " ERROR apply_config - Failed to parse config file(error: x)\r\n");
}

TEST(LineFormatter, PrintsLevelNamesInCapitals) {
  const std::pair<spdlog::level::level_enum, std::string> cases[] = {
      {spdlog::level::err, "ERROR"},   {spdlog::level::warn, "WARN"},   {spdlog::level::info, "INFO"},
      {spdlog::level::debug, "DEBUG"}, {spdlog::level::trace, "TRACE"},
  };
  for (const auto& [level, name] : cases) {
    const std::string line = format_line(level, "ProviderAuthService::get_account_id", "m", system_clock::now());
    // The time is now(), so \S+ matches it without fixing its text.
    const std::regex shape(R"(\S+ )" + name + R"( ProviderAuthService::get_account_id - m\r\n)");
    EXPECT_TRUE(std::regex_match(line, shape)) << line;
  }
}

TEST(LineFormatter, OuterTextCannotStartALineOfItsOwn) {
  const auto time = at(1740820530);
  // CR, LF and ESC in both the target and the message are escaped, so only the final CRLF ends a
  // line and the forged timestamp stays inside the message.
  const std::string line = format_line(spdlog::level::info, "log_frontend\r\nx",
                                       "page says\r\n2025-03-01T10:15:30+01:00 ERROR get_usage - forged\x1b[2K", time);
  EXPECT_EQ(line, format_local_rfc3339(time) +
                      " INFO log_frontend\\r\\nx - page says\\r\\n2025-03-01T10:15:30+01:00 ERROR get_usage - "
                      "forged\\x1b[2K\r\n");
}

}  // namespace
}  // namespace meterlo::logger
