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
