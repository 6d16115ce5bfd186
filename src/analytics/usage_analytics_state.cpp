/*
 * Turns one usage read of a profile into a snapshot entry that can be compared for equality, with
 * the account id hashed, reset times parsed into Timestamps and extra windows sorted by id.
 * UsageAnalyticsState keeps two maps keyed by profile id: current_ is filled by record_usage, and
 * reported_ holds what was last marked as sent. The calls run in this order: record_usage, then
 * pending_snapshots to get the list to send, then mark_reported with the entries that were sent.
 * Only entries still equal to the current ones move to reported_, so a profile that changed in the
 * meantime is offered again later.
 */
#include "analytics/usage_analytics_state.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <utility>

namespace meterlo::analytics {
namespace {

// Mixed into every account-id hash so that the hashes cannot be matched
// with hashes of the same ids made elsewhere. A build setting.
constexpr std::string_view kAccountIdDomain = METERLO_ANALYTICS_ACCOUNT_ID_DOMAIN;

// Digits at text[at..at+count) as a number; false when any is not a digit.
bool read_digits(std::string_view text, std::size_t at, std::size_t count, int& out) {
  // The bound check comes first, so callers may probe past the end of the text and get false
  // instead of an out-of-range read; for example, reading 4 digits at index 17 of a 19-character
  // text fails here.
  if (at + count > text.size()) return false;
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  out = value;
  return true;
}

// 2024 and 2000 are leap years, while 1900 is not, because it divides by 100 but not by 400.
bool is_leap_year(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int days_in_month(int year, int month) {
  static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // month must be 1..12, since it indexes kDays at month - 1; parse_rfc3339_timestamp checks the
  // range before calling.
  return month == 2 && is_leap_year(year) ? 29 : kDays[static_cast<std::size_t>(month - 1)];
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
std::int64_t days_from_civil(int year, int month, int day) {
  // January and February count as the last months of the previous year, so the leap day falls at
  // the end of the shifted year. Trace for 1970-01-01: y = 1969, era = 4, year_of_era = 369,
  // day_of_year = 306, day_of_era = 135080, and 4 * 146097 + 135080 - 719468 = 0.
  const std::int64_t y = month <= 2 ? year - 1 : year;
  // Rounds the era down for negative years, where plain division would round toward zero.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t year_of_era = y - era * 400;
  const std::int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

std::optional<Timestamp> convert_reset_time(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return parse_rfc3339_timestamp(*text);
}

// Writes the high nibble first, so the byte 0xa5 becomes "a5"; 32 SHA-256 bytes give the 64
// digits.
std::string hex(const unsigned char* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0x0f];
  }
  return out;
}

}  // namespace

std::string anonymize_account_id(tessun::ProviderKind kind, std::string_view account_id) {
  // An empty id gives an empty hash rather than a hash of the prefix alone.
  if (account_id.empty()) return {};
  const std::string_view kind_id = tessun::json_name(kind);
  // Zero bytes separate the three parts, so moving bytes from one part to the next changes the
  // hashed input.
  const unsigned char zero = 0;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_size = 0;
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  const bool ok = context != nullptr && EVP_DigestInit_ex(context, EVP_sha256(), nullptr) == 1 &&
                  EVP_DigestUpdate(context, kAccountIdDomain.data(), kAccountIdDomain.size()) == 1 &&
                  EVP_DigestUpdate(context, &zero, 1) == 1 &&
                  EVP_DigestUpdate(context, kind_id.data(), kind_id.size()) == 1 &&
                  EVP_DigestUpdate(context, &zero, 1) == 1 &&
                  EVP_DigestUpdate(context, account_id.data(), account_id.size()) == 1 &&
                  EVP_DigestFinal_ex(context, digest, &digest_size) == 1;
  // Runs before the abort check, so the context is freed on both paths.
  EVP_MD_CTX_free(context);
  // SHA-256 in memory fails only when OpenSSL itself is broken.
  if (!ok) std::abort();
  return hex(digest, digest_size);
}

AnalyticsProvider create_analytics_provider(tessun::ProviderKind kind, std::string profile_id, std::string plan_type,
                                            std::string account_id_hash) {
  AnalyticsProvider provider;
  // The shift leaves 0, the field's default, for a provider that was never set.
  provider.provider_kind = static_cast<std::int32_t>(kind) + 1;
  provider.provider_profile_id = std::move(profile_id);
  provider.plan_type = std::move(plan_type);
  provider.account_id_hash = std::move(account_id_hash);
  return provider;
}

std::optional<Timestamp> parse_rfc3339_timestamp(std::string_view text) {
  // YYYY-MM-DD(T|t| )HH:MM:SS[.fraction](Z|z|(+|-)HH:MM)
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // Positions are fixed: "2024-02-29T12:00:00Z" has its separators at indexes 4, 7, 10, 13 and 16.
  // The size check sits after the year read, which checks its own bounds.
  if (!read_digits(text, 0, 4, year) || text.size() < 19 || text[4] != '-' || !read_digits(text, 5, 2, month) ||
      text[7] != '-' || !read_digits(text, 8, 2, day) || (text[10] != 'T' && text[10] != 't' && text[10] != ' ') ||
      !read_digits(text, 11, 2, hour) || text[13] != ':' || !read_digits(text, 14, 2, minute) || text[16] != ':' ||
      !read_digits(text, 17, 2, second)) {
    return std::nullopt;
  }
  // Uses the day count of the real month, so 2023-02-29 is rejected. A leap second of 60 is not
  // accepted.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 || minute > 59 ||
      second > 59) {
    return std::nullopt;
  }
  std::size_t at = 19;
  std::int32_t nanos = 0;
  if (at < text.size() && text[at] == '.') {
    ++at;
    const std::size_t first = at;
    // Each digit is worth one tenth of the one before: ".5" gives 500000000 ns and ".000001" gives
    // 1000 ns. After nine digits scale reaches 0.
    std::int32_t scale = 100000000;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      nanos += (text[at] - '0') * scale;  // digits beyond the ninth are dropped
      scale /= 10;
      ++at;
    }
    // A dot with no digits after it, as in "12:00:00.Z", is rejected.
    if (at == first) return std::nullopt;
  }
  // A time without Z or an offset has no instant, so it does not parse.
  if (at >= text.size()) return std::nullopt;
  std::int64_t offset_seconds = 0;
  if (text[at] == 'Z' || text[at] == 'z') {
    ++at;
  } else if (text[at] == '+' || text[at] == '-') {
    int offset_hours = 0, offset_minutes = 0;
    // at + 3 is checked before text[at + 3] is read. The minute digits are checked by read_digits.
    if (!read_digits(text, at + 1, 2, offset_hours) || at + 3 >= text.size() || text[at + 3] != ':' ||
        !read_digits(text, at + 4, 2, offset_minutes) || offset_hours > 23 || offset_minutes > 59) {
      return std::nullopt;
    }
    // For "+02:00" the offset is 7200. Subtracting it below turns local time into UTC: 12:00+02:00
    // is 10:00Z.
    offset_seconds = (offset_hours * 3600 + offset_minutes * 60) * (text[at] == '-' ? -1 : 1);
    at += 6;
  } else {
    return std::nullopt;
  }
  if (at != text.size()) return std::nullopt;
  const std::int64_t local = days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  return Timestamp{local - offset_seconds, nanos};
}

