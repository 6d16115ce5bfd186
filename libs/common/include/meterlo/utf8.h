// UTF-8 helpers shared by every reader of outside text.
#pragma once

#include <string>
#include <string_view>

namespace meterlo {

// Returns `bytes` with every invalid UTF-8 sequence replaced by U+FFFD
// (one replacement per maximal invalid subpart, as WHATWG and most
// decoders do). Valid input is returned unchanged.
std::string to_valid_utf8(std::string_view bytes);

// True when `bytes` is valid UTF-8 (no surrogates, no overlong forms).
bool is_valid_utf8(std::string_view bytes);

}  // namespace meterlo

namespace meterlo {

// `text` without leading and trailing Unicode White_Space characters
// (U+0009-000D, U+0020, U+0085, U+00A0, U+1680, U+2000-200A, U+2028,
// U+2029, U+202F, U+205F, U+3000). `text` is valid UTF-8.
std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace meterlo
