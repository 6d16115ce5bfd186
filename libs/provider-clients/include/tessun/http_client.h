// The provider requests' HTTP: the provider library's client on the
// program's one HTTP client (meterlo::http), the request builder the
// provider requests use, and the answer they read.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/client.h"
#include "http/form.h"
#include "http/headers.h"
#include "http/response.h"
#include "meterlo/result.h"

namespace tessun {

// A transport failure. `stage` tells whether any answer had arrived.
struct HttpError {
  enum class Stage {
    BeforeResponse,  // resolution, connection, TLS, an invalid request
    ReadingBody,     // the status line and headers arrived, the body did not
  };
  Stage stage = Stage::BeforeResponse;
  std::string message;
};

using HttpHeaders = meterlo::http::Headers;
using HttpResponse = meterlo::http::Response;
using HttpClientOptions = meterlo::http::ClientOptions;

class HttpRequest;

// A thread-safe client with a connection pool of its own (see
// meterlo::http::Client).
class HttpClient {
 public:
  explicit HttpClient(HttpClientOptions options) : client_(std::move(options)) {}

  // Sends the request and reads the whole answer. Any thread.
  meterlo::Result<HttpResponse, HttpError> send(const HttpRequest& request);

 private:
  meterlo::http::Client client_;
};

// The provider library's process-wide client (User-Agent "tessun/0.1.0"),
// built on first use and kept until exit.
HttpClient& shared_http_client();

class HttpRequest {
 public:
  HttpRequest(HttpClient& client, std::string method, std::string url)
      : client_(&client), method_(std::move(method)), url_(std::move(url)) {}

  const std::string& method() const { return method_; }
  const std::string& url() const { return url_; }
  const HttpHeaders& headers() const { return headers_; }
  const std::optional<std::string>& body() const { return body_; }
  HttpClient& client() const { return *client_; }

  void add_header(std::string name, std::string value) { headers_.emplace_back(std::move(name), std::move(value)); }
  bool has_header(std::string_view name) const { return meterlo::http::has_header(headers_, name); }
  void set_body(std::string body) { body_ = std::move(body); }
  // A body that could not be built: the request fails when sent.
  void mark_invalid_body(std::string reason) { invalid_body_ = std::move(reason); }
  const std::optional<std::string>& invalid_body() const { return invalid_body_; }

  meterlo::Result<HttpResponse, HttpError> send() const { return client_->send(*this); }

 private:
  HttpClient* client_;
  std::string method_;
  std::string url_;
  HttpHeaders headers_;
  std::optional<std::string> body_;
  std::optional<std::string> invalid_body_;
};

// Request building. Invalid URLs and headers are not checked here: the
// request fails when sent, before any answer.
HttpRequest http_request(HttpClient& client, std::string method, std::string url);
void bearer_auth(HttpRequest& request, std::string_view token);
void set_header(HttpRequest& request, std::string name, std::string value);
// Compact JSON body; adds Content-Type "application/json" unless the request
// already has a Content-Type.
void json_body(HttpRequest& request, const nlohmann::ordered_json& record);
// application/x-www-form-urlencoded body of the pairs, in order.
void form_body(HttpRequest& request, const std::vector<std::pair<std::string, std::string>>& fields);

using meterlo::http::form_urlencode;

}  // namespace tessun
