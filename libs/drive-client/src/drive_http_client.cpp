/*
 * Wraps meterlo::http::Client for the Drive code, mapping its option struct and folding its errors
 * into the four HttpFailure kinds. The kind depends on what went wrong and whether a status had
 * arrived. query_string builds the form-encoded query part for request URLs.
 */
#include "drive_client/drive_http_client.h"

#include "http/form.h"

namespace meterlo::drive {
namespace {

HttpFailure failure_of(meterlo::http::Error error) {
  using meterlo::http::ErrorCode;
  HttpFailure failure{HttpFailure::Kind::BeforeResponse, error.status, std::move(error.message)};
  // The order matters: the body-building and size checks are read before the status. A nonzero
  // status with any other error means the headers arrived but the body broke off.
  if (error.code == ErrorCode::InvalidBody) {
    failure.kind = HttpFailure::Kind::PrepareBody;
  } else if (error.code == ErrorCode::BodyTooLarge) {
    failure.kind = HttpFailure::Kind::BodyTooLarge;
  } else if (error.status != 0) {
    failure.kind = HttpFailure::Kind::ReadingBody;
  }
  return failure;
}

meterlo::http::ClientOptions client_options(const HttpClientOptions& options) {
  meterlo::http::ClientOptions o;
  o.connect_timeout = std::chrono::seconds(options.connect_timeout_seconds);
  o.low_speed_time = std::chrono::seconds(options.low_speed_time_seconds);
  return o;
}

}  // namespace

DriveHttpClient::DriveHttpClient(HttpClientOptions options) : client_(client_options(options)) {}

meterlo::Result<HttpResponse, HttpFailure> DriveHttpClient::send(const HttpRequest& request) {
  auto answer = client_.send(request);
  if (!answer) return meterlo::fail(failure_of(std::move(answer).error()));
  return std::move(answer).value();
}

std::string query_string(const std::vector<std::pair<std::string, std::string>>& pairs) {
  // An empty list gives "" rather than a lone "?", so URLs stay unchanged.
  return pairs.empty() ? std::string() : "?" + meterlo::http::form_encode(pairs);
}

}  // namespace meterlo::drive
