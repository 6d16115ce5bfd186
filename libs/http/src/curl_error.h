// libcurl's codes turned into our errors: the one place that knows them.
#pragma once

#include <curl/curl.h>

#include <cstdint>

#include "http/error.h"

namespace meterlo::http::detail {

ErrorCode error_code_of(CURLcode code);

// A failed transfer: libcurl's text for `code`, then ": " and the error
// buffer's text when it has one.
Error transfer_error(CURLcode code, const char* error_buffer, std::uint16_t status);

}  // namespace meterlo::http::detail
