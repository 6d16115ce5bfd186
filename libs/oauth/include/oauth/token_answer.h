// A token endpoint's answer, judged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "http/response.h"
#include "meterlo/result.h"

namespace meterlo::oauth {

struct OAuthTokenResponse {
  std::string access_token;
  std::string token_type;
  std::optional<std::uint64_t> expires_in;
  std::optional<std::string> refresh_token;
  std::optional<std::string> scope;
  std::optional<std::string> id_token;
};

// Why a token request failed, before its caller turns it into an error of
// its own.
struct TokenFailure {
  enum class Kind {
    ServerError,  // an OAuth error answer; `text` is its error code
    Transport,    // no answer; `text` is the transport's message
    Parse,        // an answer that did not read as the expected JSON
    Other,        // a failure with a message of its own
  };
  Kind kind = Kind::Other;
  std::string text;
  // The HTTP status of a failing answer; 0 where none came or it was 200.
  std::uint16_t status = 0;
};

// Status 200 with a JSON token record (read strictly); any other status is
// an OAuth error answer, whose error code is read.
meterlo::Result<OAuthTokenResponse, TokenFailure> read_token_answer(const meterlo::http::Response& answer);

}  // namespace meterlo::oauth
