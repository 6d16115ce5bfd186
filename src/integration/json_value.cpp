/*
 * Gives exact equality and deterministic text for JsonValue trees. exact_json_equal compares
 * integers by value across signed and unsigned kinds, but never treats an integer as equal to a
 * float. compact_json_text and pretty_json_text both call the recursive write_value, passing
 * indent 0 or 2 and starting at depth 0. Numbers and strings are formatted by
 * meterlo::json::number_text and string_text, and objects are written in key order, so equal trees
 * give identical text.
 */
#include "integration/json_value.h"

#include <cstdint>
#include <string_view>

#include "meterlo/json_text.h"

namespace meterlo::integration {
namespace {

using Type = JsonValue::value_t;

bool is_integer(const JsonValue& v) {
  return v.is_number_integer();
}  // signed or unsigned kind

// Example: unsigned 5 and signed 5 give s = 5, which is non-negative, so they are equal. Signed -1
// against unsigned 2^64-1 is false because s < 0, although casting -1 would wrap to that same
// value.
bool integers_equal(const JsonValue& a, const JsonValue& b) {
  // A negative value only ever has the signed kind, so mixed kinds are equal
  // only when the signed one is non-negative and the values match.
  if (a.is_number_unsigned() && b.is_number_unsigned()) {
    return a.get<std::uint64_t>() == b.get<std::uint64_t>();
  }
  if (!a.is_number_unsigned() && !b.is_number_unsigned()) {
    return a.get<std::int64_t>() == b.get<std::int64_t>();
  }
  const JsonValue& signed_one = a.is_number_unsigned() ? b : a;
  const JsonValue& unsigned_one = a.is_number_unsigned() ? a : b;
  const std::int64_t s = signed_one.get<std::int64_t>();
  return s >= 0 && static_cast<std::uint64_t>(s) == unsigned_one.get<std::uint64_t>();
}

// nlohmann keeps object members in a std::map<std::string>, whose order is
// the byte order of the keys, so walking an object is already sorted.
void write_value(std::string& out, const JsonValue& value, int indent, int depth) {
  // With indent 0 no newlines or spaces are written, and the key separator is ":" instead of ": ".
  const bool pretty = indent > 0;
  auto newline = [&](int level) {
    if (!pretty) return;
    out += '\n';
    // Each level adds indent spaces: with indent 2, [1,2] at depth 0 becomes "[\n  1,\n  2\n]".
    out.append(static_cast<std::size_t>(indent * level), ' ');
  };
  switch (value.type()) {
    case Type::null:
    case Type::discarded:
      out += "null";
      return;
    case Type::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    case Type::number_integer:
      // Integer kinds are printed with all their digits, so they never go through float
      // formatting.
      out += std::to_string(value.get<std::int64_t>());
      return;
    case Type::number_unsigned:
      out += std::to_string(value.get<std::uint64_t>());
      return;
    case Type::number_float:
      out += meterlo::json::number_text(value.get<double>());
      return;
    case Type::string:
      out += meterlo::json::string_text(value.get_ref<const std::string&>());
      return;
    case Type::binary: {
      // Never produced by the JSON reader; written as the array of its bytes.
      JsonValue bytes = JsonValue::array();
      for (const std::uint8_t byte : value.get_binary()) bytes.push_back(byte);
      write_value(out, bytes, indent, depth);
      return;
    }
    case Type::array: {
      // An empty container is written on one line even in pretty mode, with no inner newline.
      if (value.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      bool first = true;
      for (const auto& element : value) {
        // The comma goes before the newline, so each element except the last ends its line with a
        // comma.
        if (!first) out += ',';
        first = false;
        newline(depth + 1);
        write_value(out, element, indent, depth + 1);
      }
      newline(depth);
      out += ']';
      return;
    }
    case Type::object: {
      if (value.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) out += ',';
        first = false;
        newline(depth + 1);
        out += meterlo::json::string_text(key);
        out += pretty ? ": " : ":";
        write_value(out, member, indent, depth + 1);
      }
      newline(depth);
      out += '}';
      return;
    }
  }
}

}  // namespace

bool exact_json_equal(const JsonValue& a, const JsonValue& b) {
  // Integers match only other integers, so 1 and 1.0 are unequal.
  if (is_integer(a) || is_integer(b)) return is_integer(a) && is_integer(b) && integers_equal(a, b);
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Type::null:
    case Type::discarded:
      return true;
    case Type::boolean:
      return a.get<bool>() == b.get<bool>();
    case Type::number_float:
      // Plain double comparison: NaN never equals itself, and 0.0 equals -0.0.
      return a.get<double>() == b.get<double>();
    case Type::string:
      return a.get_ref<const std::string&>() == b.get_ref<const std::string&>();
    case Type::binary:
      return a.get_binary() == b.get_binary();
    case Type::array: {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!exact_json_equal(a[i], b[i])) return false;
      }
      return true;
    }
    case Type::object: {
      // Equal sizes plus every key of a matching in b is enough, because the keys in an object are
      // unique.
      if (a.size() != b.size()) return false;
      for (const auto& [key, member] : a.items()) {
        const auto other = b.find(key);
        if (other == b.end() || !exact_json_equal(member, *other)) return false;
      }
      return true;
    }
    case Type::number_integer:
    case Type::number_unsigned:
      // Cannot be reached, since any integer operand returned at the top.
      break;  // handled above
  }
  return false;
}

std::string compact_json_text(const JsonValue& value) {
  std::string out;
  // Indent 0 turns off every newline and space in write_value.
  write_value(out, value, 0, 0);
  return out;
}

std::string pretty_json_text(const JsonValue& value) {
  std::string out;
  // Two spaces per nesting level, counted from depth 0.
  write_value(out, value, 2, 0);
  return out;
}

}  // namespace meterlo::integration
