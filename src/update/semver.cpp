/*
 * Parses semantic version strings strictly and orders them by semver precedence. parse_semver
 * takes the text apart from the right. Everything after the first '+' is build metadata, which is
 * checked and dropped. In what remains, everything after the first '-' is the dot-separated
 * pre-release list, and the rest must be exactly three plain numbers. compare orders two versions
 * by major, minor and patch, then by their pre-release identifiers through compare_identifier.
 */
#include "update/semver.h"

#include <algorithm>
#include <charconv>

namespace meterlo::update {
namespace {

// True only for a non-empty run of ASCII digits, so an empty part is never taken for a number.
bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// Splits on every dot and keeps empty parts: "1..2" gives "1", "", "2", and "" gives one empty
// part, which the callers then refuse as an identifier or a number.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  while (true) {
    const auto dot = s.find('.');
    parts.push_back(s.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    s.remove_prefix(dot + 1);
  }
}

meterlo::Result<std::uint64_t, std::string> read_number(std::string_view s, const char* name) {
  if (!is_digits(s)) return meterlo::fail(std::string(name) + " is not a number");
  // "0" alone is accepted; "01" is refused.
  if (s.size() > 1 && s.front() == '0') return meterlo::fail(std::string(name) + " has a leading zero");
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
  // from_chars fails for a value beyond 64 bits, such as "18446744073709551616", which is reported
  // as too large.
  if (error != std::errc() || end != s.data() + s.size()) return meterlo::fail(std::string(name) + " is too large");
  return value;
}

// Numeric identifiers (no leading zeros) compare by length, then digit by digit.
int compare_identifier(std::string_view a, std::string_view b) {
  // Parsing has already refused leading zeros, so digit strings of equal length compare as text in
  // numeric order: "9" < "10" by length, "12" < "13" by text. A numeric identifier sorts below any
  // alphanumeric one, and two alphanumeric identifiers compare by ASCII, so "RC" < "rc".
  const bool a_number = is_digits(a), b_number = is_digits(b);
  if (a_number && b_number) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
  }
  if (a_number != b_number) return a_number ? -1 : 1;
  const int order = a.compare(b);
  return order < 0 ? -1 : (order == 0 ? 0 : 1);
}

}  // namespace

meterlo::Result<SemVer, std::string> parse_semver(std::string_view text) {
  std::string_view rest = text;
  // Build metadata is cut off first, so a '-' inside it ("1.0.0+build-7") is not taken for the
  // start of a pre-release.
  if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
    for (std::string_view part : split_dots(rest.substr(plus + 1))) {
      if (!is_identifier(part)) return meterlo::fail(std::string("invalid build metadata"));
    }
    rest = rest.substr(0, plus);
  }
  SemVer version;
  // Only the first '-' opens the pre-release; later dashes belong to the identifiers, so
  // "1.0.0-rc-1" has the single identifier "rc-1".
  if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
    for (std::string_view part : split_dots(rest.substr(dash + 1))) {
      if (!is_identifier(part)) return meterlo::fail(std::string("invalid pre-release identifier"));
      if (is_digits(part) && part.size() > 1 && part.front() == '0') {
        return meterlo::fail(std::string("pre-release number has a leading zero"));
      }
      version.pre_release.emplace_back(part);
    }
    rest = rest.substr(0, dash);
  }
  const auto core = split_dots(rest);
  if (core.size() != 3) return meterlo::fail(std::string("expected MAJOR.MINOR.PATCH"));
  auto major = read_number(core[0], "major version");
  if (!major) return meterlo::fail(std::move(major).error());
  auto minor = read_number(core[1], "minor version");
  if (!minor) return meterlo::fail(std::move(minor).error());
  auto patch = read_number(core[2], "patch version");
  if (!patch) return meterlo::fail(std::move(patch).error());
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

int compare(const SemVer& a, const SemVer& b) {
  // The first core number that differs decides.
  for (auto [x, y] : {std::pair{a.major, b.major}, std::pair{a.minor, b.minor}, std::pair{a.patch, b.patch}}) {
    if (x != y) return x < y ? -1 : 1;
  }
  // A release outranks any of its pre-releases.
  if (a.pre_release.empty() || b.pre_release.empty()) {
    if (a.pre_release.empty() == b.pre_release.empty()) return 0;
    return a.pre_release.empty() ? 1 : -1;
  }
  // Identifiers are compared pair by pair; when all shared ones are equal, the longer list ranks
  // higher, so "1.0.0-alpha" < "1.0.0-alpha.1".
  const std::size_t common = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (const int order = compare_identifier(a.pre_release[i], b.pre_release[i]); order != 0) return order;
  }
  if (a.pre_release.size() == b.pre_release.size()) return 0;
  return a.pre_release.size() < b.pre_release.size() ? -1 : 1;
}

}  // namespace meterlo::update
