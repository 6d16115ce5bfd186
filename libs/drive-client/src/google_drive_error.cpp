/*
 * Builds GoogleDriveError values through one named factory per Kind and renders them in two text
 * forms. Each factory constructs the error with its kind and fills only the fields that kind
 * reports. to_string and debug_string then switch on kind_ and read just those fields, so a field
 * carries meaning only for the kinds whose factory sets it. to_string gives a readable sentence,
 * while debug_string gives a struct-like form that names the kind and quotes its string fields
 * through the JSON string encoder.
 */
#include "drive_client/google_drive_error.h"

#include <cstdlib>
#include <utility>

#include "meterlo/json_text.h"

namespace meterlo::drive {
namespace {

// A quoted field value for the debug form.
std::string quoted(std::string_view text) {
  // Uses the JSON string form, which escapes embedded quotes, so a message or body containing a
  // quote or a comma cannot blur the braces-and-fields layout of debug_string.
  return json::string_text(text);
}

}  // namespace

// The view is copied into an owned string because the caller's buffer need not outlive the
// returned error.
GoogleDriveError GoogleDriveError::invalid_configuration(std::string_view message) {
  GoogleDriveError e(Kind::InvalidConfiguration);
  e.message_ = std::string(message);
  return e;
}

GoogleDriveError GoogleDriveError::invalid_page_size(std::uint16_t page_size) {
  GoogleDriveError e(Kind::InvalidPageSize);
  e.page_size_ = page_size;
  return e;
}

// to_string and debug_string both dereference callback_ for Kind::Callback, so that kind relies on
// this factory having filled it.
GoogleDriveError GoogleDriveError::callback(kestrow::RedirectReceiverError source) {
  GoogleDriveError e(Kind::Callback);
  e.callback_ = std::move(source);
  return e;
}

GoogleDriveError GoogleDriveError::authorization(std::string message) {
  GoogleDriveError e(Kind::Authorization);
  e.message_ = std::move(message);
  return e;
}

// Kinds without detail carry nothing but kind_, and both renderers print fixed text for them.
GoogleDriveError GoogleDriveError::invalid_state() {
  return GoogleDriveError(Kind::InvalidState);
}
GoogleDriveError GoogleDriveError::missing_authorization_code() {
  return GoogleDriveError(Kind::MissingAuthorizationCode);
}
GoogleDriveError GoogleDriveError::missing_refresh_token() {
  return GoogleDriveError(Kind::MissingRefreshToken);
}

// Transport, ResponseRead and InvalidResponse share operation_ and source_, and only the kind
// picks the wording. For example, operation "revoke Google Drive token" with kind Transport reads
// "revoke Google Drive token request failed before response: ..." in to_string.
GoogleDriveError GoogleDriveError::transport(std::string_view operation, std::string source) {
  GoogleDriveError e(Kind::Transport);
  e.operation_ = std::string(operation);
  e.source_ = std::move(source);
  return e;
}

GoogleDriveError GoogleDriveError::response_read(std::string_view operation, std::string source) {
  GoogleDriveError e(Kind::ResponseRead);
  e.operation_ = std::string(operation);
  e.source_ = std::move(source);
  return e;
}

// For example, operation "op", status 404 and body "expired" render as "op rejected(status: 404,
// body: expired)".
GoogleDriveError GoogleDriveError::rejected(std::string_view operation, std::uint16_t status, std::string body) {
  GoogleDriveError e(Kind::Rejected);
  e.operation_ = std::string(operation);
  e.status_ = status;
  e.body_ = std::move(body);
  return e;
}

GoogleDriveError GoogleDriveError::invalid_response(std::string_view operation, std::string source) {
  GoogleDriveError e(Kind::InvalidResponse);
  e.operation_ = std::string(operation);
  e.source_ = std::move(source);
  return e;
}

GoogleDriveError GoogleDriveError::invalid_file_id() {
  return GoogleDriveError(Kind::InvalidFileId);
}

// Records the limit that was exceeded, not the file's actual size.
GoogleDriveError GoogleDriveError::file_too_large(std::uint64_t max_bytes) {
  GoogleDriveError e(Kind::FileTooLarge);
  e.max_bytes_ = max_bytes;
  return e;
}

std::string GoogleDriveError::to_string() const {
  switch (kind_) {
    case Kind::InvalidConfiguration:
      return "invalid Google Drive configuration: " + message_;
    case Kind::InvalidPageSize:
      // The uint16_t is printed as digits, so a page size of 1001 reads "(pageSize: 1001)".
      return "Google Drive list page size is invalid(pageSize: " + std::to_string(page_size_) + ")";
    case Kind::Callback:
      return "Google Drive callback failed: " + callback_->to_string();
    case Kind::Authorization:
      return "Google Drive authorization failed: " + message_;
    case Kind::InvalidState:
      return "Google Drive OAuth state does not match";
    case Kind::MissingAuthorizationCode:
      return "Google Drive authorization code is missing";
    case Kind::MissingRefreshToken:
      return "Google Drive token response is missing a refresh token";
    case Kind::Transport:
      return operation_ + " request failed before response: " + source_;
    case Kind::ResponseRead:
      return operation_ + " response read failed: " + source_;
    case Kind::Rejected:
      // body_ goes in unquoted here, whereas debug_string passes it through quoted().
      return operation_ + " rejected(status: " + std::to_string(status_) + ", body: " + body_ + ")";
    case Kind::InvalidResponse:
      return operation_ + " response is invalid: " + source_;
    case Kind::InvalidFileId:
      return "Google Drive file ID is invalid";
    case Kind::FileTooLarge:
      return "Google Drive file exceeds the size limit(maxBytes: " + std::to_string(max_bytes_) + ")";
  }
  // Every enumerator returns inside the switch, so control reaches the abort only when kind_ holds
  // a value outside the listed cases.
  std::abort();
}

// Follows to_string case by case, but names the kind and lists its fields: strings are quoted, and
// numbers such as status_ or max_bytes_ stay bare.
std::string GoogleDriveError::debug_string() const {
  switch (kind_) {
    case Kind::InvalidConfiguration:
      return "InvalidConfiguration { message: " + quoted(message_) + " }";
    case Kind::InvalidPageSize:
      return "InvalidPageSize { page_size: " + std::to_string(page_size_) + " }";
    case Kind::Callback:
      // The receiver error's own text becomes a single quoted field, so its content stays inside
      // this error's braces.
      return "Callback { source: " + quoted(callback_->to_string()) + " }";
    case Kind::Authorization:
      return "Authorization { message: " + quoted(message_) + " }";
    case Kind::InvalidState:
      return "InvalidState";
    case Kind::MissingAuthorizationCode:
      return "MissingAuthorizationCode";
    case Kind::MissingRefreshToken:
      return "MissingRefreshToken";
    case Kind::Transport:
      return "Transport { operation: " + quoted(operation_) + ", source: " + quoted(source_) + " }";
    case Kind::ResponseRead:
      return "ResponseRead { operation: " + quoted(operation_) + ", source: " + quoted(source_) + " }";
    case Kind::Rejected:
      return "Rejected { operation: " + quoted(operation_) + ", status: " + std::to_string(status_) +
             ", body: " + quoted(body_) + " }";
    case Kind::InvalidResponse:
      return "InvalidResponse { operation: " + quoted(operation_) + ", source: " + quoted(source_) + " }";
    case Kind::InvalidFileId:
      return "InvalidFileId";
    case Kind::FileTooLarge:
      return "FileTooLarge { max_bytes: " + std::to_string(max_bytes_) + " }";
  }
  // Reached only when kind_ matches none of the cases above, as in to_string.
  std::abort();
}

}  // namespace meterlo::drive
