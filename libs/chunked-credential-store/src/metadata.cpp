/*
 * Reads and writes the JSON meta entry of a chunked key. parse_metadata hands the text to the
 * strict reader, which calls read_metadata on the root node. Errors are recorded on the nodes
 * rather than thrown, so each later field is read only while root.ok() holds. serialize_metadata
 * writes the compact object form.
 */
#include "metadata.h"

namespace haspel {

namespace {

using meterlo::json::JsonError;
using meterlo::json::Node;

std::uint8_t read_version(const Node& node) {
  const auto* value = node.raw();
  if (value != nullptr && value->is_number_integer()) {
    // A negative integer lands in the range error, as does 256. A float or a string such as "1"
    // gets the type error instead.
    if (value->is_number_unsigned() && value->get<std::uint64_t>() <= 255) {
      return static_cast<std::uint8_t>(value->get<std::uint64_t>());
    }
    node.fail(JsonError::Kind::Type, "invalid value: integer out of range for u8");
    return 0;
  }
  node.fail(JsonError::Kind::Type,
            "invalid type: " + std::string(value == nullptr ? "nothing" : meterlo::json::type_name(*value)) +
                ", expected u8");
  return 0;
}

Metadata read_metadata(const Node& root) {
  Metadata metadata;
  const auto* value = root.raw();
  if (value->is_array()) {
    if (value->size() != 2) {
      root.fail(JsonError::Kind::Invalid,
                "invalid length " + std::to_string(value->size()) + ", expected an array of 2 elements");
      return metadata;
    }
    // The array form never carries a generation, so [2,5] reads as version 2 with no generation.
    metadata.version = read_version(Node(&(*value)[0], "[0]", root.sink()));
    metadata.chunks = Node(&(*value)[1], "[1]", root.sink()).as_u64();
    return metadata;
  }
  if (!value->is_object()) {
    root.fail(JsonError::Kind::Type,
              "invalid type: " + std::string(meterlo::json::type_name(*value)) + ", expected struct Metadata");
    return metadata;
  }
  const Node version = root.required("version");
  if (root.ok()) metadata.version = read_version(version);
  const Node chunks = root.required("chunks");
  if (root.ok()) metadata.chunks = chunks.as_u64();
  // Generation is required only for version 2. For version 1 it is left unset even if present.
  if (root.ok() && metadata.version == kGenerationMetadataVersion) {
    const Node generation = root.required("generation");
    if (root.ok()) metadata.generation = generation.as_u64();
  }
  return metadata;
}

}  // namespace

meterlo::Result<Metadata, JsonError> parse_metadata(std::string_view text) {
  return meterlo::json::read_strict<Metadata>(text, read_metadata);
}

std::string serialize_metadata(const Metadata& metadata) {
  std::string text =
      "{\"version\":" + std::to_string(metadata.version) + ",\"chunks\":" + std::to_string(metadata.chunks);
  // For example, version 2, 3 chunks and generation 7 give
  // {"version":2,"chunks":3,"generation":7}.
  if (metadata.version == kGenerationMetadataVersion && metadata.generation) {
    text += ",\"generation\":" + std::to_string(*metadata.generation);
  }
  return text + "}";
}

}  // namespace haspel
