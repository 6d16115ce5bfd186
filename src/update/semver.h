// Semantic versions (semver.org 2.0.0): the feed's version against the
// running one. A pre-release sorts below its release ("0.5.5-rc.1" <
// "0.5.5"); build metadata ("+build.7") is read and then ignored.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "meterlo/result.h"

namespace meterlo::update {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  // Dot-separated pre-release identifiers; empty for a release.
  std::vector<std::string> pre_release;
};

// Reads "MAJOR.MINOR.PATCH[-PRE][+BUILD]" exactly as the rules write it: no
// leading "v", no leading zeros in numbers, no empty identifiers. The error
// says what is wrong without quoting the text.
meterlo::Result<SemVer, std::string> parse_semver(std::string_view text);

// Precedence: negative when a < b, 0 when equal, positive when a > b.
int compare(const SemVer& a, const SemVer& b);

}  // namespace meterlo::update
