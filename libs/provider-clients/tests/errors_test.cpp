/*
 * Tests the provider error types' texts and which failures count as passing. ProviderApiError and
 * ProviderStatisticsError name the operation and the cause in their display text.
 * ProviderAuthError's display text leaves the underlying cause out, while to_log_string adds it
 * back. passing_http_status and ProviderAuthError::passing decide which failures are put down to
 * the server, not the request or its credential.
 */
#include "tessun/errors.h"

#include <gtest/gtest.h>

namespace {

using tessun::ProviderApiError;
using tessun::ProviderAuthError;
using tessun::ProviderKind;
using tessun::ProviderStatisticsError;

TEST(ErrorsTest, ProviderApiErrorTexts) {
  // Each factory is paired with its exact display text; rejected and invalid_response keep the
  // body verbatim.
  const std::pair<ProviderApiError, std::string> cases[] = {
      {ProviderApiError::request_failed("OpenAI usage", "connection refused"),
       "OpenAI usage request failed before response: connection refused"},
      {ProviderApiError::read_failed("Anthropic usage", "reset"), "Anthropic usage response read failed: reset"},
      {ProviderApiError::rejected("OpenAI usage", 401, "{\"detail\":\"no\"}"),
       "OpenAI usage request rejected(status: 401, body: {\"detail\":\"no\"})"},
      {ProviderApiError::invalid_response("Z.ai quota", "missing field `code`", "{}"),
       "Z.ai quota response invalid(source: missing field `code`, body: {})"},
      {ProviderApiError::invalid_credential("Z.ai auth contains an empty or invalid API key"),
       "invalid provider credential: Z.ai auth contains an empty or invalid API key"},
      {ProviderApiError::missing_data("Google quota summary", "quota data not found"),
       "Google quota summary response missing data: quota data not found"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.to_string(), text);
  // Besides its text, a rejected error exposes its kind and HTTP status.
  const auto rejected = ProviderApiError::rejected("OpenAI usage", 401, "x");
  EXPECT_EQ(rejected.kind(), ProviderApiError::Kind::Rejected);
  EXPECT_EQ(rejected.status(), 401);
}

TEST(ErrorsTest, ProviderStatisticsErrorTexts) {
  EXPECT_EQ(ProviderStatisticsError::rejected("OpenAI statistics", 500, "oops").to_string(),
            "OpenAI statistics request rejected(status: 500, body: oops)");
  EXPECT_EQ(ProviderStatisticsError::request_failed("OpenAI statistics", "dns").to_string(),
            "OpenAI statistics request failed before response: dns");
  EXPECT_EQ(ProviderStatisticsError::read_failed("OpenAI statistics", "eof").to_string(),
            "OpenAI statistics response read failed: eof");
  EXPECT_EQ(ProviderStatisticsError::invalid_response("OpenAI statistics", "s", "b").to_string(),
            "OpenAI statistics response invalid(source: s, body: b)");
  // The provider is named by its lowercase key, as in stored credentials.
  EXPECT_EQ(ProviderStatisticsError::statistics_not_supported(ProviderKind::z_ai).to_string(),
            "provider statistics are not supported(provider: z_ai)");
}

TEST(ErrorsTest, ProviderAuthErrorTextsKeepCausesOut) {
  // Configuration, request and invalid-response causes are dropped from the display text. The
  // oauth, callback, invalid_input and unsupported arguments are kept, since they are the message
  // itself.
  const std::pair<ProviderAuthError, std::string> cases[] = {
      {ProviderAuthError::invalid_configuration("bad url"), "invalid provider authentication configuration"},
      {ProviderAuthError::request("connection refused"), "provider authentication request failed"},
      {ProviderAuthError::rejected(403), "provider rejected authentication(status: 403)"},
      {ProviderAuthError::invalid_response("missing field"), "invalid provider authentication response"},
      {ProviderAuthError::oauth("invalid_grant"), "provider OAuth protocol failed: invalid_grant"},
      {ProviderAuthError::already_in_progress(ProviderKind::openai),
       "provider authentication is already in progress(provider: openai)"},
      {ProviderAuthError::not_started(ProviderKind::google),
       "provider authentication has not been started(provider: google)"},
      {ProviderAuthError::callback("access_denied"), "provider authentication callback failed: access_denied"},
      {ProviderAuthError::state_mismatch(ProviderKind::anthropic),
       "provider authentication state does not match(provider: anthropic)"},
      {ProviderAuthError::unsupported(ProviderKind::z_ai, "refresh credential"),
       "provider authentication operation is not supported(provider: z_ai, operation: refresh credential)"},
      {ProviderAuthError::invalid_input("Z.AI requires an API key"),
       "invalid provider authentication input: Z.AI requires an API key"},
      {ProviderAuthError::lock_failed(ProviderKind::openai),
       "provider authentication state lock failed(provider: openai)"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.to_string(), text);
  // source() still holds the cause that the display text hides.
  EXPECT_EQ(ProviderAuthError::request("connection refused").source(), "connection refused");
}

// The log's text names the cause the display text leaves out.
TEST(ErrorsTest, ProviderAuthErrorLogTextsAddTheCause) {
  const std::pair<ProviderAuthError, std::string> cases[] = {
      {ProviderAuthError::invalid_configuration("bad url"), "invalid provider authentication configuration: bad url"},
      {ProviderAuthError::request("SSL peer certificate or SSH remote key was not OK: SSL certificate problem: "
                                  "unable to get local issuer certificate"),
       "provider authentication request failed: SSL peer certificate or SSH remote key was not OK: SSL certificate "
       "problem: unable to get local issuer certificate"},
      {ProviderAuthError::invalid_response("missing field"), "invalid provider authentication response: missing field"},
      {ProviderAuthError::rejected(403), "provider rejected authentication(status: 403)"},
      {ProviderAuthError::oauth("invalid_grant"), "provider OAuth protocol failed: invalid_grant"},
      {ProviderAuthError::request(""), "provider authentication request failed"},
  };
  // For rejected and oauth, the log text equals the display text; an empty request cause adds no
  // trailing colon.
  for (const auto& [error, text] : cases) EXPECT_EQ(error.to_log_string(), text);
}

// A server that timed out, was busy or failed passes; whatever else a status
// says is about the request or its credential.
TEST(ErrorsTest, PassingStatusesAndSignInFailures) {
  // Exactly 408, 429 and 500 to 599 pass in this table; the neighbouring 0, 430, 499 and 600 do
  // not.
  const std::pair<std::uint16_t, bool> statuses[] = {
      {0, false},  {200, false}, {400, false}, {401, false}, {403, false}, {404, false}, {407, false},
      {408, true}, {409, false}, {428, false}, {429, true},  {430, false}, {499, false}, {500, true},
      {502, true}, {503, true},  {504, true},  {599, true},  {600, false},
  };
  for (const auto& [status, passing] : statuses) EXPECT_EQ(tessun::passing_http_status(status), passing) << status;

  // Both request failures pass whatever their message. rejected, oauth and invalid_response pass
  // by their attached status: oauth with 500 passes, but with 400 or no status it does not. The
  // invalid_input and unsupported errors listed do not pass.
  const std::pair<ProviderAuthError, bool> errors[] = {
      {ProviderAuthError::request("Couldn't connect to server"), true},
      {ProviderAuthError::request("Timeout was reached"), true},
      {ProviderAuthError::rejected(503), true},
      {ProviderAuthError::rejected(401), false},
      {ProviderAuthError::oauth("invalid_grant", 400), false},
      {ProviderAuthError::oauth("server_error", 500), true},
      {ProviderAuthError::oauth("invalid_grant"), false},
      {ProviderAuthError::invalid_response("not JSON", 502), true},
      {ProviderAuthError::invalid_response("missing field"), false},
      {ProviderAuthError::invalid_input("refresh token is required"), false},
      {ProviderAuthError::unsupported(ProviderKind::z_ai, "refresh credential"), false},
  };
  for (const auto& [error, passing] : errors) EXPECT_EQ(error.passing(), passing) << error.to_log_string();
}

}  // namespace
