// Time helpers shared by the providers.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "tessun/auth_credential.h"

namespace tessun {

// A duration of seconds and nanoseconds, as a credential margin or a token's lifetime.
struct Duration {
  std::uint64_t seconds = 0;
  std::uint32_t nanos = 0;
  static Duration from_seconds(std::uint64_t s) { return Duration{s, 0}; }
};

// Whether `credential` expires within `margin` from now (expiry 0 never does).
bool expires_within(const AuthCredential& credential, Duration margin);
// Same, against a given current time in nanoseconds since the epoch.
bool expires_within_at(const AuthCredential& credential, Duration margin, std::int64_t now_unix_nanos);

// Now + `duration` in Unix milliseconds; INT64_MAX when that overflows or
// lies before the epoch.
std::int64_t unix_millis_after(Duration duration);
std::int64_t unix_millis_after_at(Duration duration, std::int64_t now_unix_nanos);

// Nanoseconds since the epoch of the system clock.
std::int64_t unix_now_nanos();

// RFC 3339 text of a Unix time in UTC with whole seconds and "+00:00"
// ("2025-01-31T17:00:00+00:00"); nullopt outside years 0..9999.
std::optional<std::string> rfc3339_utc_seconds(std::int64_t unix_seconds);

// A window's reset time as a provider's number gives it, or nullopt where
// the number names no reset: 0 or less (OpenAI and Z.ai send 0 for a window
// nobody has used yet), or earlier than `now` by more than the window's
// `length` (a reset that long ago has been followed by another). One just
// passed stays: the provider has not moved it on yet. The three in one unit
// (seconds or milliseconds); without a length (or a negative one) only the
// first rule holds.
std::optional<std::int64_t> plausible_reset_time(std::int64_t reset, std::optional<std::int64_t> length,
                                                 std::int64_t now);

}  // namespace tessun
