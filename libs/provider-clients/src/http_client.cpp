/*
 * Wraps the meterlo HTTP client and sorts its failures into two stages: BeforeResponse when no
 * answer head arrived, ReadingBody when the head came but the body broke off. The helpers build
 * requests bound to a client, usually the single shared one, and set headers and a JSON or form
 * body.
 */
#include "tessun/http_client.h"

namespace tessun {

meterlo::Result<HttpResponse, HttpError> HttpClient::send(const HttpRequest& request) {
  // A body that json_body could not serialize fails here as BeforeResponse, before any network
  // call.
  if (request.invalid_body()) {
    return meterlo::fail(HttpError{HttpError::Stage::BeforeResponse, *request.invalid_body()});
  }
  const meterlo::http::Request outgoing{request.method(), request.url(), request.headers(), request.body(), {},
                                        std::nullopt};
  auto answer = client_.send(outgoing);
  if (answer) return std::move(answer).value();
  meterlo::http::Error error = std::move(answer).error();
  // A status means the answer's head had arrived and its body broke off.
  const auto stage = error.status != 0 ? HttpError::Stage::ReadingBody : HttpError::Stage::BeforeResponse;
  return meterlo::fail(HttpError{stage, std::move(error.message)});
}

HttpClient& shared_http_client() {
  // A function-local static is built once, on first use, with thread-safe initialization; every
  // caller shares this one client and its User-Agent.
  static HttpClient client(HttpClientOptions{"tessun/0.1.0"});
  return client;
}

HttpRequest http_request(HttpClient& client, std::string method, std::string url) {
  return HttpRequest(client, std::move(method), std::move(url));
}

void bearer_auth(HttpRequest& request, std::string_view token) {
  request.add_header("Authorization", "Bearer " + std::string(token));
}

void set_header(HttpRequest& request, std::string name, std::string value) {
  request.add_header(std::move(name), std::move(value));
}

void json_body(HttpRequest& request, const nlohmann::ordered_json& record) {
  // Content-Type is added only when missing, so a header the caller already set is not doubled.
  if (!request.has_header("Content-Type")) request.add_header("Content-Type", "application/json");
  try {
    // The strict error handler throws on strings that are not valid UTF-8; the catch marks the
    // body invalid, so send fails instead of the throw reaching the caller.
    request.set_body(record.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict));
  } catch (const nlohmann::json::exception&) {
    request.mark_invalid_body("request body is not valid JSON text");
  }
}

void form_body(HttpRequest& request, const std::vector<std::pair<std::string, std::string>>& fields) {
  request.set_body(meterlo::http::form_encode(fields));
}

}  // namespace tessun
