/*
 * Encodes three bytes into four symbols at a time and a one- or two-byte tail into two or three
 * symbols plus optional "=" fill. Decoding walks four-character groups and refuses a wrong length,
 * a foreign symbol, an "=" where no padding belongs and nonzero spare bits, so it accepts only
 * what encode() writes in the same form. Both directions share the two symbol tables.
 */
#include "meterlo/base64.h"

#include <algorithm>
#include <cstdint>

namespace meterlo::base64 {
namespace {

// The two tables differ only at positions 62 and 63, which value_of reads from here.
constexpr std::string_view kStandardSymbols = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlSafeSymbols = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string_view symbols(Alphabet alphabet) {
  return alphabet == Alphabet::Standard ? kStandardSymbols : kUrlSafeSymbols;
}

// The 6-bit value of a symbol, or -1.
int value_of(char c, Alphabet alphabet) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  const std::string_view last_two = symbols(alphabet).substr(62);
  if (c == last_two[0]) return 62;
  if (c == last_two[1]) return 63;
  return -1;
}

}  // namespace

std::string encode(std::string_view bytes, Form form) {
  const std::string_view table = symbols(form.alphabet);
  const auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])); };
  std::string out;
  // The padded length, e.g. 5 bytes give 8; for unpadded output it is an upper bound.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    out += table[v >> 18 & 63];
    out += table[v >> 12 & 63];
    out += table[v >> 6 & 63];
    out += table[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest != 0) {
    // Missing bytes count as zero, so the spare bits come out zero. Example: the single byte 0xFF
    // gives v = 0xFF0000, symbols 63 and 48, "/w", then "==" when padded.
    const std::uint32_t v = byte(i) << 16 | (rest == 2 ? byte(i + 1) << 8 : 0);
    out += table[v >> 18 & 63];
    out += table[v >> 12 & 63];
    if (rest == 2) out += table[v >> 6 & 63];
    if (form.padding == Padding::Padded) out.append(3 - rest, '=');
  }
  return out;
}

meterlo::Result<std::string, std::string> decode(std::string_view text, Form form) {
  const bool padded = form.padding == Padding::Padded;
  // Unpadded text cannot end in a one-symbol group: six bits do not make a byte. Five characters
  // fail either way.
  if (padded ? text.size() % 4 != 0 : text.size() % 4 == 1) return meterlo::fail(std::string("invalid input length"));
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  for (std::size_t at = 0; at < text.size(); at += 4) {
    const std::size_t group = std::min<std::size_t>(4, text.size() - at);
    std::size_t padding = 0;
    // Padding is recognised only in the final group; an "=" anywhere else reaches value_of and is
    // reported as invalid padding.
    if (padded && at + 4 == text.size() && text[at + 3] == '=') padding = text[at + 2] == '=' ? 2 : 1;
    const std::size_t used = group - padding;  // 2, 3 or 4 symbols
    std::uint32_t bits = 0;
    for (std::size_t k = 0; k < used; ++k) {
      const int v = value_of(text[at + k], form.alphabet);
      if (v < 0) {
        return meterlo::fail(text[at + k] == '=' ? "invalid padding at offset " + std::to_string(at + k)
                                                 : "invalid symbol at offset " + std::to_string(at + k));
      }
      bits = bits << 6 | static_cast<std::uint32_t>(v);
    }
    // The bits after the last whole byte must be zero, or another text
    // would decode to the same bytes.
    const std::size_t spare = 6 * used - 8 * (used - 1);
    if ((bits & ((1u << spare) - 1)) != 0) {
      return meterlo::fail("invalid last symbol at offset " + std::to_string(at + used - 1));
    }
    bits >>= spare;
    // Writes used - 1 bytes, most significant first.
    for (std::size_t n = used - 1; n-- > 0;) out.push_back(static_cast<char>(bits >> (8 * n) & 0xFF));
  }
  return out;
}

}  // namespace meterlo::base64
