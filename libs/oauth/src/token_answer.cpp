/*
 * Judges a token endpoint's answer. The body is first made valid UTF-8. A status other than 200
 * yields a failure carrying that status: the OAuth error code, or a parse or empty-body failure. A
 * 200 answer must have a JSON Content-Type when it names one, and a non-empty body that the strict
 * reader accepts as a token record.
 */
#include "oauth/token_answer.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "meterlo/strict_json.h"
#include "meterlo/utf8.h"

namespace meterlo::oauth {
namespace {

using meterlo::json::Node;

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// True only when every byte is printable ASCII, from space to '~'; an empty text passes.
bool visible_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x20 && u < 0x7F;
  });
}

// access_token and token_type are required; the other members are optional. Any failure to read is
// left to read_strict to report.
OAuthTokenResponse read_token_response(const Node& root) {
  OAuthTokenResponse r;
  if (!root.expect_object()) return r;
  r.access_token = root.required("access_token").as_string();
  r.token_type = root.required("token_type").as_string();
  r.expires_in = root.member("expires_in").as_optional_u64();
  r.refresh_token = root.member("refresh_token").as_optional_string();
  r.scope = root.member("scope").as_optional_string();
  r.id_token = root.member("id_token").as_optional_string();
  return r;
}

// Only "error" is required. The description and the URI are read, and their values are dropped.
std::string read_error_code(const Node& root) {
  if (!root.expect_object()) return {};
  std::string code = root.required("error").as_string();
  (void)root.member("error_description").as_optional_string();
  (void)root.member("error_uri").as_optional_string();
  return code;
}

}  // namespace

meterlo::Result<OAuthTokenResponse, TokenFailure> read_token_answer(const meterlo::http::Response& answer) {
  const std::string body = meterlo::to_valid_utf8(answer.body);
  if (answer.status != 200) {
    // The status goes with every failure: a 503 behind a proxy's HTML page
    // still tells a server that is down from a refused token.
    const std::uint16_t status = answer.status;
    if (body.empty()) {
      return meterlo::fail(TokenFailure{TokenFailure::Kind::Other, "server returned empty error response", status});
    }
    auto code = meterlo::json::read_strict<std::string>(body, read_error_code);
    if (!code) return meterlo::fail(TokenFailure{TokenFailure::Kind::Parse, code.error().to_string(), status});
    return meterlo::fail(TokenFailure{TokenFailure::Kind::ServerError, std::move(code).value(), status});
  }
  // Checked only when the header is present. Any case of the "application/json" prefix passes, so
  // "Application/JSON; charset=utf-8" is accepted.
  if (auto content_type = answer.header("Content-Type")) {
    const std::string lowered = lower_ascii(*content_type);
    if (!visible_ascii(*content_type) || lowered.rfind("application/json", 0) != 0) {
      return meterlo::fail(TokenFailure{TokenFailure::Kind::Other, "unexpected response Content-Type: \"" + *content_type +
                                                                       "\", should be `application/json`"});
    }
  }
  if (body.empty()) return meterlo::fail(TokenFailure{TokenFailure::Kind::Other, "server returned empty response body"});
  auto parsed = meterlo::json::read_strict<OAuthTokenResponse>(body, read_token_response);
  // Failures on a 200 answer keep status 0, as TokenFailure documents.
  if (!parsed) return meterlo::fail(TokenFailure{TokenFailure::Kind::Parse, parsed.error().to_string()});
  return std::move(parsed).value();
}

}  // namespace meterlo::oauth
