// Standard Base64 (RFC 4648 alphabet, "=" padding) with a strict decoder: the
// text must be exactly what the encoder would write (length a multiple of
// four, padding only at the end, unused bits of the last symbol zero).
#pragma once

#include <string>
#include <string_view>

#include "meterlo/result.h"

namespace haspel {

std::string base64_encode(std::string_view bytes);

// Error texts name the problem and a position, never a symbol of the input.
meterlo::Result<std::string, std::string> base64_decode(std::string_view text);

}  // namespace haspel
