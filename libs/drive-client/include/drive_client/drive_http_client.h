// The Drive backup's own HTTP client on libcurl. It carries every Drive,
// token and revocation request, and nothing else: the provider clients have
// a client of their own.
//
// Beyond a plain request it builds multipart/form-data bodies in memory (so
// they go out with a Content-Length) and can refuse a successful answer's
// body beyond a size limit while it arrives.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "meterlo/result.h"
#include "tessun/http_client.h"

namespace meterlo::drive {

// The answer: status, the final answer's headers and the raw body.
using HttpResponse = tessun::HttpResponse;
using HttpHeaders = tessun::HttpHeaders;

struct HttpClientOptions {
  // A stalled connection must not hold a worker thread forever.
  long connect_timeout_seconds = 30;
  long low_speed_time_seconds = 60;  // abort when slower than 1 byte/s this long
};

// One part of a multipart/form-data body, without a file name. `data` must
// outlive the send.
struct MultipartPart {
  std::string name;
  std::string content_type;
  std::string_view data;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  // Never put a header value into a message: it may be a token.
  HttpHeaders headers;
  std::optional<std::string> body;
  // When not empty: the body is these parts as multipart/form-data, with the
  // Content-Type and boundary set by the client (`body` is ignored).
  std::vector<MultipartPart> multipart;
  // A 2xx answer whose Content-Length or body goes beyond this many bytes is
  // refused with BodyTooLarge as soon as that is known; other answers are
  // read whole.
  std::optional<std::uint64_t> max_success_body_bytes;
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

// Thread-safe: each request borrows an easy handle from a pool (a handle
// keeps its live connections); DNS and TLS sessions are shared. Redirects
// are never followed, so a bearer token stays with its host.
class DriveHttpClient {
 public:
  explicit DriveHttpClient(HttpClientOptions options = {});
  ~DriveHttpClient();
  DriveHttpClient(const DriveHttpClient&) = delete;
  DriveHttpClient& operator=(const DriveHttpClient&) = delete;

  // Sends the request and reads the answer. Blocks; any thread.
  meterlo::Result<HttpResponse, HttpFailure> send(const HttpRequest& request);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// "?name=value&..." with each name and value form-URL-encoded, or "" when
// there are no pairs.
std::string query_string(const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace meterlo::drive
