// A request that got no usable answer, as a value. Transport failures
// never throw.
#pragma once

#include <cstdint>
#include <string>

namespace meterlo::http {

enum class ErrorCode {
  InvalidRequest,   // a header name or value, or the URL, cannot be sent; nothing was sent
  InvalidBody,      // the multipart body could not be built; nothing was sent
  CouldNotResolve,  // the host name did not resolve
  CouldNotConnect,
  Tls,              // the TLS handshake or the certificate check failed
  TimedOut,         // connect, stall or total time-out
  SendFailed,
  ReceiveFailed,    // the connection broke off or the answer was not HTTP
  BodyTooLarge,     // a 2xx answer beyond the request's max_success_body_bytes
  OutOfMemory,
  Other,
};

struct Error {
  ErrorCode code = ErrorCode::Other;
  // The final answer's status when its status line and headers had all
  // arrived before the failure; 0 when no answer came.
  std::uint16_t status = 0;
  // The whole text: for a transfer failure, libcurl's text for its code,
  // then ": " and the detail when there is one ("Couldn't connect to
  // server: Failed to connect to ..."). Never holds a header value.
  std::string message;
  // libcurl's detail of this failure alone; may be empty.
  std::string detail;
};

}  // namespace meterlo::http
