// Trimming of Unicode white space (the White_Space property) in UTF-8 text.
#pragma once

#include <string_view>

namespace tessun::z_ai {

// `text` without White_Space characters at either end. Bytes that are not
// valid UTF-8 are never white space and stop the trimming.
std::string_view trim_white_space(std::string_view text);

}  // namespace tessun::z_ai
