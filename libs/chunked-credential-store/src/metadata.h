// The meta entry of a key, in one of two layouts:
// - version 1, {"version":1,"chunks":N}: the chunks are "K-chunk-0" to
//   "K-chunk-(N-1)". Every save wrote this before replaces became atomic;
//   it is still read, replaced and removed;
// - version 2, {"version":2,"chunks":N,"generation":G} (G at least 1): the
//   chunks are "K-chunk-G-0" to "K-chunk-G-(N-1)". A save writes its
//   chunks under a generation of its own, then this meta entry over the
//   old one, so the switch is one item's write.
// Written compactly in that key order. Reading accepts the keys in any
// order, ignores other keys (and "generation" outside version 2), refuses a
// duplicate or missing one, and also accepts the array form
// [version, chunks]; the version must be an integer 0-255.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "meterlo/result.h"
#include "meterlo/strict_json.h"

namespace haspel {

// Chunks named by index alone.
inline constexpr std::uint8_t kMetadataVersion = 1;
// Chunks named by generation and index.
inline constexpr std::uint8_t kGenerationMetadataVersion = 2;

struct Metadata {
  std::uint8_t version = kMetadataVersion;
  std::uint64_t chunks = 0;
  // Read and written with version 2 only.
  std::optional<std::uint64_t> generation = std::nullopt;
  bool operator==(const Metadata&) const = default;
};

meterlo::Result<Metadata, meterlo::json::JsonError> parse_metadata(std::string_view text);
std::string serialize_metadata(const Metadata& metadata);

}  // namespace haspel
