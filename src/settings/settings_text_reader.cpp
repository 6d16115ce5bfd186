// Reading Settings and ProviderProfile straight from JSON text. Unlike the
// parsed-value reader this one sees members in document order, so a name
// given twice is refused, and it knows where it stopped: every message ends
// with " at line L column C" (line 1-based; column = bytes of that line read
// so far, so the column of the last byte read).
//
// Malformed text gets a short message of our own that never quotes the
// input: the text may come from a backup document that holds more than
// settings.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "meterlo/utf8.h"
#include "settings/settings.h"
#include "settings/settings_reading.h"

namespace meterlo::settings {
namespace {

// Nesting limit for arrays and objects, including those that skip_value walks through. open()
// refuses the 129th open bracket with "recursion limit exceeded" before depth_ grows.
constexpr int kMaxDepth = 128;

// A number token as number_token classified it. Only the member that kind names is meaningful; the
// others keep their zero defaults.
struct Number {
  enum class Kind { unsigned_integer, signed_integer, floating };
  Kind kind = Kind::unsigned_integer;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double d = 0.0;

  // Widens whichever member is active, which is how read_f64 accepts integer tokens as well as
  // fractions. An unsigned value above 2^53 may lose its low digits here.
  double as_double() const {
    switch (kind) {
      case Kind::unsigned_integer:
        return static_cast<double>(u);
      case Kind::signed_integer:
        return static_cast<double>(i);
      case Kind::floating:
        return d;
    }
    return d;
  }
  // The text an error message uses to name the value found, built by the detail helpers so that
  // each kind is described in its own form.
  std::string describe() const {
    switch (kind) {
      case Kind::unsigned_integer:
        return detail::found_unsigned(u);
      case Kind::signed_integer:
        return detail::found_signed(i);
      case Kind::floating:
        return detail::found_float(d);
    }
    return {};
  }
};

// Takes an int so that peek()'s -1 at the end of the text is simply not a digit.
bool is_digit(int c) {
  return c >= '0' && c <= '9';
}

// The value of one hex digit of either case, or -1, which hex4 reports as "invalid escape".
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Encodes one code point in one to four bytes. Its only caller passes the value of four hex digits
// or of a joined surrogate pair, never a lone surrogate. Example: 0xE9 takes the two-byte branch,
// giving 0xC0|(0xE9>>6) = 0xC3, then 0x80|(0xE9&0x3F) = 0xA9.
void append_utf8(std::string& out, std::uint32_t code_point) {
  auto byte = [&](std::uint32_t b) { out += static_cast<char>(static_cast<unsigned char>(b)); };
  if (code_point < 0x80) {
    byte(code_point);
  } else if (code_point < 0x800) {
    byte(0xC0 | (code_point >> 6));
    byte(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    byte(0xE0 | (code_point >> 12));
    byte(0x80 | ((code_point >> 6) & 0x3F));
    byte(0x80 | (code_point & 0x3F));
  } else {
    byte(0xF0 | (code_point >> 18));
    byte(0x80 | ((code_point >> 12) & 0x3F));
    byte(0x80 | ((code_point >> 6) & 0x3F));
    byte(0x80 | (code_point & 0x3F));
  }
}

// A number token from_chars could not hold: too large (an error) or so small
// that it is zero. Decides by the position of the first significant digit.
bool overflows(std::string_view token) {
  std::string_view mantissa = token;
  long long exponent = 0;
  if (const auto e = token.find_first_of("eE"); e != std::string_view::npos) {
    mantissa = token.substr(0, e);
    std::string_view digits = token.substr(e + 1);
    const bool negative = !digits.empty() && digits.front() == '-';
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
    for (char c : digits) {
      // Clamped so that a long exponent cannot overflow long long; an exponent that large decides
      // the result on its own anyway.
      exponent = std::min<long long>(exponent * 10 + (c - '0'), 1'000'000'000);
    }
    if (negative) exponent = -exponent;
  }
  if (!mantissa.empty() && mantissa.front() == '-') mantissa.remove_prefix(1);
  const auto dot = mantissa.find('.');
  const std::string_view whole = mantissa.substr(0, dot);
  const std::string_view fraction = dot == std::string_view::npos ? std::string_view() : mantissa.substr(dot + 1);
  const auto first = whole.find_first_not_of('0');
  // With n digits from the first nonzero one, the leading digit sits at 10^(n-1+exponent). The
  // value is at least 1 exactly when n+exponent > 0, and an out-of-range value of at least 1 is
  // too large. Example: "1e400" gives 1+400 > 0, so it overflows.
  if (first != std::string_view::npos) return static_cast<long long>(whole.size() - first) + exponent > 0;
  const auto first_fraction = fraction.find_first_not_of('0');
  // An all-zero mantissa is zero whatever its exponent, never too large.
  if (first_fraction == std::string_view::npos) return false;
  // The first nonzero fraction digit sits at 10^(exponent-first_fraction-1). Example:
  // "0.0001e-400" gives first_fraction 3 and -400-3, which is not above 0, so it is an underflow
  // that reads as zero.
  return exponent - static_cast<long long>(first_fraction) > 0;
}

// A source over JSON text; see settings_reading.h. Reads lazily, so a value
// that fails stops the read before anything after it is looked at.
class TextIn {
 public:
  // Keeps only a view: the text must outlive the reader. Every position is a byte offset into it.
  explicit TextIn(std::string_view text) : text_(text) {}

  // Empty until the first failure. fail_at keeps that first message, so later failures while the
  // read unwinds cannot move the reported position.
  const std::string& error() const { return error_; }

  // An error at the position reached so far.
  void fail(std::string message) { fail_at(std::move(message), index_); }

  // After the top-level value only white space may follow.
  bool finish() {
    skip_ws();
    if (index_ < text_.size()) return syntax_error("trailing characters");
    return true;
  }

  // Anything but t or f is described by type_error, which reads a scalar to name it. A word such
  // as "tru" fails inside literal instead.
  bool read_bool(bool& out) {
    skip_ws();
    if (peek() == 't') {
      out = true;
      return literal("true");
    }
    if (peek() == 'f') {
      out = false;
      return literal("false");
    }
    return type_error(detail::kWantBool);
  }

  bool read_string(std::string& out) {
    skip_ws();
    if (peek() != '"') return type_error(detail::kWantString);
    return string_token(out);
  }

  // Only a non-negative integer token passes. Example: "-0" is a signed integer with i == 0 and
  // reads as 0. "-5" fails as an invalid value, and "1.0" or "1e2" fail as an invalid type, since
  // any fraction or exponent makes the token floating.
  bool read_u64(std::uint64_t& out) {
    skip_ws();
    if (!starts_number()) return type_error(detail::kWantU64);
    Number n;
    if (!number_token(n)) return false;
    switch (n.kind) {
      case Number::Kind::unsigned_integer:
        out = n.u;
        return true;
      case Number::Kind::signed_integer:
        if (n.i >= 0) {  // "-0"
          out = static_cast<std::uint64_t>(n.i);
          return true;
        }
        fail(detail::invalid_value(n.describe(), detail::kWantU64));
        return false;
      case Number::Kind::floating:
        break;
    }
    fail(detail::invalid_type(n.describe(), detail::kWantU64));
    return false;
  }

  // Accepts every number token. number_token has already refused magnitudes beyond double range,
  // so the conversion here cannot fail.
  bool read_f64(double& out) {
    skip_ws();
    if (!starts_number()) return type_error(detail::kWantF64);
    Number n;
    if (!number_token(n)) return false;
    out = n.as_double();
    return true;
  }

  // Consumes a null when one is there. Otherwise it leaves the position untouched so that the
  // caller reads the value itself. Any word starting with n must be exactly "null".
  bool read_null(bool& is_null) {
    skip_ws();
    is_null = peek() == 'n';
    return !is_null || literal("null");
  }

  template <class Element>
  bool read_seq(Element&& element) {
    skip_ws();
    if (peek() != '[') return type_error(detail::kWantSequence);
    if (!open()) return false;
    skip_ws();
    if (peek() == ']') return close();
    while (true) {
      if (!element(*this)) return false;
      skip_ws();
      if (peek() == ',') {
        ++index_;
        skip_ws();
        if (peek() == ']') return syntax_error("trailing comma");
        continue;
      }
      if (peek() == ']') return close();
      return syntax_error(at_end() ? "EOF while parsing a list" : "expected `,` or `]`");
    }
  }

  template <class Member>
  bool read_map(Member&& member) {
    skip_ws();
    if (peek() != '{') return type_error(detail::kWantMap);
    // member is called after the colon has been consumed, with the key it may keep.
    return object([&](std::string key) { return colon() && member(std::move(key), *this); });
  }

  // A text naming a variant, or the map form {"variant": null}. Anything
  // else is no value an enumeration can start with.
  bool read_variant(std::span<const std::string_view> names, std::size_t& index) {
    // Example: {"name": null} selects that name. {} fails as an invalid value "map", and {"a":
    // null, "b": null} fails at the comma, since the map form takes exactly one member.
    skip_ws();
    if (peek() == '"') {
      std::string text;
      return string_token(text) && variant(names, text, index);
    }
    if (peek() != '{') return syntax_error(at_end() ? "EOF while parsing a value" : "expected value");
    if (!open()) return false;
    skip_ws();
    if (peek() != '"') {
      if (peek() == '}') {
        ++index_;
        fail(detail::invalid_value("map", detail::kWantSingleKeyMap));
        return false;
      }
      return syntax_error(at_end() ? "EOF while parsing an object" : "key must be a string");
    }
    std::string text;
    if (!string_token(text) || !variant(names, text, index) || !colon()) return false;
    skip_ws();
    if (peek() == 'n') {
      if (!literal("null")) return false;
    } else {
      // A value other than null in the map form is an invalid type where a unit was wanted.
      return type_error(detail::kWantUnit);
    }
    skip_ws();
    if (peek() == '}') return close();
    if (peek() == ',') return syntax_error(detail::invalid_value("map", detail::kWantSingleKeyMap));
    return syntax_error(at_end() ? "EOF while parsing an object" : "expected `,` or `}`");
  }

  template <class Classify, class ReadField>
  bool read_members(std::string_view wanted, Classify&& classify, ReadField&& read_field) {
    // classify is called before the colon is read. It returns a field index, detail::kFailed once
    // it has recorded an error, or detail::kSkip for a member whose value is walked and dropped.
    skip_ws();
    if (peek() != '{') return type_error(wanted);
    return object([&](std::string key) {
      const int field = classify(key);
      if (field == detail::kFailed || !colon()) return false;
      if (field == detail::kSkip) return skip_value();
      return read_field(field, *this);
    });
  }

 private:
  // ---- positions and errors ----

  void fail_at(std::string message, std::size_t consumed) {
    if (!error_.empty()) return;
    const std::size_t end = std::min(consumed, text_.size());
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < end; ++i) {
      if (text_[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    }
    error_ = std::move(message) + " at line " + std::to_string(line) + " column " + std::to_string(end - line_start);
  }

  // An error about the byte about to be read (its own column).
  bool syntax_error(std::string_view message) {
    // Counting the byte about to be read makes the column name that byte itself. At the end of the
    // text, fail_at clamps the count to the text's size.
    fail_at(std::string(message), index_ + 1);
    return false;
  }

  // "invalid type" naming the value found here; scalars are read to be
  // described, containers are not entered.
  bool type_error(std::string_view wanted) {
    // If the value found is itself malformed, describe has already recorded that syntax error, and
    // it is the one reported.
    std::string found;
    if (!describe(found)) return false;
    fail(detail::invalid_type(found, wanted));
    return false;
  }

  // Scalars are consumed to describe them; brackets are only peeked at, so a container is named
  // "sequence" or "map" without being read.
  bool describe(std::string& found) {
    skip_ws();
    const int c = peek();
    if (c == '"') {
      std::string text;
      if (!string_token(text)) return false;
      found = detail::found_string(text);
      return true;
    }
    if (starts_number()) {
      Number n;
      if (!number_token(n)) return false;
      found = n.describe();
      return true;
    }
    if (c == 't' || c == 'f') {
      found = detail::found_bool(c == 't');
      return literal(c == 't' ? "true" : "false");
    }
    if (c == 'n') {
      found = "null";
      return literal("null");
    }
    if (c == '[') {
      found = "sequence";
      return true;
    }
    if (c == '{') {
      found = "map";
      return true;
    }
    return syntax_error(at_end() ? "EOF while parsing a value" : "expected value");
  }

  // ---- tokens ----

  bool at_end() const { return index_ >= text_.size(); }
  // Returns the byte as unsigned, so bytes of 0x80 and above stay positive and -1 means only the
  // end of the text.
  int peek() const { return at_end() ? -1 : static_cast<unsigned char>(text_[index_]); }
  bool starts_number() const { return peek() == '-' || is_digit(peek()); }

  // Only the four JSON white-space bytes are skipped. Any other byte, such as a form feed, stops
  // here and fails later as unexpected.
  void skip_ws() {
    while (!at_end()) {
      const char c = text_[index_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
      ++index_;
    }
  }

  // Example: "tru" at the end of the text fails as EOF, while "trux" fails as "expected ident" at
  // the x.
  bool literal(std::string_view word) {
    for (char expected : word) {
      if (at_end()) return syntax_error("EOF while parsing a value");
      if (text_[index_] != expected) return syntax_error("expected ident");
      ++index_;
    }
    return true;
  }

  // Exact byte comparison in the order given. An unknown name fails with a message listing the
  // names.
  bool variant(std::span<const std::string_view> names, std::string_view text, std::size_t& index) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == text) {
        index = i;
        return true;
      }
    }
    fail(detail::unknown_variant(text, names));
    return false;
  }

  bool colon() {
    skip_ws();
    if (peek() != ':') return syntax_error(at_end() ? "EOF while parsing an object" : "expected `:`");
    ++index_;
    return true;
  }

  // Each open is paired with a close. close() expects the caller to have seen the closing bracket
  // already, and it moves past it.
  bool open() {
    if (depth_ >= kMaxDepth) return syntax_error("recursion limit exceeded");
    ++depth_;
    ++index_;
    return true;
  }

  bool close() {
    --depth_;
    ++index_;
    return true;
  }

  // Walks the members of the object starting here; on_member(key) reads the
  // colon and the value.
  template <class OnMember>
  bool object(OnMember&& on_member) {
    // Keys are read here without any check against one another; whatever is done about repeated
    // names is left to on_member.
    if (!open()) return false;
    skip_ws();
    if (peek() == '}') return close();
    while (true) {
      skip_ws();
      if (peek() != '"') return syntax_error(at_end() ? "EOF while parsing an object" : "key must be a string");
      std::string key;
      if (!string_token(key) || !on_member(std::move(key))) return false;
      skip_ws();
      if (peek() == ',') {
        ++index_;
        skip_ws();
        if (peek() == '}') return syntax_error("trailing comma");
        continue;
      }
      if (peek() == '}') return close();
      return syntax_error(at_end() ? "EOF while parsing an object" : "expected `,` or `}`");
    }
  }

  bool string_token(std::string& out) {
    // The caller has checked that the current byte is the opening quote.
    ++index_;  // the opening quote
    out.clear();
    while (true) {
      if (at_end()) return syntax_error("EOF while parsing a string");
      const char c = text_[index_];
      if (c == '"') {
        ++index_;
        break;
      }
      // Raw control bytes, tab and newline included, must be escaped inside a string.
      if (static_cast<unsigned char>(c) < 0x20) {
        return syntax_error("control character (\\u0000-\\u001F) found while parsing a string");
      }
      if (c != '\\') {
        out += c;
        ++index_;
        continue;
      }
      ++index_;
      if (at_end()) return syntax_error("EOF while parsing a string");
      const char escape = text_[index_];
      switch (escape) {
        case '"':
        case '\\':
        case '/':
          out += escape;
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          ++index_;
          std::uint32_t code_point = 0;
          if (!hex4(code_point)) return false;
          // A trailing half with no leading half before it is refused.
          if (code_point >= 0xDC00 && code_point <= 0xDFFF) {
            fail("invalid unicode code point");
            return false;
          }
          if (code_point >= 0xD800 && code_point <= 0xDBFF) {
            // A leading surrogate must be followed by its trailing half.
            if (text_.substr(index_, 2) != "\\u") return syntax_error("invalid unicode code point");
            index_ += 2;
            std::uint32_t low = 0;
            if (!hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) {
              fail("invalid unicode code point");
              return false;
            }
            code_point = 0x10000 + ((code_point - 0xD800) << 10) + (low - 0xDC00);
          }
          append_utf8(out, code_point);
          continue;  // index_ is already past the digits
        }
        default:
          return syntax_error("invalid escape");
      }
      // Steps past the single letter of a one-character escape.
      ++index_;
    }
    // Escapes always decode to valid UTF-8, so this checks the raw bytes.
    if (!is_valid_utf8(out)) {
      fail("invalid UTF-8 in string");
      return false;
    }
    return true;
  }

  // Reads the four digits after "\u" and moves past them.
  bool hex4(std::uint32_t& out) {
    out = 0;
    for (int k = 0; k < 4; ++k) {
      if (at_end()) return syntax_error("EOF while parsing a string");
      const int digit = hex_value(text_[index_]);
      if (digit < 0) return syntax_error("invalid escape");
      out = out * 16 + static_cast<std::uint32_t>(digit);
      ++index_;
    }
    return true;
  }

  bool digits() {
    // Requires at least one digit, then takes the whole run.
    if (!is_digit(peek())) return syntax_error(at_end() ? "EOF while parsing a value" : "invalid number");
    while (is_digit(peek())) ++index_;
    return true;
  }

  // Integers without fraction or exponent stay integers, unsigned when not
  // negative; those beyond 64 bits become doubles, as in the parsed value.
  bool number_token(Number& out) {
    const std::size_t start = index_;
    const bool negative = peek() == '-';
    if (negative) ++index_;
    // A leading zero stands alone. In "012" the token ends after the 0, and the caller then meets
    // the 1 as an unexpected byte.
    if (peek() == '0') {
      ++index_;
    } else if (!digits()) {
      return false;
    }
    bool is_float = false;
    if (peek() == '.') {
      ++index_;
      is_float = true;
      if (!digits()) return false;
    }
    if (peek() == 'e' || peek() == 'E') {
      ++index_;
      is_float = true;
      if (peek() == '+' || peek() == '-') ++index_;
      if (!digits()) return false;
    }
    const std::string_view token = text_.substr(start, index_ - start);

    if (!is_float) {
      // The sign is handled apart, so the magnitude is parsed as unsigned. Example:
      // "18446744073709551615" stays unsigned, while one more makes from_chars fail and the token
      // falls through to a double. "-9223372036854775808" equals kMinMagnitude and maps to
      // INT64_MIN.
      const std::string_view magnitude_text = token.substr(negative ? 1 : 0);
      std::uint64_t magnitude = 0;
      const auto [ptr, ec] =
          std::from_chars(magnitude_text.data(), magnitude_text.data() + magnitude_text.size(), magnitude);
      (void)ptr;
      constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;  // |INT64_MIN|
      if (ec == std::errc() && !negative) {
        out.kind = Number::Kind::unsigned_integer;
        out.u = magnitude;
        return true;
      }
      if (ec == std::errc() && magnitude <= kMinMagnitude) {
        out.kind = Number::Kind::signed_integer;
        out.i = magnitude == kMinMagnitude ? std::numeric_limits<std::int64_t>::min()
                                           : -static_cast<std::int64_t>(magnitude);
        return true;
      }
    }
    out.kind = Number::Kind::floating;
    // Integers that did not fit in 64 bits reach this line too, besides tokens with a fraction or
    // an exponent.
    const auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), out.d);
    (void)ptr;
    if (ec == std::errc::result_out_of_range) {
      if (overflows(token)) {
        fail("number out of range");
        return false;
      }
      // An underflow reads as zero but keeps the token's sign.
      out.d = negative ? -0.0 : 0.0;
    } else if (ec != std::errc()) {
      fail("invalid number");
      return false;
    }
    return true;
  }

