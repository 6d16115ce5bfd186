// Reading of the requests that reach the callback listener.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "kestrow/query_map.h"

namespace kestrow::detail {

// Path and query of a request target, as a URL parser sees them.
struct RequestTarget {
  std::string path;   // percent-escapes kept, dot segments removed
  std::string query;  // without the '?'; empty when there is none
};

// Parses "http://localhost" + `target` (the request target exactly as it was
// received) as a URL. nullopt when the URL parser refuses it (control
// characters, blanks, a malformed authority and the like).
std::optional<RequestTarget> parse_request_target(std::string_view target);

// Splits an application/x-www-form-urlencoded text into a map: pairs are
// separated by '&' (empty pieces skipped), name and value by the first '='
// (none: empty value), '+' is a blank, %XX escapes are decoded, invalid
// UTF-8 becomes U+FFFD, and a later pair replaces an earlier one of the same
// name.
QueryMap parse_form_query(std::string_view query);

// Decodes %XX escapes; a '%' not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text);

}  // namespace kestrow::detail
