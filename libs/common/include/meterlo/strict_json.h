// The one strict reading rule for JSON from files, peers and providers:
//   - one value, white space around it, nothing after it (a NUL byte is no
//     end of the text: the whole text is read);
//   - an object member given twice is refused (or, for the texts whose
//     readers merge members of one name, the later one replaces it);
//   - nesting deeper than 128 arrays/objects is refused;
//   - integers keep their kind: negative, non-negative and fractional numbers
//     stay apart (nlohmann's number_integer / number_unsigned / number_float).
// Records are then read from the parsed value with `Node`, which skips
// unknown members, refuses missing required ones and wrong types, and names
// the member path of the first failure.
//
// Error texts never quote the input: answers may hold tokens.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "meterlo/result.h"

namespace meterlo::json {

using Value = nlohmann::json;

inline constexpr int kMaxDepth = 128;

struct JsonError {
  enum class Kind {
    Syntax,        // malformed text
    Eof,           // the text ended inside a value (or was empty)
    TrailingCharacters,
    Depth,         // nested deeper than kMaxDepth
    Duplicate,     // a member given twice
    Missing,       // a required member absent
    Type,          // a member of the wrong JSON type or out of range
    Invalid,       // a value the record refuses (set by the record's reader)
  };
  Kind kind = Kind::Syntax;
  std::string message;  // "missing field `code`", "duplicate field `a`"...
  std::string path;     // member path, "rate_limit.primary_window"; empty at the top
  std::size_t line = 0;  // 1-based position for text errors; 0 when unknown
  std::size_t column = 0;

  // message, then " at `path`" when there is a path, then
  // " at line L column C" when the position is known.
  std::string to_string() const;
};

// What a member given twice in one object means.
enum class Duplicates {
  refuse,     // an error naming the member: every record we read ourselves
  keep_last,  // the later value replaces the earlier one: "settings.json",
              // command arguments and Google's answers, whose readers take a
              // value with members of one name already merged
};

// Parses `text` by the strict rule. `text` must already be valid UTF-8
// (see meterlo::to_valid_utf8); invalid sequences are a syntax error here.
Result<Value, JsonError> parse_strict(std::string_view text, Duplicates duplicates = Duplicates::refuse);

// Reads members of a parsed value. The first failure sticks in the shared
// sink; later reads return defaults, so a record reader reads every field
// and checks `ok()` once at the end.
class ErrorSink {
 public:
  bool ok() const { return !error_.has_value(); }
  const JsonError& error() const { return *error_; }
  void set(JsonError error) {
    if (!error_) error_ = std::move(error);
  }

 private:
  std::optional<JsonError> error_;
};

class Node {
 public:
  Node(const Value* value, std::string path, ErrorSink& sink)
      : value_(value), path_(std::move(path)), sink_(&sink) {}

  bool absent() const { return value_ == nullptr; }
  bool is_null() const { return value_ != nullptr && value_->is_null(); }
  bool absent_or_null() const { return value_ == nullptr || value_->is_null(); }
  const Value* raw() const { return value_; }
  const std::string& path() const { return path_; }
  ErrorSink& sink() const { return *sink_; }

  // A member of this object: absent when this is absent, Type when this is
  // present but not an object; `required` reports Missing when the member
  // is absent.
  Node member(std::string_view key) const;
  Node required(std::string_view key) const;

  // Typed reads; report Type on a mismatch and return a default.
  std::string as_string() const;
  double as_f64() const;          // any JSON number
  std::int64_t as_i64() const;    // whole number written without fraction/exponent, in range
  std::uint64_t as_u64() const;   // non-negative whole number
  std::uint32_t as_u32() const;
  bool as_bool() const;
  // absent or null → nullopt.
  std::optional<std::string> as_optional_string() const;
  std::optional<double> as_optional_f64() const;
  std::optional<std::int64_t> as_optional_i64() const;
  std::optional<std::uint64_t> as_optional_u64() const;
  std::optional<bool> as_optional_bool() const;

  // Checks this is an object (reports Type otherwise); returns ok().
  bool expect_object() const;
  // Calls `each` for every element of an array (reports Type otherwise).
  void for_each_element(const std::function<void(const Node&)>& each) const;

  bool ok() const { return sink_->ok(); }
  void fail(JsonError::Kind kind, std::string message) const;

 private:
  void type_error(std::string_view expected) const;

  const Value* value_;
  std::string path_;
  ErrorSink* sink_;
};

// Name of a value's JSON type for messages ("string", "integer", "null"...).
std::string_view type_name(const Value& value);

// Parses `text` strictly, then reads it with `read` (a function of the root
// Node returning the record). The first error of either step is returned.
template <class T, class F>
Result<T, JsonError> read_strict(std::string_view text, F&& read) {
  auto parsed = parse_strict(text);
  if (!parsed) return fail(std::move(parsed).error());
  ErrorSink sink;
  Node root(&*parsed, "", sink);
  T record = read(root);
  if (!sink.ok()) return fail(sink.error());
  return record;
}

}  // namespace meterlo::json
