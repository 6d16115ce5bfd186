/*
 * Turns OAuth token answers into stored Google Drive credentials and checks how soon they expire.
 * Expiry is kept as absolute Unix seconds: now plus the answer's lifetime, added with saturation
 * so huge values clamp rather than overflow. Credentials serialize to a three-key JSON object that
 * read_credential reads back strictly. A refresh answer without a refresh token keeps the previous
 * one.
 */
#include "drive_client/drive_credential.h"

#include <chrono>
#include <limits>

#include "meterlo/json_writer.h"

namespace meterlo::drive {
namespace {

// a + b without overflow.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  // Clamps to the int64 limits instead of overflowing, so max() + 1 gives max().
  if (b > 0 && a > std::numeric_limits<std::int64_t>::max() - b) return std::numeric_limits<std::int64_t>::max();
  if (b < 0 && a < std::numeric_limits<std::int64_t>::min() - b) return std::numeric_limits<std::int64_t>::min();
  return a + b;
}

}  // namespace

std::int64_t unix_seconds_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

bool GoogleDriveCredential::expires_within(std::int64_t margin_seconds) const {
  return expires_within(margin_seconds, unix_seconds_now());
}

bool GoogleDriveCredential::expires_within(std::int64_t margin_seconds, std::int64_t now_seconds) const {
  // True when the expiry is at or before now plus the margin. For example, expires_at 1000, now
  // 900 and margin 100 gives true.
  return expires_at <= saturating_add(now_seconds, margin_seconds);
}

std::string serialize_credential(const GoogleDriveCredential& credential) {
  std::string out;
  {
    json::ObjectWriter object(out);
    object.text("access_token", credential.access_token);
    object.text("refresh_token", credential.refresh_token);
    object.key("expires_at") += std::to_string(credential.expires_at);
  }
  return out;
}

meterlo::Result<GoogleDriveCredential, json::JsonError> read_credential(const json::Value& value) {
  json::ErrorSink sink;
  json::Node root(&value, "", sink);
  GoogleDriveCredential credential;
  // Field errors collect in the sink while reading goes on. A non-object root leaves the fields at
  // their defaults and fails through the sink check.
  if (root.expect_object()) {
    credential.access_token = root.required("access_token").as_string();
    credential.refresh_token = root.required("refresh_token").as_string();
    credential.expires_at = root.required("expires_at").as_i64();
  }
  if (!sink.ok()) return meterlo::fail(sink.error());
  return credential;
}

meterlo::Result<GoogleDriveCredential, GoogleDriveError> credential_from_token_response(
    const oauth::OAuthTokenResponse& answer, const GoogleDriveCredential* previous) {
  return credential_from_token_response(answer, previous, unix_seconds_now());
}

meterlo::Result<GoogleDriveCredential, GoogleDriveError> credential_from_token_response(
    const oauth::OAuthTokenResponse& answer, const GoogleDriveCredential* previous, std::int64_t now_seconds) {
  GoogleDriveCredential credential;
  credential.access_token = answer.access_token;
  // An empty refresh token in the answer counts as absent. Refresh answers that omit it keep the
  // previous credential's token, and with neither the result is MissingRefreshToken.
  if (answer.refresh_token && !answer.refresh_token->empty()) {
    credential.refresh_token = *answer.refresh_token;
  } else if (previous != nullptr && !previous->refresh_token.empty()) {
    credential.refresh_token = previous->refresh_token;
  } else {
    return meterlo::fail(GoogleDriveError::missing_refresh_token());
  }
  // A missing expires_in counts as 3600 seconds and is capped to the int64 maximum. For example,
  // now 1000 with no expires_in gives expires_at 4600.
  const std::uint64_t lifetime = answer.expires_in.value_or(3600);
  const auto capped = static_cast<std::int64_t>(
      std::min<std::uint64_t>(lifetime, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
  credential.expires_at = saturating_add(now_seconds, capped);
  return credential;
}

}  // namespace meterlo::drive
