/*
 * Parses a JSON update feed for one platform. It reads the semantic version, optional notes and an
 * optional RFC 3339 pub_date, then takes url and signature from the platform's launcher entry, the
 * platform's own entry, or the root object. Problems are recorded on the JSON nodes as they are
 * read, and read_strict gathers them into one error, which is returned as text. The local helpers
 * digits, leap_year and days_in_month serve only the date-time check.
 */
#include "update/update_feed.h"

#include "meterlo/strict_json.h"

namespace meterlo::update {
namespace {

// Reads exactly count decimal digits from at into value, so "2024" at 0 with count 4 gives 2024.
// It fails when the span runs past the end or holds a non-digit, and value may then be partly
// written.
bool digits(std::string_view text, std::size_t at, std::size_t count, int& value) {
  if (at + count > text.size()) return false;
  value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

bool leap_year(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Month must be 1..12 here, which the caller checks first through short-circuit evaluation.
  return month == 2 && leap_year(year) ? 29 : kDays[month - 1];
}

}  // namespace

// Chosen at compile time from the target architecture macros.
std::string_view current_platform_key() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__i386__)
  return "linux-i686";
#elif defined(__arm__)
  return "linux-armv7";
#else
  return "linux-unknown";
#endif
}

// For example, "linux-x86_64" becomes "linux-x86_64-launcher".
std::string launcher_platform_key(std::string_view platform) {
  return std::string(platform) + "-launcher";
}

// full-date "T" full-time, RFC 3339 section 5.6.
bool is_rfc3339_date_time(std::string_view text) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // The size check guarantees index 19 exists below. The shortest accepted form,
  // "2024-01-02T03:04:05Z", has 20 characters.
  if (!digits(text, 0, 4, year) || text.size() < 20 || text[4] != '-' || !digits(text, 5, 2, month) || text[7] != '-' ||
      !digits(text, 8, 2, day) || (text[10] != 'T' && text[10] != 't') || !digits(text, 11, 2, hour) ||
      text[13] != ':' || !digits(text, 14, 2, minute) || text[16] != ':' || !digits(text, 17, 2, second)) {
    return false;
  }
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return false;
  if (hour > 23 || minute > 59 || second > 60) return false;  // 60: a leap second
  std::size_t at = 19;
  // A fraction needs at least one digit, so "05.Z" fails.
  if (text[at] == '.') {
    const std::size_t start = ++at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    if (at == start) return false;
  }
  // A zone is mandatory after the seconds or the fraction.
  if (at >= text.size()) return false;
  if (text[at] == 'Z' || text[at] == 'z') return at + 1 == text.size();
  if (text[at] != '+' && text[at] != '-') return false;
  int offset_hour = 0, offset_minute = 0;
  // The offset must be exactly "+HH:MM" and end the text, as in "+05:30".
  return at + 6 == text.size() && digits(text, at + 1, 2, offset_hour) && text[at + 3] == ':' &&
         digits(text, at + 4, 2, offset_minute) && offset_hour <= 23 && offset_minute <= 59;
}

meterlo::Result<UpdateFeed, std::string> read_update_feed(std::string_view text, std::string_view platform) {
  auto feed = json::read_strict<UpdateFeed>(text, [platform](const json::Node& root) {
    UpdateFeed out;
    if (!root.expect_object()) return out;
    const json::Node version = root.required("version");
    out.version_text = version.as_string();
    // Semver parsing runs only while root.ok() holds, and its message is attached to the version
    // node.
    if (root.ok()) {
      auto parsed = parse_semver(out.version_text);
      if (parsed) {
        out.version = std::move(parsed).value();
      } else {
        version.fail(json::JsonError::Kind::Invalid, "invalid semantic version: " + parsed.error());
      }
    }
    out.notes = root.member("notes").as_optional_string();
    const json::Node pub_date = root.member("pub_date");
    out.pub_date = pub_date.as_optional_string();
    if (out.pub_date && !is_rfc3339_date_time(*out.pub_date)) {
      pub_date.fail(json::JsonError::Kind::Invalid, "invalid RFC 3339 date-time");
    }
    const json::Node platforms = root.member("platforms");
    // Defaulting to root means a top-level url and signature are used when platforms is absent or
    // null, or has neither key.
    json::Node download = root;
    if (!platforms.absent_or_null() && platforms.expect_object()) {
      // The launcher's entry first: releases before the launcher never ask
      // for it and take the platform's entry, as this does without one.
      const json::Node with_launcher = platforms.member(launcher_platform_key(platform));
      const json::Node entry = platforms.member(platform);
      // The launcher entry wins whenever both keys are present.
      if (!with_launcher.absent()) {
        download = with_launcher;
      } else if (!entry.absent()) {
        download = entry;
      }
    }
    out.url = download.required("url").as_string();
    out.signature = download.required("signature").as_string();
    return out;
  });
  // Converts the collected JSON error to its text form for the caller.
  if (!feed) return meterlo::fail(feed.error().to_string());
  return std::move(feed).value();
}

}  // namespace meterlo::update
