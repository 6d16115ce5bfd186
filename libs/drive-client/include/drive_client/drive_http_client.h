// The Drive backup's own HTTP client: a meterlo::http::Client of its own
// (its own connection pool). It carries every Drive, token and revocation
// request, and nothing else: the provider clients have a client of their
// own.
//
// Beyond a plain request it builds multipart/form-data bodies (so they go
// out with a Content-Length) and can refuse a successful answer's body
// beyond a size limit while it arrives.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "http/client.h"
#include "http/part.h"
#include "http/request.h"
#include "http/response.h"
#include "meterlo/result.h"

namespace meterlo::drive {

// The answer: status, the final answer's headers and the raw body.
using HttpResponse = meterlo::http::Response;
using HttpHeaders = meterlo::http::Headers;
// One part of a multipart/form-data body; `data` must outlive the send.
using MultipartPart = meterlo::http::Part;
// Header values never reach a message: they may be tokens.
using HttpRequest = meterlo::http::Request;

struct HttpClientOptions {
  // A stalled connection must not hold a worker thread forever.
  long connect_timeout_seconds = 30;
  long low_speed_time_seconds = 60;  // abort when slower than 1 byte/s this long
};

struct HttpFailure {
  enum class Kind {
    PrepareBody,     // the multipart body could not be built
    BeforeResponse,  // resolution, connection, TLS, sending, an invalid URL
    ReadingBody,     // the status and headers arrived, the body did not
    BodyTooLarge,    // a 2xx answer beyond max_success_body_bytes
  };
  Kind kind = Kind::BeforeResponse;
  std::uint16_t status = 0;  // of ReadingBody and BodyTooLarge
  std::string message;
};

// Thread-safe; redirects are never followed, so a bearer token stays with
// its host.
class DriveHttpClient {
 public:
  explicit DriveHttpClient(HttpClientOptions options = {});

  // Sends the request and reads the answer. Blocks; any thread.
  meterlo::Result<HttpResponse, HttpFailure> send(const HttpRequest& request);

 private:
  meterlo::http::Client client_;
};

// "?name=value&..." with each name and value form-URL-encoded, or "" when
// there are no pairs.
std::string query_string(const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace meterlo::drive