  // Reads any value and drops it: unknown members may hold anything, but it
  // must still be well-formed JSON within the nesting limit.
  bool skip_value() {
    // Unlike the typed readers, it accepts any kind of value. Nesting still counts against
    // kMaxDepth through read_seq and object.
    skip_ws();
    const int c = peek();
    if (c == '"') {
      std::string ignored;
      return string_token(ignored);
    }
    if (starts_number()) {
      Number ignored;
      return number_token(ignored);
    }
    if (c == 't') return literal("true");
    if (c == 'f') return literal("false");
    if (c == 'n') return literal("null");
    if (c == '[') return read_seq([](TextIn& in) { return in.skip_value(); });
    if (c == '{') return object([&](std::string) { return colon() && skip_value(); });
    return syntax_error(at_end() ? "EOF while parsing a value" : "expected value");
  }

  std::string_view text_;
  std::size_t index_ = 0;
  // Raised by open() and lowered by close(); it is not restored on failure, since a failed read is
  // abandoned.
  int depth_ = 0;
  std::string error_;
};

// The top-level value comes first; finish() runs only after it succeeded, so "{} x" fails with
// "trailing characters". Either failure returns the first recorded message.
template <class T, class Read>
Result<T, std::string> read_text(std::string_view text, Read&& read) {
  TextIn in(text);
  T out{};
  // An error that reaches here without a message would return an empty string, so every false path
  // above records one first.
  if (!read(in, out) || !in.finish()) return fail(in.error());
  return out;
}

}  // namespace

Result<Settings, std::string> Settings::deserialize(std::string_view text) {
  // Settings text is read by the shared detail reader through this source, then finished as a
  // top-level value.
  return read_text<Settings>(text, [](TextIn& in, Settings& out) { return detail::read_settings(in, out); });
}

Result<ProviderProfile, std::string> ProviderProfile::deserialize(std::string_view text) {
  return read_text<ProviderProfile>(text,
                                    [](TextIn& in, ProviderProfile& out) { return detail::read_profile(in, out); });
}

Result<tessun::ProviderKind, std::string> provider_kind_deserialize(std::string_view text) {
  // Takes only a kind name or its single-member map form, as read_variant allows.
  return read_text<tessun::ProviderKind>(
      text, [](TextIn& in, tessun::ProviderKind& out) { return detail::read_enum(in, detail::provider_kinds(), out); });
}

}  // namespace meterlo::settings
