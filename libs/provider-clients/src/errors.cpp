/*
 * Builds the three error types of the provider clients and turns each into text. The factories
 * here each set a kind and only the fields that kind uses, and to_string switches on the kind to
 * format them. The API and statistics errors share four text helpers, so their common kinds read
 * alike, and ProviderAuthError keeps an underlying cause that to_string leaves out and
 * to_log_string adds.
 */
#include "tessun/errors.h"

#include <cstdlib>
#include <utility>

namespace tessun {
namespace {

// The texts both request errors share.
std::string request_failed_text(const std::string& operation, const std::string& source) {
  // Operation "Anthropic usage" with source "timeout" gives "Anthropic usage request failed before
  // response: timeout".
  return operation + " request failed before response: " + source;
}
std::string read_failed_text(const std::string& operation, const std::string& source) {
  return operation + " response read failed: " + source;
}
std::string rejected_text(const std::string& operation, std::uint16_t status, const std::string& body) {
  // Operation "Anthropic usage", status 429, body "{}" gives "Anthropic usage request
  // rejected(status: 429, body: {})", with no space before the parenthesis.
  return operation + " request rejected(status: " + std::to_string(status) + ", body: " + body + ")";
}
std::string invalid_response_text(const std::string& operation, const std::string& source, const std::string& body) {
  return operation + " response invalid(source: " + source + ", body: " + body + ")";
}

}  // namespace

// True for 408, 429 and 500 through 599 only: 503 passes, 404 and 600 do not.
bool passing_http_status(std::uint16_t status) {
  return status == 408 || status == 429 || (status >= 500 && status <= 599);
}

// source_ holds the underlying failure text shown after the colon.
ProviderApiError ProviderApiError::request_failed(std::string_view operation, std::string source) {
  ProviderApiError e(Kind::RequestFailed, operation);
  e.source_ = std::move(source);
  return e;
}

ProviderApiError ProviderApiError::read_failed(std::string_view operation, std::string source) {
  ProviderApiError e(Kind::ReadFailed, operation);
  e.source_ = std::move(source);
  return e;
}

ProviderApiError ProviderApiError::rejected(std::string_view operation, std::uint16_t status, std::string body,
                                            std::optional<std::string> retry_after) {
  ProviderApiError e(Kind::Rejected, operation);
  e.status_ = status;
  e.body_ = std::move(body);
  e.retry_after_ = std::move(retry_after);
  return e;
}

ProviderApiError ProviderApiError::invalid_response(std::string_view operation, std::string source,
                                                    std::string body) {
  ProviderApiError e(Kind::InvalidResponse, operation);
  e.source_ = std::move(source);
  e.body_ = std::move(body);
  return e;
}

ProviderApiError ProviderApiError::invalid_credential(std::string_view message) {
  // No operation: the text of this kind uses only the message.
  ProviderApiError e(Kind::InvalidCredential, "");
  e.source_ = std::string(message);
  return e;
}

// The message goes into source_, shown after "response missing data: ".
ProviderApiError ProviderApiError::missing_data(std::string_view operation, std::string message) {
  ProviderApiError e(Kind::MissingData, operation);
  e.source_ = std::move(message);
  return e;
}

std::string ProviderApiError::to_string() const {
  // Each kind formats its own fields; the four kinds shared with statistics errors use the helpers
  // above.
  switch (kind_) {
    case Kind::RequestFailed: return request_failed_text(operation_, source_);
    case Kind::ReadFailed: return read_failed_text(operation_, source_);
    case Kind::Rejected: return rejected_text(operation_, status_, body_);
    case Kind::InvalidResponse: return invalid_response_text(operation_, source_, body_);
    case Kind::InvalidCredential: return "invalid provider credential: " + source_;
    case Kind::MissingData: return operation_ + " response missing data: " + source_;
  }
  // Reached only by a kind outside the cases above.
  std::abort();
}

ProviderStatisticsError ProviderStatisticsError::request_failed(std::string_view operation, std::string source) {
  ProviderStatisticsError e(Kind::RequestFailed, operation);
  e.source_ = std::move(source);
  return e;
}

ProviderStatisticsError ProviderStatisticsError::read_failed(std::string_view operation, std::string source) {
  ProviderStatisticsError e(Kind::ReadFailed, operation);
  e.source_ = std::move(source);
  return e;
}

// Takes the same arguments as ProviderApiError::rejected but drops the retry-after value.
ProviderStatisticsError ProviderStatisticsError::rejected(std::string_view operation, std::uint16_t status,
                                                          std::string body, std::optional<std::string>) {
  ProviderStatisticsError e(Kind::Rejected, operation);
  e.status_ = status;
  e.body_ = std::move(body);
  return e;
}

ProviderStatisticsError ProviderStatisticsError::invalid_response(std::string_view operation, std::string source,
                                                                  std::string body) {
  ProviderStatisticsError e(Kind::InvalidResponse, operation);
  e.source_ = std::move(source);
  e.body_ = std::move(body);
  return e;
}

// Only the provider is set; the text names it through json_name.
ProviderStatisticsError ProviderStatisticsError::statistics_not_supported(ProviderKind provider) {
  ProviderStatisticsError e(Kind::StatisticsNotSupported, "");
  e.provider_ = provider;
  return e;
}

std::string ProviderStatisticsError::to_string() const {
  switch (kind_) {
    case Kind::RequestFailed: return request_failed_text(operation_, source_);
    case Kind::ReadFailed: return read_failed_text(operation_, source_);
    case Kind::Rejected: return rejected_text(operation_, status_, body_);
    case Kind::InvalidResponse: return invalid_response_text(operation_, source_, body_);
    case Kind::StatisticsNotSupported:
      return "provider statistics are not supported(provider: " + std::string(json_name(provider_)) + ")";
  }
  std::abort();
}

// The cause goes into source_, which to_string never shows and to_log_string appends.
ProviderAuthError ProviderAuthError::invalid_configuration(std::string cause) {
  ProviderAuthError e(Kind::InvalidConfiguration);
  e.source_ = std::move(cause);
  return e;
}

ProviderAuthError ProviderAuthError::request(std::string cause) {
  ProviderAuthError e(Kind::Request);
  e.source_ = std::move(cause);
  return e;
}

// Only the status is kept; it appears in the text.
ProviderAuthError ProviderAuthError::rejected(std::uint16_t status) {
  ProviderAuthError e(Kind::Rejected);
  e.status_ = status;
  return e;
}

// The status is kept but is not part of the text.
ProviderAuthError ProviderAuthError::invalid_response(std::string cause, std::uint16_t status) {
  ProviderAuthError e(Kind::InvalidResponse);
  e.source_ = std::move(cause);
  e.status_ = status;
  return e;
}

// The message, unlike a cause, is part of to_string's text.
ProviderAuthError ProviderAuthError::oauth(std::string message, std::uint16_t status) {
  ProviderAuthError e(Kind::OAuth);
  e.message_ = std::move(message);
  e.status_ = status;
  return e;
}

ProviderAuthError ProviderAuthError::already_in_progress(ProviderKind provider) {
  ProviderAuthError e(Kind::AlreadyInProgress);
  e.provider_ = provider;
  return e;
}

ProviderAuthError ProviderAuthError::not_started(ProviderKind provider) {
  ProviderAuthError e(Kind::NotStarted);
  e.provider_ = provider;
  return e;
}

ProviderAuthError ProviderAuthError::callback(std::string message) {
  ProviderAuthError e(Kind::Callback);
  e.message_ = std::move(message);
  return e;
}

ProviderAuthError ProviderAuthError::state_mismatch(ProviderKind provider) {
  ProviderAuthError e(Kind::StateMismatch);
  e.provider_ = provider;
  return e;
}

ProviderAuthError ProviderAuthError::unsupported(ProviderKind provider, std::string_view operation) {
  ProviderAuthError e(Kind::Unsupported);
  e.provider_ = provider;
  e.message_ = std::string(operation);
  return e;
}

ProviderAuthError ProviderAuthError::invalid_input(std::string_view message) {
  ProviderAuthError e(Kind::InvalidInput);
  e.message_ = std::string(message);
  return e;
}

ProviderAuthError ProviderAuthError::lock_failed(ProviderKind provider) {
  ProviderAuthError e(Kind::LockFailed);
  e.provider_ = provider;
  return e;
}

std::string ProviderAuthError::to_string() const {
  // Built for every kind, though only some texts include it.
  const std::string provider(json_name(provider_));
  switch (kind_) {
    case Kind::InvalidConfiguration: return "invalid provider authentication configuration";
    case Kind::Request: return "provider authentication request failed";
    case Kind::Rejected: return "provider rejected authentication(status: " + std::to_string(status_) + ")";
    case Kind::InvalidResponse: return "invalid provider authentication response";
    case Kind::OAuth: return "provider OAuth protocol failed: " + message_;
    case Kind::AlreadyInProgress: return "provider authentication is already in progress(provider: " + provider + ")";
    case Kind::NotStarted: return "provider authentication has not been started(provider: " + provider + ")";
    case Kind::Callback: return "provider authentication callback failed: " + message_;
    case Kind::StateMismatch: return "provider authentication state does not match(provider: " + provider + ")";
    case Kind::Unsupported:
      return "provider authentication operation is not supported(provider: " + provider +
             ", operation: " + message_ + ")";
    case Kind::InvalidInput: return "invalid provider authentication input: " + message_;
    case Kind::LockFailed: return "provider authentication state lock failed(provider: " + provider + ")";
  }
  std::abort();
}

// Adds the cause when there is one: request("timeout") gives "provider authentication request
// failed: timeout"; kinds with no cause give plain to_string text.
std::string ProviderAuthError::to_log_string() const {
  std::string text = to_string();
  if (!source_.empty()) text += ": " + source_;
  return text;
}

}  // namespace tessun
