/*
 * Checks and repairs UTF-8, and trims Unicode white space from both ends of a string. sequence_at
 * classifies the bytes at one offset. is_valid_utf8 steps through a string with it, and
 * to_valid_utf8 copies valid sequences while putting kReplacement in place of each maximal invalid
 * subpart. trim_unicode_whitespace strips single ASCII white-space bytes and the multi-byte
 * sequences listed in leading_space, first from the front, then from the back.
 */
#include "meterlo/utf8.h"

#include <cstdint>

namespace meterlo {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid sequence starting at `i`, or the length of the maximal
// invalid subpart (at least 1) as a negative number.
int sequence_at(std::string_view s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  const std::uint8_t b0 = byte(i);
  if (b0 < 0x80) return 1;
  int need = 0;
  // lo and hi bound only the first continuation byte; they rule out overlong forms and, after
  // 0xF4, values beyond the Unicode range.
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // Bytes 0x80 to 0xC1 and 0xF5 to 0xFF never start a sequence, so each lone byte of these is
    // one invalid subpart.
    return -1;
  }
  int taken = 1;
  for (int k = 0; k < need; ++k) {
    const std::size_t at = i + 1 + static_cast<std::size_t>(k);
    // Example: 0xE2 0x82 at the end of the input returns -2, so both bytes become one replacement,
    // not two.
    if (at >= s.size()) return -taken;
    const std::uint8_t b = byte(at);
    const std::uint8_t min = k == 0 ? lo : 0x80;
    const std::uint8_t max = k == 0 ? hi : 0xBF;
    // Example: 0xE0 0x80 returns -1; the 0x80 is then examined again as its own start, which gives
    // a second replacement.
    if (b < min || b > max) return -taken;
    ++taken;
  }
  return taken;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const int n = sequence_at(bytes, i);
    if (n < 0) return false;
    i += static_cast<std::size_t>(n);
  }
  return true;
}

std::string to_valid_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  for (std::size_t i = 0; i < bytes.size();) {
    const int n = sequence_at(bytes, i);
    if (n > 0) {
      out.append(bytes.substr(i, static_cast<std::size_t>(n)));
      i += static_cast<std::size_t>(n);
    } else {
      out.append(kReplacement);
      i += static_cast<std::size_t>(-n);
    }
  }
  return out;
}

}  // namespace meterlo

namespace meterlo {
namespace {

// Length of the White_Space character at the front of `s`, or 0.
std::size_t leading_space(std::string_view s) {
  if (s.empty()) return 0;
  const auto c = static_cast<unsigned char>(s[0]);
  // The ASCII space and the control bytes 0x09 to 0x0D.
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  static constexpr std::string_view kSpaces[] = {
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
      "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
      "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  for (auto space : kSpaces) {
    if (s.substr(0, space.size()) == space) return space.size();
  }
  return 0;
}

// Length of the White_Space character at the end of `s`, or 0.
std::size_t trailing_space(std::string_view s) {
  // A character counts as trailing only if some entry covers exactly the last n bytes, for n from
  // 1 to 3.
  for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n) {
    const std::string_view tail = s.substr(s.size() - n);
    if (leading_space(tail) == n) return n;
  }
  return 0;
}

}  // namespace

std::string_view trim_unicode_whitespace(std::string_view text) {
  while (std::size_t n = leading_space(text)) text.remove_prefix(n);
  while (std::size_t n = trailing_space(text)) text.remove_suffix(n);
  return text;
}

}  // namespace meterlo
