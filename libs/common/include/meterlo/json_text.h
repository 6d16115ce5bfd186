// Pieces of JSON text for the writers that keep a fixed key order.
#pragma once

#include <string>
#include <string_view>

namespace meterlo::json {

// A double in the shortest form that reads back to the same value, written
// the way the page's other numbers are: whole values keep ".0" ("12.0"),
// decimal notation for exponents up to 16 digits, otherwise "1e21" / "1e-7".
// NaN and infinities give "null".
std::string number_text(double value);

// A JSON string literal; invalid UTF-8 becomes U+FFFD.
std::string string_text(std::string_view text);

}  // namespace meterlo::json
