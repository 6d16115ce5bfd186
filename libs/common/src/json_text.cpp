/*
 * Turns a double into JSON number text and a string into a quoted JSON string literal. number_text
 * starts from the shortest round-trip digits that std::to_chars gives and lays them out itself,
 * while string_text leaves escaping to nlohmann::json.
 */
#include "meterlo/json_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>

namespace meterlo::json {

std::string number_text(double value) {
  // NaN and infinities have no JSON form, so they become null.
  if (!std::isfinite(value)) return "null";
  if (value == 0.0) return std::signbit(value) ? "-0.0" : "0.0";
  // Shortest round-trip digits, in scientific form: "d.ddde±x".
  char buffer[40];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const std::string_view sci(buffer, static_cast<std::size_t>(result.ptr - buffer));
  std::string out;
  std::string_view body = sci;
  if (body.front() == '-') {
    out += '-';
    body.remove_prefix(1);
  }
  const auto e_pos = body.find('e');
  std::string digits;
  for (char c : body.substr(0, e_pos)) {
    if (c != '.') digits += c;
  }
  const int exponent = std::atoi(std::string(body.substr(e_pos + 1)).c_str());
  const int length = static_cast<int>(digits.size());
  // The value is 0.digits × 10^kk.
  const int kk = exponent + 1;
  // Whole numbers up to 16 digits: 100 gives "1", then two zeros, then ".0", which makes "100.0".
  if (kk >= length && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(kk - length), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out += digits[0];
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

std::string string_text(std::string_view text) {
  // A compact dump with ensure_ascii off, so non-ASCII text is written as UTF-8; invalid UTF-8 is
  // replaced instead of throwing.
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace meterlo::json