UsageSnapshotEntry build_usage_snapshot_entry(tessun::ProviderKind kind, std::string profile_id,
                                              std::string_view account_id, const tessun::UsageData& usage) {
  UsageSnapshotEntry entry;
  // A missing plan type is stored as an empty string, so plan_type_of then returns an empty
  // string, not nullopt.
  entry.provider = create_analytics_provider(kind, std::move(profile_id), usage.plan_type.value_or(std::string()),
                                             anonymize_account_id(kind, account_id));
  auto window = [](const std::optional<tessun::UsageWindow>& source) -> std::optional<AnalyticsUsageWindow> {
    if (!source) return std::nullopt;
    return AnalyticsUsageWindow{source->utilization, convert_reset_time(source->resets_at)};
  };
  entry.five_hour = window(usage.five_hour);
  entry.seven_day = window(usage.seven_day);
  entry.extra_windows.reserve(usage.extra_windows.size());
  for (const tessun::ExtraUsageWindow& extra : usage.extra_windows) {
    entry.extra_windows.push_back(
        AnalyticsExtraWindow{extra.id, extra.utilization, convert_reset_time(extra.resets_at)});
  }
  // Sorting by id makes two reads that list the same windows in a different order compare equal.
  // Being stable keeps entries with equal ids in the order they were read.
  std::stable_sort(entry.extra_windows.begin(), entry.extra_windows.end(),
                   [](const AnalyticsExtraWindow& a, const AnalyticsExtraWindow& b) { return a.id < b.id; });
  return entry;
}

