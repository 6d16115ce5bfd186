// Where a streamed answer goes: its head first, then its body piece by
// piece as it arrives, so a large download never sits whole in memory.
#pragma once

#include <functional>
#include <string_view>

#include "http/response.h"

namespace meterlo::http {

// Both run on the thread that called send(), inside the transfer, and must
// not throw (an exception there ends the process). Returning false stops
// the transfer at once: send() then answers the response as far as it came.
struct BodyStream {
  // Once the final answer's status and headers are in, before its body
  // (`head.body` is empty). Optional.
  std::function<bool(const Response& head)> on_head;
  // Each piece of the final answer's body, in order, pieces of any size.
  // Optional: without it the body is dropped.
  std::function<bool(std::string_view piece)> on_piece;
};

}  // namespace meterlo::http
