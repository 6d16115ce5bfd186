/*
 * Encodes text as application/x-www-form-urlencoded. Letters, digits and "*-._" pass through
 * unchanged, a space becomes '+', and every other byte becomes %XX in upper-case hex. form_encode
 * joins each name=value pair with '&', keeping the given order and any duplicate names.
 */
#include "http/form.h"

#include <cctype>

namespace meterlo::http {

std::string form_urlencode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // The cast to unsigned char keeps isalnum defined for bytes above 0x7F and gives the 0..255
    // value the hex split needs. For example, 0xC3 gives 'C' then '3'.
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || c == '*' || c == '-' || c == '.' || c == '_') {
      out += c;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 0x0F];
    }
  }
  return out;
}

std::string form_encode(const FormFields& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += '&';
    out += form_urlencode(name);
    out += '=';
    out += form_urlencode(value);
  }
  return out;
}

}  // namespace meterlo::http
