#include "white_space.h"

namespace tessun::z_ai {
namespace {

// U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

unsigned char byte(std::string_view text, std::size_t i) {
  return static_cast<unsigned char>(text[i]);
}

// The code point of the one- to three-byte sequence text[at, at + length),
// or U+FFFF when those bytes are not such a sequence. Every white-space
// character is encoded in at most three bytes.
char32_t decode(std::string_view text, std::size_t at, std::size_t length) {
  const unsigned char lead = byte(text, at);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(text, at + i) & 0xC0) != 0x80) return 0xFFFF;
  }
  switch (length) {
    case 1:
      return lead < 0x80 ? lead : 0xFFFF;
    case 2:
      if ((lead & 0xE0) != 0xC0 || lead < 0xC2) return 0xFFFF;  // C0 and C1 only start overlong forms
      return (char32_t{lead & 0x1Fu} << 6) | (byte(text, at + 1) & 0x3Fu);
    case 3:
      if ((lead & 0xF0) != 0xE0 || (lead == 0xE0 && byte(text, at + 1) < 0xA0)) return 0xFFFF;  // overlong
      return (char32_t{lead & 0x0Fu} << 12) | (char32_t{byte(text, at + 1) & 0x3Fu} << 6) |
             (byte(text, at + 2) & 0x3Fu);
  }
  return 0xFFFF;
}

// Byte length of a white-space character starting at `at`; 0 when none.
std::size_t white_space_at(std::string_view text, std::size_t at) {
  for (std::size_t length = 1; length <= 3 && at + length <= text.size(); ++length) {
    if (is_white_space(decode(text, at, length))) return length;
  }
  return 0;
}

// Byte length of a white-space character ending at `end` and starting no
// earlier than `begin`; 0 when none. A
// lead byte can never be a continuation byte, so a match here is a whole
// character, not the tail of a longer one.
std::size_t white_space_before(std::string_view text, std::size_t begin, std::size_t end) {
  for (std::size_t length = 1; length <= 3 && length <= end - begin; ++length) {
    if (is_white_space(decode(text, end - length, length))) return length;
  }
  return 0;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (std::size_t n = white_space_at(text, begin)) begin += n;
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t n = white_space_before(text, begin, end);
    if (n == 0) break;
    end -= n;
  }
  return text.substr(begin, end - begin);
}

}  // namespace tessun::z_ai
