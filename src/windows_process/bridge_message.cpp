#include "windows_process/bridge_message.h"

namespace meterlo::shell {
namespace {

// The code unit of a "\uXXXX" escape starting at `at`, or -1.
int escaped_unit(std::string_view text, std::size_t at) {
  // A full escape needs six characters, backslash, 'u' and four hex digits; a shorter tail or any
  // non-hex digit yields -1.
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
  int unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    const char c = text[i];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return -1;
    }
    unit = unit * 16 + digit;
  }
  return unit;
}

bool is_high_surrogate(int unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
bool is_low_surrogate(int unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

}  // namespace

std::string replace_lone_surrogate_escapes(std::string_view text) {
  constexpr std::string_view kReplacement = "\\ufffd";
  constexpr std::size_t kEscapeLength = 6;
  std::string out;
  out.reserve(text.size());
  // Quotes only switch this flag outside an escape, since an escaped quote is consumed two
  // characters at a time below and never reaches the quote check.
  bool in_string = false;
  std::size_t at = 0;
  while (at < text.size()) {
    const char c = text[at];
    if (!in_string) {
      in_string = c == '"';
      out += c;
      ++at;
      continue;
    }
    if (c == '"') {
      in_string = false;
      out += c;
      ++at;
      continue;
    }
    // A backslash as the very last character is copied as is and left to the parser.
    if (c != '\\' || at + 1 >= text.size()) {
      out += c;
      ++at;
      continue;
    }
    const int unit = escaped_unit(text, at);
    if (unit < 0) {  // another escape ("\\", "\""...) or a malformed one: the parser judges it
      // Consuming both characters of "\\" keeps a following "u" from being taken as the start of a
      // new escape.
      out.append(text.substr(at, 2));
      at += 2;
      continue;
    }
    // When the next six characters do not form an escape, escaped_unit gives -1, which is no low
    // surrogate, so a high surrogate at the end of the text falls through to the replacement.
    if (is_high_surrogate(unit) && is_low_surrogate(escaped_unit(text, at + kEscapeLength))) {
      out.append(text.substr(at, 2 * kEscapeLength));
      at += 2 * kEscapeLength;
      continue;
    }
    if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
      out.append(kReplacement);
    } else {
      out.append(text.substr(at, kEscapeLength));
    }
    at += kEscapeLength;
  }
  return out;
}

std::optional<BridgeMessage> read_bridge_message(std::string_view text) {
  // Most messages hold no \u escape at all; only those are copied.
  auto parsed = text.find("\\u") == std::string_view::npos ? json::parse_strict(text)
                                                           : json::parse_strict(replace_lone_surrogate_escapes(text));
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto& object = *parsed;
  // All three members are required with the stated types; a missing one or a wrong type makes the
  // whole message unreadable.
  const auto command = object.find("cmd"), window = object.find("window"), args = object.find("args");
  if (command == object.end() || !command->is_string() || window == object.end() || !window->is_string() ||
      args == object.end() || !args->is_object()) {
    return std::nullopt;
  }
  return BridgeMessage{command->get<std::string>(), window->get<std::string>(), std::move(*args)};
}

}  // namespace meterlo::shell
