// The meta entry of a key: {"version":1,"chunks":N}, written compactly in
// that key order. Reading accepts the keys in any order, ignores other keys,
// refuses a duplicate or missing one, and also accepts the array form
// [version, chunks]; the version must be an integer 0-255.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "meterlo/result.h"
#include "meterlo/strict_json.h"

namespace haspel {

inline constexpr std::uint8_t kMetadataVersion = 1;

struct Metadata {
  std::uint8_t version = kMetadataVersion;
  std::uint64_t chunks = 0;
};

meterlo::Result<Metadata, meterlo::json::JsonError> parse_metadata(std::string_view text);
std::string serialize_metadata(const Metadata& metadata);

}  // namespace haspel
