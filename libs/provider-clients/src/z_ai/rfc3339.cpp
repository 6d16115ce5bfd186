/*
 * Formats Unix milliseconds as RFC 3339 UTC text, inserting a three-digit fraction before "+00:00"
 * unless it is zero. For example, -1 gives "1969-12-31T23:59:59.999+00:00", and out-of-range
 * seconds give no value.
 */
#include "tessun/z_ai/rfc3339.h"

#include <cstdio>

#include "tessun/time_util.h"

namespace tessun::z_ai {

std::optional<std::string> rfc3339_utc_millis(std::int64_t unix_millis) {
  // Floor division, so instants before the epoch keep a positive fraction.
  std::int64_t seconds = unix_millis / 1000;
  std::int64_t millis = unix_millis % 1000;
  if (millis < 0) {
    millis += 1000;
    --seconds;
  }
  auto text = rfc3339_utc_seconds(seconds);
  if (!text || millis == 0) return text;
  char fraction[8];
  std::snprintf(fraction, sizeof fraction, ".%03d", static_cast<int>(millis));
  constexpr std::size_t kOffsetLength = 6;  // "+00:00"
  text->insert(text->size() - kOffsetLength, fraction);
  return text;
}

}  // namespace tessun::z_ai