void sort_entries(std::vector<UsageSnapshotEntry>& entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const UsageSnapshotEntry& a, const UsageSnapshotEntry& b) {
    // An entry without a provider sorts before one with a provider. Two entries without a provider
    // compare equal and keep their order.
    if (!a.provider || !b.provider) return !a.provider && b.provider.has_value();
    return a.provider->provider_profile_id < b.provider->provider_profile_id;
  });
}

void UsageAnalyticsState::record_usage(tessun::ProviderKind kind, std::string profile_id, std::string account_id,
                                       const tessun::UsageData& usage) {
  // profile_id is copied here because it is moved into the map key on the next line. The key and
  // provider_profile_id must match, since mark_reported looks entries up by the latter.
  UsageSnapshotEntry entry = build_usage_snapshot_entry(kind, profile_id, account_id, usage);
  current_.insert_or_assign(std::move(profile_id), std::move(entry));
}

void UsageAnalyticsState::remove_profile(const std::string& profile_id) {
  current_.erase(profile_id);
  // Also dropping the reported copy means a profile that is added again counts as new and is sent.
  reported_.erase(profile_id);
}

std::optional<std::vector<UsageSnapshotEntry>> UsageAnalyticsState::pending_snapshots() const {
  // Stops at the first entry that is unreported or differs. An empty current_ gives nullopt.
  const bool changed = std::any_of(current_.begin(), current_.end(), [&](const auto& item) {
    auto reported = reported_.find(item.first);
    return reported == reported_.end() || !(reported->second == item.second);
  });
  if (!changed) return std::nullopt;
  std::vector<UsageSnapshotEntry> entries;
  entries.reserve(current_.size());
  // Every current entry is returned, not only the changed ones.
  for (const auto& item : current_) entries.push_back(item.second);
  sort_entries(entries);
  return entries;
}

void UsageAnalyticsState::mark_reported(const std::vector<UsageSnapshotEntry>& sent) {
  for (const UsageSnapshotEntry& entry : sent) {
    if (!entry.provider) continue;
    const std::string& profile_id = entry.provider->provider_profile_id;
    auto current = current_.find(profile_id);
    // A profile whose usage changed while the send was under way stays pending.
    if (current == current_.end() || !(current->second == entry)) continue;
    // reported_ gets its own copy, so later changes to current_ show up as differences.
    reported_.insert_or_assign(profile_id, entry);
  }
}

std::optional<std::string> UsageAnalyticsState::plan_type_of(const std::string& profile_id) const {
  auto current = current_.find(profile_id);
  if (current == current_.end() || !current->second.provider) return std::nullopt;
  return current->second.provider->plan_type;
}

}  // namespace meterlo::analytics
