// One HTTP client on libcurl for every outside request.
//
// A client keeps a pool of easy handles: a request borrows one, and the
// handle keeps its live connections for the next request, so connections
// to a host are reused. The handles share DNS and TLS-session caches (never
// the connection cache, which libcurl cannot share between threads).
// Redirects are never followed, so a bearer token stays with its host; TLS
// peers are always verified.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "http/body_stream.h"
#include "http/error.h"
#include "http/request.h"
#include "http/response.h"
#include "meterlo/result.h"

namespace meterlo::http {

struct ClientOptions {
  std::string user_agent;  // empty: no User-Agent header
  // A stalled connection must not hold a worker thread forever.
  std::chrono::seconds connect_timeout{30};
  std::chrono::seconds low_speed_time{60};  // abort when slower than 1 byte/s this long
};

class Client {
 public:
  explicit Client(ClientOptions options = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends the request and reads the whole answer. Blocks; any thread, also
  // several at once.
  meterlo::Result<Response, Error> send(const Request& request);
  // The same, with the answer's head and body going to `stream` as they
  // arrive (Response::body stays empty).
  meterlo::Result<Response, Error> send(const Request& request, const BodyStream& stream);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// libcurl's process-wide set-up, done once; every client does it on first
// use. Call it early where a process must have it done while it has one
// thread (the crash reporter). The error's message is "curl_global_init
// failed: " and libcurl's text.
meterlo::Result<void, Error> global_init();

}  // namespace meterlo::http
