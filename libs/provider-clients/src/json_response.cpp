/*
 * Sends a request and returns its status, body text and Retry-After header without judging the
 * status; transport failures are mapped onto the caller's error type by stage. It is instantiated
 * here for ProviderApiError and ProviderStatisticsError only.
 */
#include "tessun/json_response.h"

#include "meterlo/utf8.h"

namespace tessun {

template <class Error>
meterlo::Result<AnswerText, Error> send_for_text(std::string_view operation, const HttpRequest& request) {
  auto response = request.send();
  if (!response) {
    HttpError error = std::move(response).error();
    if (error.stage == HttpError::Stage::ReadingBody) {
      return meterlo::fail(Error::read_failed(operation, std::move(error.message)));
    }
    return meterlo::fail(Error::request_failed(operation, std::move(error.message)));
  }
  // A non-2xx answer still succeeds here; deciding what a status means is the caller's job.
  return AnswerText{response->status, meterlo::to_valid_utf8(response->body), response->header("Retry-After")};
}

template meterlo::Result<AnswerText, ProviderApiError> send_for_text<ProviderApiError>(std::string_view,
                                                                                       const HttpRequest&);
template meterlo::Result<AnswerText, ProviderStatisticsError> send_for_text<ProviderStatisticsError>(
    std::string_view, const HttpRequest&);

}  // namespace tessun
