// The Drive token as it is stored: one compact JSON object
// {"access_token":…,"refresh_token":…,"expires_at":…} with the expiry in
// Unix seconds (provider credentials count milliseconds; this one does not).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "drive_client/google_drive_error.h"
#include "meterlo/result.h"
#include "meterlo/strict_json.h"
#include "oauth/token_answer.h"

namespace meterlo::drive {

struct GoogleDriveCredential {
  std::string access_token;
  std::string refresh_token;
  std::int64_t expires_at = 0;  // Unix time, seconds

  // True when the access token expires at or before now + margin_seconds.
  bool expires_within(std::int64_t margin_seconds) const;
  bool expires_within(std::int64_t margin_seconds, std::int64_t now_seconds) const;

  bool operator==(const GoogleDriveCredential&) const = default;
};

// Compact JSON, keys in the order above.
std::string serialize_credential(const GoogleDriveCredential& credential);

// Reads a parsed value: all three keys required, other keys ignored,
// expires_at a signed 64-bit whole number.
meterlo::Result<GoogleDriveCredential, json::JsonError> read_credential(const json::Value& value);

// The credential of a token answer: its access token; its refresh token, or
// else the previous credential's (an empty one counts as none), or else
// MissingRefreshToken; expiry now + expires_in (3600 when absent).
meterlo::Result<GoogleDriveCredential, GoogleDriveError> credential_from_token_response(
    const oauth::OAuthTokenResponse& answer, const GoogleDriveCredential* previous);
meterlo::Result<GoogleDriveCredential, GoogleDriveError> credential_from_token_response(
    const oauth::OAuthTokenResponse& answer, const GoogleDriveCredential* previous, std::int64_t now_seconds);

// The current Unix time in seconds.
std::int64_t unix_seconds_now();

}  // namespace meterlo::drive
