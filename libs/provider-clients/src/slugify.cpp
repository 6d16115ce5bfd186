/*
 * Lower-cases ASCII letters, keeps digits, and turns every other character into one hyphen; UTF-8
 * continuation bytes are skipped, so "é" gives one "-".
 */
#include "tessun/slugify.h"

namespace tessun {

std::string slugify(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 'A' && u <= 'Z') {
      out += static_cast<char>(u - 'A' + 'a');
    } else if ((u >= 'a' && u <= 'z') || (u >= '0' && u <= '9')) {
      out += c;
    } else if ((u & 0xC0) == 0x80) {
      // continuation byte of a character already replaced
    } else {
      out += '-';
    }
  }
  return out;
}

}  // namespace tessun
