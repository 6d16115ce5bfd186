// Turning a provider's answer into a record or an error, the same way for
// every provider data request.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "meterlo/result.h"
#include "meterlo/strict_json.h"
#include "tessun/errors.h"
#include "tessun/http_client.h"

namespace tessun {

// An answer whose body has been read and made valid UTF-8.
struct AnswerText {
  std::uint16_t status = 0;
  std::string text;
  std::optional<std::string> retry_after;  // the Retry-After field, when sent
  bool success() const { return status >= 200 && status <= 299; }
};

// Sends `request`; a transport failure becomes RequestFailed or ReadFailed
// of `operation`. Error is ProviderApiError or ProviderStatisticsError.
template <class Error>
meterlo::Result<AnswerText, Error> send_for_text(std::string_view operation, const HttpRequest& request);

// As read_json_response below, with `parse` (a function of the body text
// returning meterlo::Result<T, meterlo::json::JsonError>) reading the body:
// for readers that need more of the text than the parsed value keeps, such
// as the order of an object's members.
template <class T, class Error = ProviderApiError, class Parse>
meterlo::Result<T, Error> parse_json_response(std::string_view operation, const HttpRequest& request, Parse&& parse) {
  auto answer = send_for_text<Error>(operation, request);
  if (!answer) return meterlo::fail(std::move(answer).error());
  if (!answer->success()) {
    return meterlo::fail(
        Error::rejected(operation, answer->status, std::move(answer->text), std::move(answer->retry_after)));
  }
  auto record = std::forward<Parse>(parse)(std::string_view(answer->text));
  if (!record) {
    return meterlo::fail(Error::invalid_response(operation, record.error().to_string(), std::move(answer->text)));
  }
  return std::move(record).value();
}

// Sends `request`, refuses a status outside 200..=299 (Rejected, body
// unparsed), parses the body strictly and reads it with `read` (a function
// of meterlo::json::Node returning T); a parse or read failure is
// InvalidResponse with the whole body.
template <class T, class Error = ProviderApiError, class Read>
meterlo::Result<T, Error> read_json_response(std::string_view operation, const HttpRequest& request, Read&& read) {
  return parse_json_response<T, Error>(operation, request, [&](std::string_view text) {
    return meterlo::json::read_strict<T>(text, std::forward<Read>(read));
  });
}

// The MissingData error of a request whose answer lacked a needed value.
inline ProviderApiError missing_data_error(std::string_view operation, std::string message) {
  return ProviderApiError::missing_data(operation, std::move(message));
}

}  // namespace tessun
