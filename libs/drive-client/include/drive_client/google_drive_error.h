// The error of the Google Drive client: sign-in, token, revocation and file
// requests. to_string() is the display text that the commands log;
// debug_string() names the case and its fields.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kestrow/redirect_receiver_error.h"

namespace meterlo::drive {

class GoogleDriveError {
 public:
  enum class Kind {
    InvalidConfiguration,  // message
    InvalidPageSize,       // page_size
    Callback,              // the redirect receiver's error
    Authorization,         // message (an OAuth client text or the redirect's "error")
    InvalidState,
    MissingAuthorizationCode,
    MissingRefreshToken,
    Transport,        // operation, source
    ResponseRead,     // operation, source
    Rejected,         // operation, status, body
    InvalidResponse,  // operation, source
    InvalidFileId,
    FileTooLarge,  // max_bytes
  };

  static GoogleDriveError invalid_configuration(std::string_view message);
  static GoogleDriveError invalid_page_size(std::uint16_t page_size);
  static GoogleDriveError callback(kestrow::RedirectReceiverError source);
  static GoogleDriveError authorization(std::string message);
  static GoogleDriveError invalid_state();
  static GoogleDriveError missing_authorization_code();
  static GoogleDriveError missing_refresh_token();
  static GoogleDriveError transport(std::string_view operation, std::string source);
  static GoogleDriveError response_read(std::string_view operation, std::string source);
  static GoogleDriveError rejected(std::string_view operation, std::uint16_t status, std::string body);
  static GoogleDriveError invalid_response(std::string_view operation, std::string source);
  static GoogleDriveError invalid_file_id();
  static GoogleDriveError file_too_large(std::uint64_t max_bytes);

  Kind kind() const { return kind_; }
  // The message of InvalidConfiguration and Authorization.
  const std::string& message() const { return message_; }
  // The request label of Transport, ResponseRead, Rejected, InvalidResponse.
  const std::string& operation() const { return operation_; }
  // The HTTP client's text of Transport, ResponseRead, InvalidResponse.
  const std::string& source() const { return source_; }
  std::uint16_t status() const { return status_; }
  const std::string& body() const { return body_; }
  std::uint16_t page_size() const { return page_size_; }
  std::uint64_t max_bytes() const { return max_bytes_; }
  const std::optional<kestrow::RedirectReceiverError>& callback_error() const { return callback_; }

  std::string to_string() const;
  // "Rejected { operation: \"...\", status: 403, body: \"...\" }"
  std::string debug_string() const;

 private:
  explicit GoogleDriveError(Kind kind) : kind_(kind) {}

  Kind kind_;
  std::string message_;
  std::string operation_;
  std::string source_;
  std::uint16_t status_ = 0;
  std::string body_;
  std::uint16_t page_size_ = 0;
  std::uint64_t max_bytes_ = 0;
  std::optional<kestrow::RedirectReceiverError> callback_;
};

}  // namespace meterlo::drive
