// Generic JSON values as the opencode integration needs them: an equality
// that keeps integers and fractional numbers apart, and writers whose
// number and string forms do not depend on nlohmann's dump().
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace meterlo::integration {

using JsonValue = nlohmann::json;

// Same type and same content: objects with the same key set and equal
// values per key (order irrelevant), arrays element by element, strings
// byte by byte, integers by value whatever their sign kind, fractional
// numbers by value. An integer never equals a fractional number (0 != 0.0).
bool exact_json_equal(const JsonValue& a, const JsonValue& b);

// Compact text: no blanks, object keys in ascending byte order.
std::string compact_json_text(const JsonValue& value);

// Indented text: two blanks per level, one member or element per line,
// ": " after a key, empty containers as "{}" and "[]", object keys in
// ascending byte order, no newline at the end.
std::string pretty_json_text(const JsonValue& value);

}  // namespace meterlo::integration
