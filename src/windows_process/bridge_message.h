// One call as the bridge script posts it:
//   {"cmd": NAME, "args": {...}, "window": LABEL}
// read by the program's strict JSON rule (a member given twice, or nesting
// past the depth limit, make it unreadable like any malformed text).
//
// JSON.stringify writes a lone UTF-16 surrogate (a string cut inside an
// emoji, say) as its escape "\ud83d", which no UTF-8 text can hold; such an
// escape is read as U+FFFD, as the page's own text encoder would write it.
//
// Threads: any.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "meterlo/strict_json.h"

namespace meterlo::shell {

struct BridgeMessage {
  std::string command;
  std::string window;
  json::Value args;
};

// The message, or nullopt when it is unreadable or lacks a text `cmd`, a
// text `window` or an object `args`.
std::optional<BridgeMessage> read_bridge_message(std::string_view text);

// `json_text` with every \u escape of a lone surrogate (one not part of a
// high-low pair) replaced by \ufffd; escapes and text outside strings are
// left as they are.
std::string replace_lone_surrogate_escapes(std::string_view json_text);

}  // namespace meterlo::shell
