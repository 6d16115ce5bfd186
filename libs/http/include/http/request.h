// What to send: one HTTP request.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "http/headers.h"
#include "http/part.h"

namespace meterlo::http {

struct Request {
  std::string method = "GET";
  std::string url;
  // Never put into a message: a value may be a token. A field with an
  // empty value is sent empty.
  Headers headers;
  std::optional<std::string> body;
  // When not empty: the body is these parts as multipart/form-data, with
  // Content-Type and boundary set by the client (`body` is ignored).
  std::vector<Part> multipart;
  // A 2xx answer whose Content-Length or body goes beyond this many bytes
  // fails with BodyTooLarge as soon as that is known; other answers are
  // read whole, so their text can be reported.
  std::optional<std::uint64_t> max_success_body_bytes;
  // The whole exchange, connecting included, must end within this.
  std::optional<std::chrono::milliseconds> total_timeout = std::nullopt;
};

}  // namespace meterlo::http
