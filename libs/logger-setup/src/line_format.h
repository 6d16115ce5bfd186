// The text of one log line: "<time> <LEVEL> <target> - <message>\r\n".
#pragma once

#include <spdlog/formatter.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace meterlo::logger {

// RFC 3339 with "T", as many fractional digits (3, 6 or 9) as it takes to be
// exact and none for a whole second, and the offset as "+01:00".
// `utc_offset` is the local time minus UTC.
std::string format_rfc3339(std::chrono::system_clock::time_point time, std::chrono::seconds utc_offset);

// The same in the machine's local time zone.
std::string format_local_rfc3339(std::chrono::system_clock::time_point time);

// Appends `text` to `out` with every control character (below 0x20, and
// 0x7F) written as an escape: "\r", "\n", others as "\x1b"; so are the
// UTF-8 characters that viewers take for a line break or a control, the C1
// controls U+0080 to U+009F (U+0085 is NEL) and U+2028, U+2029, as
// "\u0085". Messages carry outside text (page messages, provider answers);
// unescaped, a line break in them would let that text write a line of its
// own. A backslash is not escaped, so escaped text passes a second time
// unchanged.
void append_escaped(std::string_view text, std::string& out);
std::string escape_control_characters(std::string_view text);

// How many bytes of `text` can be written within `max_escaped_size` bytes
// once escaped, cut neither inside an escape nor inside a UTF-8 character.
std::size_t escaped_prefix_size(std::string_view text, std::size_t max_escaped_size);

// spdlog formatter for our lines. The record's target travels in
// `log_msg::logger_name`; the level is printed as "ERROR", "WARN", ...
class LineFormatter final : public spdlog::formatter {
 public:
  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override;
  std::unique_ptr<spdlog::formatter> clone() const override;
};

}  // namespace meterlo::logger
