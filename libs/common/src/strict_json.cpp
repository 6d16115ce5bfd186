/*
 * Parses JSON text strictly and reads the result through checked accessors. parse_strict feeds the
 * bytes before any NUL to nlohmann's SAX parser with a StrictBuilder. The builder assembles the
 * Value tree and refuses duplicate members and nesting beyond kMaxDepth. Parser failures become a
 * JsonError with a kind, message, line and column. Node then walks the tree by pointer, extending
 * a path such as a.b[0], and sends every failure to a shared sink; each failing read returns zero,
 * empty or false.
 */
#include "meterlo/strict_json.h"

#include <limits>
#include <vector>

namespace meterlo::json {
namespace {

// Sets the 1-based line and column of byte `at` of `text`.
void locate(std::string_view text, std::size_t at, JsonError& e) {
  std::size_t line = 1, column = 1;
  for (std::size_t i = 0; i < at && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  e.line = line;
  e.column = column;
}

// Builds a Value through nlohmann's SAX interface, refusing duplicate
// members (unless told to keep the last) and excessive depth as it goes.
class StrictBuilder final : public nlohmann::json_sax<Value> {
 public:
  // text_ is read only to place error positions, so the viewed text must outlive the builder.
  StrictBuilder(std::string_view text, Duplicates duplicates) : text_(text), duplicates_(duplicates) {}

  bool null() override { return put(Value(nullptr)); }
  bool boolean(bool v) override { return put(Value(v)); }
  bool number_integer(number_integer_t v) override { return put(Value(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(Value(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(Value(v)); }
  bool string(string_t& v) override { return put(Value(std::move(v))); }
  bool binary(binary_t&) override { return fail_at(JsonError::Kind::Syntax, "binary values are not JSON"); }

  bool start_object(std::size_t) override { return open(Value::object()); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Value::array()); }
  bool end_array() override { return close(); }

  // The SAX parser calls key() only inside an object, so stack_.back() is that object.
  bool key(string_t& k) override {
    Value& object = *stack_.back();
    // Under keep_last the later value simply overwrites the earlier one.
    if (duplicates_ == Duplicates::refuse && object.contains(k)) {
      return fail_at(JsonError::Kind::Duplicate, "duplicate field `" + k + "`");
    }
    pending_key_ = std::move(k);
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) override {
    // The first error is kept, whether it came from fail_at or from an earlier call.
    if (error_) return false;
    JsonError e;
    // `position` counts characters read, so the offending one is at position - 1.
    const std::size_t at = position == 0 ? 0 : position - 1;
    // done_ means the root value was already complete, so anything after it is surplus; "{} x"
    // fails here.
    if (done_) {
      e.kind = JsonError::Kind::TrailingCharacters;
      e.message = "trailing characters";
    } else if (ex.id == 101 && std::string_view(ex.what()).find("unexpected end of input") != std::string_view::npos) {
      e.kind = JsonError::Kind::Eof;
      e.message = "EOF while parsing a value";
    } else {
      e.kind = JsonError::Kind::Syntax;
      // Parser exceptions other than id 101 land here and are reported as a number out of range.
      e.message = ex.id == 101 ? "syntax error" : "number out of range";
    }
    locate(text_, at, e);
    error_ = std::move(e);
    return false;
  }

  std::optional<JsonError>& error() { return error_; }
  Value& root() { return root_; }

 private:
  // Errors raised by the builder itself carry no line or column, so to_string prints no position
  // for them.
  bool fail_at(JsonError::Kind kind, std::string message) {
    JsonError e;
    e.kind = kind;
    e.message = std::move(message);
    error_ = std::move(e);
    return false;
  }

  // With nothing open, a scalar is the whole document and parsing is done. Otherwise it lands
  // under the last key() seen; under keep_last, operator[] overwrites an earlier member with that
  // name.
  bool put(Value v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      done_ = true;
      return true;
    }
    Value& parent = *stack_.back();
    if (parent.is_object()) {
      parent[pending_key_] = std::move(v);
    } else {
      parent.push_back(std::move(v));
    }
    return true;
  }

  // stack_ holds one pointer per open container, so at most kMaxDepth containers can be open at
  // once.
  bool open(Value container) {
    if (static_cast<int>(stack_.size()) >= kMaxDepth) {
      return fail_at(JsonError::Kind::Depth, "recursion limit exceeded");
    }
    // Pointers in stack_ stay valid because only the innermost container is ever added to. A
    // parent array gets its next element only after its child has closed and been popped.
    Value* slot;
    if (stack_.empty()) {
      root_ = std::move(container);
      slot = &root_;
    } else {
      Value& parent = *stack_.back();
      if (parent.is_object()) {
        slot = &(parent[pending_key_] = std::move(container));
      } else {
        parent.push_back(std::move(container));
        slot = &parent.back();
      }
    }
    stack_.push_back(slot);
    return true;
  }

  bool close() {
    stack_.pop_back();
    // Closing the outermost container finishes the document, so any later input counts as
    // trailing.
    if (stack_.empty()) done_ = true;
    return true;
  }

  std::string_view text_;
  Duplicates duplicates_;
  Value root_;
  // Pointers into root_ for each container still open, outermost first.
  std::vector<Value*> stack_;
  // Key of the member whose value comes next. key() sets it, and put() and open() read it.
  std::string pending_key_;
  bool done_ = false;
  std::optional<JsonError> error_;
};

// Example: join_path("", "a") gives "a", and join_path("a", "b") gives "a.b".
std::string join_path(const std::string& base, std::string_view key) {
  if (base.empty()) return std::string(key);
  std::string out = base;
  out += '.';
  out += key;
  return out;
}

}  // namespace

std::string JsonError::to_string() const {
  std::string out = message;
  if (!path.empty()) out += " at `" + path + "`";
  if (line != 0) out += " at line " + std::to_string(line) + " column " + std::to_string(column);
  return out;
}

Result<Value, JsonError> parse_strict(std::string_view text, Duplicates duplicates) {
  // nlohmann's lexer takes a NUL byte for the end of the input, whatever
  // length it was given, and would accept "{}" NUL "anything". No JSON text
  // holds a raw NUL (not as white space, not inside a string), so the parser
  // sees only the bytes before the first one, and the NUL itself is the
  // error when the parser got that far.
  const std::size_t nul = text.find('\0');
  const std::string_view before_nul = text.substr(0, nul);
  StrictBuilder builder(text, duplicates);
  // The final true asks for strict parsing, so any bytes after the first complete value are
  // reported through parse_error.
  const bool ok =
      Value::sax_parse(before_nul.begin(), before_nul.end(), &builder, nlohmann::json::input_format_t::json, true);
  if (!ok || builder.error()) {
    // A false result with no recorded error becomes a plain syntax error with no location.
    if (!builder.error()) {
      JsonError e;
      e.message = "syntax error";
      return fail(std::move(e));
    }
    JsonError e = std::move(*builder.error());
    // Without a NUL, or for any kind other than Eof, the builder's error stands as it is.
    if (nul == std::string_view::npos || e.kind != JsonError::Kind::Eof) return fail(std::move(e));
    // The value was cut short by the NUL: the NUL is the bad character.
    e.kind = JsonError::Kind::Syntax;
    e.message = "syntax error";
    locate(text, nul, e);
    return fail(std::move(e));
  }
  if (nul != std::string_view::npos) {
    JsonError e;
    e.kind = JsonError::Kind::TrailingCharacters;
    e.message = "trailing characters";
    locate(text, nul, e);
    return fail(std::move(e));
  }
  return std::move(builder.root());
}

std::string_view type_name(const Value& value) {
  switch (value.type()) {
    case Value::value_t::null: return "null";
    case Value::value_t::object: return "object";
    case Value::value_t::array: return "array";
    case Value::value_t::string: return "string";
    case Value::value_t::boolean: return "boolean";
    // Signed and unsigned integers share one name in messages.
    case Value::value_t::number_integer: return "integer";
    case Value::value_t::number_unsigned: return "integer";
    case Value::value_t::number_float: return "floating point number";
    case Value::value_t::binary: return "binary";
    case Value::value_t::discarded: return "discarded";
  }
  return "unknown";
}

void Node::fail(JsonError::Kind kind, std::string message) const {
  JsonError e;
  e.kind = kind;
  e.message = std::move(message);
  e.path = path_;
  sink_->set(std::move(e));
}

void Node::type_error(std::string_view expected) const {
  // An absent member reads as "nothing", for example "invalid type: nothing, expected a string".
  std::string got = value_ == nullptr ? "nothing" : std::string(type_name(*value_));
  fail(JsonError::Kind::Type, "invalid type: " + got + ", expected " + std::string(expected));
}

bool Node::expect_object() const {
  if (value_ == nullptr || !value_->is_object()) {
    type_error("an object");
    return false;
  }
  return ok();
}

Node Node::member(std::string_view key) const {
  // Absence carries through chains: member() of an absent node is absent without an error, and
  // required() at the end decides whether that is a failure.
  if (value_ == nullptr) return Node(nullptr, join_path(path_, key), *sink_);  // absent stays absent
  if (!value_->is_object()) {
    // Only the first failure along a chain is reported.
    if (ok()) type_error("an object");
    return Node(nullptr, join_path(path_, key), *sink_);
  }
  auto it = value_->find(key);
  return Node(it == value_->end() ? nullptr : &*it, join_path(path_, key), *sink_);
}

Node Node::required(std::string_view key) const {
  Node child = member(key);
  // The error takes the parent's path, and the message names the missing key.
  if (child.absent() && ok()) {
    JsonError e;
    e.kind = JsonError::Kind::Missing;
    e.message = "missing field `" + std::string(key) + "`";
    e.path = path_;
    sink_->set(std::move(e));
  }
  return child;
}

std::string Node::as_string() const {
  if (value_ == nullptr || !value_->is_string()) {
    type_error("a string");
    return {};
  }
  return value_->get_ref<const std::string&>();
}

double Node::as_f64() const {
  if (value_ == nullptr || !value_->is_number()) {
    type_error("a number");
    return 0.0;
  }
  return value_->get<double>();
}

std::int64_t Node::as_i64() const {
  // nlohmann's is_number_integer also holds for unsigned values, so those are range-checked here;
  // 9223372036854775808 is stored as unsigned and is refused.
  if (value_ != nullptr && value_->is_number_integer()) {
    if (value_->is_number_unsigned()) {
      const auto u = value_->get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        fail(JsonError::Kind::Type, "invalid value: integer out of range for i64");
        return 0;
      }
      return static_cast<std::int64_t>(u);
    }
    return value_->get<std::int64_t>();
  }
  // Floats, even 1.0, are not accepted as integers.
  type_error("i64");
  return 0;
}

std::uint64_t Node::as_u64() const {
  if (value_ != nullptr && value_->is_number_unsigned()) return value_->get<std::uint64_t>();
  // An integer that is not unsigned is negative here, so -1 fails as out of range for u64.
  if (value_ != nullptr && value_->is_number_integer()) {
    fail(JsonError::Kind::Type, "invalid value: integer out of range for u64");
    return 0;
  }
  type_error("u64");
  return 0;
}

std::uint32_t Node::as_u32() const {
  // If as_u64 failed, it already recorded the error and returned 0, which passes this check, so
  // only one error is recorded.
  const std::uint64_t v = as_u64();
  if (v > std::numeric_limits<std::uint32_t>::max()) {
    fail(JsonError::Kind::Type, "invalid value: integer out of range for u32");
    return 0;
  }
  return static_cast<std::uint32_t>(v);
}

bool Node::as_bool() const {
  if (value_ == nullptr || !value_->is_boolean()) {
    type_error("a boolean");
    return false;
  }
  return value_->get<bool>();
}

std::optional<std::string> Node::as_optional_string() const {
  // Absent or null gives nullopt. A value of the wrong type still records an error and returns the
  // fallback wrapped, such as an empty string.
  if (absent_or_null()) return std::nullopt;
  return as_string();
}
std::optional<double> Node::as_optional_f64() const {
  if (absent_or_null()) return std::nullopt;
  return as_f64();
}
std::optional<std::int64_t> Node::as_optional_i64() const {
  if (absent_or_null()) return std::nullopt;
  return as_i64();
}
std::optional<std::uint64_t> Node::as_optional_u64() const {
  if (absent_or_null()) return std::nullopt;
  return as_u64();
}
std::optional<bool> Node::as_optional_bool() const {
  if (absent_or_null()) return std::nullopt;
  return as_bool();
}

void Node::for_each_element(const std::function<void(const Node&)>& each) const {
  if (value_ == nullptr || !value_->is_array()) {
    type_error("a sequence");
    return;
  }
  std::size_t index = 0;
  for (const Value& element : *value_) {
    // The check runs before each element, so an error raised inside each stops the walk at the
    // next element.
    if (!ok()) return;
    // Element paths add the index, giving items[0], items[1] and so on.
    each(Node(&element, path_ + "[" + std::to_string(index++) + "]", *sink_));
  }
}

}  // namespace meterlo::json
