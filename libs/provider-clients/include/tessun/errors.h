// The provider library's three error types. Each carries its case, the
// fields the services inspect (operation, HTTP status, provider) and a
// display text; underlying causes are kept as `source` text, outside the
// display text where the error's wording says so.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tessun/provider_kind.h"

namespace tessun {

// Whether an HTTP status says the server could not answer now rather than
// anything about the request or its credential: it timed out waiting (408),
// was busy (429) or failed (5xx). The next try may well work.
bool passing_http_status(std::uint16_t status);

// Failure of a provider data request.
class ProviderApiError {
 public:
  enum class Kind { RequestFailed, ReadFailed, Rejected, InvalidResponse, InvalidCredential, MissingData };

  static ProviderApiError request_failed(std::string_view operation, std::string source);
  static ProviderApiError read_failed(std::string_view operation, std::string source);
  // `retry_after`: the answer's Retry-After field as sent, when it had one.
  static ProviderApiError rejected(std::string_view operation, std::uint16_t status, std::string body,
                                   std::optional<std::string> retry_after = std::nullopt);
  static ProviderApiError invalid_response(std::string_view operation, std::string source, std::string body);
  static ProviderApiError invalid_credential(std::string_view message);
  static ProviderApiError missing_data(std::string_view operation, std::string message);

  Kind kind() const { return kind_; }
  // The request's label ("OpenAI usage"); empty for InvalidCredential.
  const std::string& operation() const { return operation_; }
  // HTTP status of Rejected; 0 otherwise.
  std::uint16_t status() const { return status_; }
  // Answer text of Rejected and InvalidResponse.
  const std::string& body() const { return body_; }
  // HTTP client or JSON reader text; the message of InvalidCredential/MissingData.
  const std::string& source() const { return source_; }
  // The Retry-After field of a Rejected answer, as sent (a rate-limited or
  // busy server's hint of when to ask again).
  const std::optional<std::string>& retry_after() const { return retry_after_; }

  std::string to_string() const;

 private:
  ProviderApiError(Kind kind, std::string_view operation) : kind_(kind), operation_(operation) {}

  Kind kind_;
  std::string operation_;
  std::uint16_t status_ = 0;
  std::string body_;
  std::string source_;
  std::optional<std::string> retry_after_;
};

// Failure of the OpenAI statistics request.
class ProviderStatisticsError {
 public:
  enum class Kind { RequestFailed, ReadFailed, Rejected, InvalidResponse, StatisticsNotSupported };

  static ProviderStatisticsError request_failed(std::string_view operation, std::string source);
  static ProviderStatisticsError read_failed(std::string_view operation, std::string source);
  // `retry_after` is accepted for the shared answer reading and not kept.
  static ProviderStatisticsError rejected(std::string_view operation, std::uint16_t status, std::string body,
                                          std::optional<std::string> retry_after = std::nullopt);
  static ProviderStatisticsError invalid_response(std::string_view operation, std::string source,
                                                  std::string body);
  static ProviderStatisticsError statistics_not_supported(ProviderKind provider);

  Kind kind() const { return kind_; }
  const std::string& operation() const { return operation_; }
  std::uint16_t status() const { return status_; }
  const std::string& body() const { return body_; }
  const std::string& source() const { return source_; }
  ProviderKind provider() const { return provider_; }

  std::string to_string() const;

 private:
  ProviderStatisticsError(Kind kind, std::string_view operation) : kind_(kind), operation_(operation) {}

  Kind kind_;
  std::string operation_;
  std::uint16_t status_ = 0;
  std::string body_;
  std::string source_;
  ProviderKind provider_ = ProviderKind::openai;
};

// Failure of a sign-in operation.
class ProviderAuthError {
 public:
  enum class Kind {
    InvalidConfiguration,
    Request,
    Rejected,
    InvalidResponse,
    OAuth,
    AlreadyInProgress,
    NotStarted,
    Callback,
    StateMismatch,
    Unsupported,
    InvalidInput,
    LockFailed,
  };

  static ProviderAuthError invalid_configuration(std::string cause);
  static ProviderAuthError request(std::string cause);
  static ProviderAuthError rejected(std::uint16_t status);
  // `status`: the HTTP status of the token endpoint's failing answer, where
  // the failure comes from one (0 otherwise).
  static ProviderAuthError invalid_response(std::string cause, std::uint16_t status = 0);
  static ProviderAuthError oauth(std::string message, std::uint16_t status = 0);
  static ProviderAuthError already_in_progress(ProviderKind provider);
  static ProviderAuthError not_started(ProviderKind provider);
  static ProviderAuthError callback(std::string message);
  static ProviderAuthError state_mismatch(ProviderKind provider);
  static ProviderAuthError unsupported(ProviderKind provider, std::string_view operation);
  static ProviderAuthError invalid_input(std::string_view message);
  static ProviderAuthError lock_failed(ProviderKind provider);

  Kind kind() const { return kind_; }
  ProviderKind provider() const { return provider_; }
  // HTTP status of Rejected, and of the failing answer behind an OAuth or
  // InvalidResponse error where one came; 0 otherwise.
  std::uint16_t status() const { return status_; }
  // Whether the failure will likely pass by itself: the request got no
  // answer (unreachable, timed out) or the answer's status was a passing one
  // (passing_http_status). A refused token or a wrong answer is not.
  bool passing() const { return kind_ == Kind::Request || passing_http_status(status_); }
  // Message of OAuth, Callback and InvalidInput; operation of Unsupported.
  const std::string& message() const { return message_; }
  // Cause of InvalidConfiguration, Request and InvalidResponse (not displayed).
  const std::string& source() const { return source_; }

  // The display text: a fixed sentence per case, without the cause.
  std::string to_string() const;
  // The display text, then ": " and the cause where the case keeps one
  // (libcurl's text for a failed request, the reader's for an invalid
  // answer; neither quotes a header, a body or a token). For the log only.
  std::string to_log_string() const;

 private:
  explicit ProviderAuthError(Kind kind) : kind_(kind) {}

  Kind kind_;
  ProviderKind provider_ = ProviderKind::openai;
  std::uint16_t status_ = 0;
  std::string message_;
  std::string source_;
};

}  // namespace tessun
