// The final answer to a request (interim 1xx answers are left out).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/headers.h"

namespace meterlo::http {

struct Response {
  std::uint16_t status = 0;
  Headers headers;   // in arrival order
  std::string body;  // raw bytes; empty when the body went to a BodyStream

  // The first header of that name (any case).
  std::optional<std::string> header(std::string_view name) const { return find_header(headers, name); }
};

}  // namespace meterlo::http
