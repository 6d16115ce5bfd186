/*
 * Provides case-insensitive header lookup and validity checks for header names and values. Lookups
 * scan the list in order, so with duplicate names find_header returns the first match. A valid
 * name is a non-empty run of letters, digits and the listed symbols. A valid value may hold any
 * byte except control characters other than tab, and DEL, so bytes above 0x7F are allowed.
 */
#include "http/headers.h"

#include <algorithm>
#include <cctype>

namespace meterlo::http {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  // The size check comes first: std::equal with three iterators reads as many characters of b as a
  // has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // The casts keep tolower defined for bytes above 0x7F.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool is_token_char(unsigned char c) {
  if (std::isalnum(c)) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

std::optional<std::string> find_header(const Headers& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return value;
  }
  return std::nullopt;
}

bool has_header(const Headers& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return iequals(h.first, name); });
}

bool valid_header_name(std::string_view name) {
  return !name.empty() &&
         std::all_of(name.begin(), name.end(), [](char c) { return is_token_char(static_cast<unsigned char>(c)); });
}

bool valid_header_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    // For example, "\r" (0x0D) and NUL fail, tab (0x09) passes, and 0xC3 passes.
    return (u < 0x20 && u != '\t') || u == 0x7F;
  });
}

}  // namespace meterlo::http
