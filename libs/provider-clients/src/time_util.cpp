/*
 * Wall-clock helpers for credential expiry, deadlines in Unix milliseconds, RFC 3339 text and
 * reset times. Each *_at function takes the current time in nanoseconds, and its short form passes
 * unix_now_nanos(). Expiry and deadline checks share millis_after, which adds a
 * seconds-and-nanoseconds duration to now and gives no value on overflow. rfc3339_utc_seconds
 * splits seconds into days and time of day, and civil_from_days turns the days into a date.
 */
#include "tessun/time_util.h"

#include <cstdio>
#include <limits>

namespace tessun {
namespace {

constexpr std::int64_t kNanosPerMilli = 1'000'000;

// now + margin in whole milliseconds; nullopt when it overflows or lies before the epoch.
std::optional<std::int64_t> millis_after(Duration d, std::int64_t now_nanos) {
  // A clock before the epoch has no deadline, so callers see "not expiring" or the largest value.
  if (now_nanos < 0) return std::nullopt;
  const auto now_ms = static_cast<std::uint64_t>(now_nanos / kNanosPerMilli);
  const auto now_rem = static_cast<std::uint64_t>(now_nanos % kNanosPerMilli);
  // The sub-millisecond parts are summed separately so their carry counts once. For example, now
  // 2'400'000 ns and d.nanos 700'000 give 400'000 + 700'000 = 1'100'000, which carries 1, so the
  // result is 2 + 1 = 3 ms.
  const std::uint64_t add_rem = d.nanos % static_cast<std::uint64_t>(kNanosPerMilli);
  std::uint64_t total = 0;
  if (__builtin_mul_overflow(d.seconds, std::uint64_t{1000}, &total) ||
      __builtin_add_overflow(total, d.nanos / static_cast<std::uint64_t>(kNanosPerMilli), &total) ||
      __builtin_add_overflow(total, now_ms, &total) ||
      __builtin_add_overflow(total, (now_rem + add_rem) / static_cast<std::uint64_t>(kNanosPerMilli), &total) ||
      total > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(total);
}

// Days since 1970-01-01 → civil date (Howard Hinnant's algorithm).
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
}

}  // namespace

std::int64_t unix_now_nanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool expires_within_at(const AuthCredential& credential, Duration margin, std::int64_t now_unix_nanos) {
  // An expires of 0 is never reported as expiring.
  if (credential.expires == 0) return false;
  const auto limit = millis_after(margin, now_unix_nanos);
  if (!limit) return false;
  return credential.expires <= *limit;
}

bool expires_within(const AuthCredential& credential, Duration margin) {
  return expires_within_at(credential, margin, unix_now_nanos());
}

std::int64_t unix_millis_after_at(Duration duration, std::int64_t now_unix_nanos) {
  // Overflow saturates at the largest int64, a deadline that is never reached.
  return millis_after(duration, now_unix_nanos).value_or(std::numeric_limits<std::int64_t>::max());
}

std::int64_t unix_millis_after(Duration duration) { return unix_millis_after_at(duration, unix_now_nanos()); }

std::optional<std::string> rfc3339_utc_seconds(std::int64_t unix_seconds) {
  // Years 0..9999 only: -62167219200 is 0000-01-01, 253402300799 is 9999-12-31T23:59:59.
  if (unix_seconds < -62167219200LL || unix_seconds > 253402300799LL) return std::nullopt;
  std::int64_t days = unix_seconds / 86400;
  std::int64_t secs = unix_seconds % 86400;
  // Signed division truncates toward zero, and this step makes it floor: -1 s gives days -1 and
  // secs 86399, that is 1969-12-31T23:59:59.
  if (secs < 0) {
    secs += 86400;
    --days;
  }
  std::int64_t year;
  unsigned month, day;
  civil_from_days(days, year, month, day);
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02uT%02lld:%02lld:%02lld+00:00", static_cast<long long>(year),
                month, day, static_cast<long long>(secs / 3600), static_cast<long long>(secs / 60 % 60),
                static_cast<long long>(secs % 60));
  return std::string(buffer);
}

std::optional<std::int64_t> plausible_reset_time(std::int64_t reset, std::optional<std::int64_t> length,
                                                 std::int64_t now) {
  if (reset <= 0) return std::nullopt;
  std::int64_t oldest = 0;
  // A reset earlier than one window length before now is stale. When length is missing or
  // negative, or now - length overflows, the reset is kept. Example: with now 100 and length 5,
  // reset 94 is dropped and 95 is kept.
  if (length && *length >= 0 && !__builtin_sub_overflow(now, *length, &oldest) && reset < oldest) {
    return std::nullopt;
  }
  return reset;
}

}  // namespace tessun
