// Base64 as the age header uses it (meterlo::base64::kStandardUnpadded):
// the standard alphabet without padding, decoded strictly so that every
// byte string has exactly one encoding.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace meterlo::age::detail {

std::string base64_encode(std::span<const unsigned char> bytes);

// Nothing on any character outside A-Z a-z 0-9 + /, on '=' padding, on a
// length of 4k+1, and on non-zero bits left over in the last character.
std::optional<std::vector<unsigned char>> base64_decode(std::string_view text);

// A stanza body as age writes it: Base64 in lines of 64 columns, each ending
// in "\n"; the last line is always shorter than 64 columns, so it is empty
// when the encoding fills its last line (or when the body is empty).
std::string wrap_stanza_body(std::span<const unsigned char> body);

}  // namespace meterlo::age::detail
