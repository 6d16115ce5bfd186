// The Retry-After field of an answer (RFC 9110 section 10.2.3): either a
// number of seconds or an HTTP date. Rate-limited servers also send 0, a
// date already past, or text that is neither; none of those says how long
// to wait, so they read as no hint at all.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace meterlo::http {

// How long the field asks the client to wait from `now`; nullopt when it
// gives no usable wait (0, a past date, a negative or unreadable value).
// A number or a date too far ahead reads as the largest wait (2^31 s),
// which callers cap. Surrounding spaces and tabs are ignored.
std::optional<std::chrono::seconds> retry_after_wait(std::string_view value, std::chrono::system_clock::time_point now);

// The instant an HTTP date names, in any of the three forms a recipient
// must accept: "Sun, 06 Nov 1994 08:49:37 GMT" (the preferred one), the
// obsolete "Sunday, 06-Nov-94 08:49:37 GMT" and C's asctime
// "Sun Nov  6 08:49:37 1994". nullopt for anything else. In whole
// seconds, so that every year up to 9999 has its instant.
std::optional<std::chrono::sys_seconds> parse_http_date(std::string_view text);

}  // namespace meterlo::http
