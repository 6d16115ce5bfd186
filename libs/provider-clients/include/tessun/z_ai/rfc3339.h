// RFC 3339 text of a millisecond Unix time, as Z.ai's reset times are shown.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tessun::z_ai {

// UTC with "+00:00"; ".mmm" only when the milliseconds are not zero
// ("2025-01-31T17:00:00+00:00", "2025-01-31T17:00:00.123+00:00").
// nullopt outside years 0..9999, which RFC 3339 cannot write.
std::optional<std::string> rfc3339_utc_millis(std::int64_t unix_millis);

}  // namespace tessun::z_ai
