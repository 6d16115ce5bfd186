// The page bridge's message reader (shell/bridge_message.h): the strict
// reading of {"cmd", "args", "window"} and the rewriting of lone surrogate
// escapes that comes before it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "meterlo/strict_json.h"
#include "meterlo/utf8.h"
#include "windows_process/bridge_message.h"

using meterlo::json::Value;
using meterlo::shell::BridgeMessage;
using meterlo::shell::read_bridge_message;
using meterlo::shell::replace_lone_surrogate_escapes;

namespace {

// The deepest nesting of arrays and objects outside strings.
int nesting_depth(std::string_view text) {
  int depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

// Every text in the value, member names too, is UTF-8 that the dispatcher
// and the log can write (nlohmann's dump throws on anything else).
bool all_text_valid(const Value& value) {
  if (value.is_string()) return meterlo::is_valid_utf8(value.get_ref<const std::string&>());
  if (value.is_object()) {
    for (const auto& [name, member] : value.items()) {
      if (!meterlo::is_valid_utf8(name) || !all_text_valid(member)) return false;
    }
  }
  if (value.is_array()) return std::all_of(value.begin(), value.end(), all_text_valid);
  return true;
}

bool same(const BridgeMessage& a, const BridgeMessage& b) {
  return a.command == b.command && a.window == b.window && a.args == b.args;
}

// The message as the bridge script writes it, `ascii`: every character
// outside ASCII as a \u escape, the way JSON.stringify's output looks after
// an escaping step (astral characters as surrogate pairs).
std::string written(const BridgeMessage& message, bool ascii) {
  const Value call = {{"cmd", message.command}, {"args", message.args}, {"window", message.window}};
  return call.dump(-1, ' ', ascii);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // The rewriting keeps every byte outside a lone surrogate's escape and
  // swaps that escape for one of the same length; done once, it is done.
  const std::string rewritten = replace_lone_surrogate_escapes(text);
  FUZZ_CHECK(rewritten.size() == text.size());
  FUZZ_CHECK(replace_lone_surrogate_escapes(rewritten) == rewritten);
  if (text.find("\\u") == std::string_view::npos) FUZZ_CHECK(rewritten == text);
  // Text the strict reader takes as it is holds no lone surrogate: nothing changes.
  const auto direct = meterlo::json::parse_strict(text);
  if (direct) FUZZ_CHECK(rewritten == text);

  const auto message = read_bridge_message(text);
  if (!message) {
    // Refusing is the rewriting's business only for lone surrogates; the
    // text read as it is must be refused (or not be a call) too.
    if (direct && direct->is_object()) {
      const auto cmd = direct->find("cmd"), window = direct->find("window"), args = direct->find("args");
      FUZZ_CHECK(cmd == direct->end() || !cmd->is_string() || window == direct->end() || !window->is_string() ||
                 args == direct->end() || !args->is_object());
    }
    return 0;
  }

  // What is accepted is one whole value within the limits.
  FUZZ_CHECK(text.find('\0') == std::string_view::npos);
  FUZZ_CHECK(meterlo::is_valid_utf8(text));
  FUZZ_CHECK(nesting_depth(text) <= meterlo::json::kMaxDepth);
  FUZZ_CHECK(message->args.is_object());
  FUZZ_CHECK(meterlo::is_valid_utf8(message->command));
  FUZZ_CHECK(meterlo::is_valid_utf8(message->window));
  FUZZ_CHECK(all_text_valid(message->args));
  if (direct) {
    FUZZ_CHECK(message->command == direct->at("cmd").get<std::string>());
    FUZZ_CHECK(message->args == direct->at("args"));
  }

  // The call written again, in UTF-8 or all in escapes, reads back the same.
  for (const bool ascii : {false, true}) {
    const auto again = read_bridge_message(written(*message, ascii));
    FUZZ_CHECK(again && same(*again, *message));
  }
  return 0;
}
