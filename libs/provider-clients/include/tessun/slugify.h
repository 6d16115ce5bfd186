#pragma once

#include <string>
#include <string_view>

namespace tessun {

// ASCII letters lower-cased, ASCII digits kept, every other character (by
// Unicode scalar; the input is valid UTF-8) one "-". Nothing is collapsed or
// trimmed, so the result has as many characters as the input.
std::string slugify(std::string_view text);

}  // namespace tessun
