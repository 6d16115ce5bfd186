/*
 * Builds the store's errors and their messages. Each factory sets the kind and, where the kind
 * carries one, a backend failure as the cause, a parser or decoder message as the detail, or a
 * number. to_string() then picks the message by kind and appends whichever of those the kind
 * carries, so a factory and its case in the switch must agree on which field they fill.
 */
#include "haspel/chunked_credential_store.h"

namespace haspel {

ChunkedCredentialStoreError ChunkedCredentialStoreError::invalid_chunk_size() {
  return ChunkedCredentialStoreError(Kind::InvalidChunkSize);
}

ChunkedCredentialStoreError ChunkedCredentialStoreError::invalid_stale_chunk_cleanup_count() {
  return ChunkedCredentialStoreError(Kind::InvalidStaleChunkCleanupCount);
}

ChunkedCredentialStoreError ChunkedCredentialStoreError::entry_open(CredentialStoreFailure cause) {
  ChunkedCredentialStoreError e(Kind::EntryOpen);
  e.cause_ = std::move(cause);
  return e;
}

ChunkedCredentialStoreError ChunkedCredentialStoreError::metadata_read(CredentialStoreFailure cause) {
  ChunkedCredentialStoreError e(Kind::MetadataRead);
  e.cause_ = std::move(cause);
  return e;
}

// detail_ holds the parser's message, or, when chunk_generation finds no generation in a
// generation-layout meta entry, a fixed text naming the missing field.
ChunkedCredentialStoreError ChunkedCredentialStoreError::metadata_invalid(std::string json_error) {
  ChunkedCredentialStoreError e(Kind::MetadataInvalid);
  e.detail_ = std::move(json_error);
  return e;
}

// The number holds the meta entry's version field as it was read, not an index, and the message
// prints it in decimal.
ChunkedCredentialStoreError ChunkedCredentialStoreError::unsupported_metadata_version(std::uint64_t version) {
  ChunkedCredentialStoreError e(Kind::UnsupportedMetadataVersion);
  e.number_ = version;
  return e;
}

// The number is the zero-based index of the chunk whose read failed. get() checks whether the
// cause is a not-found failure to tell a chunk removed by a concurrent save from other failures,
// so the cause must stay the backend's own.
ChunkedCredentialStoreError ChunkedCredentialStoreError::chunk_read(std::uint64_t index, CredentialStoreFailure cause) {
  ChunkedCredentialStoreError e(Kind::ChunkRead);
  e.number_ = index;
  e.cause_ = std::move(cause);
  return e;
}

ChunkedCredentialStoreError ChunkedCredentialStoreError::invalid_base64(std::string decode_error) {
  ChunkedCredentialStoreError e(Kind::InvalidBase64);
  e.detail_ = std::move(decode_error);
  return e;
}

ChunkedCredentialStoreError ChunkedCredentialStoreError::data_deserialize(std::string json_error) {
  ChunkedCredentialStoreError e(Kind::DataDeserialize);
  e.detail_ = std::move(json_error);
  return e;
}

ChunkedCredentialStoreError ChunkedCredentialStoreError::entry_delete(CredentialStoreFailure cause) {
  ChunkedCredentialStoreError e(Kind::EntryDelete);
  e.cause_ = std::move(cause);
  return e;
}

// Here the number is the zero-based index of the chunk that could not be written.
ChunkedCredentialStoreError ChunkedCredentialStoreError::chunk_write(std::uint64_t index,
                                                                     CredentialStoreFailure cause) {
  ChunkedCredentialStoreError e(Kind::ChunkWrite);
  e.number_ = index;
  e.cause_ = std::move(cause);
  return e;
}

ChunkedCredentialStoreError ChunkedCredentialStoreError::data_serialize(std::string json_error) {
  ChunkedCredentialStoreError e(Kind::DataSerialize);
  e.detail_ = std::move(json_error);
  return e;
}

ChunkedCredentialStoreError ChunkedCredentialStoreError::metadata_serialize(std::string json_error) {
  ChunkedCredentialStoreError e(Kind::MetadataSerialize);
  e.detail_ = std::move(json_error);
  return e;
}

ChunkedCredentialStoreError ChunkedCredentialStoreError::metadata_write(CredentialStoreFailure cause) {
  ChunkedCredentialStoreError e(Kind::MetadataWrite);
  e.cause_ = std::move(cause);
  return e;
}

// Both strings are built before the switch, whatever the kind. cause is empty when no cause was
// set, and number reads 0 for kinds that never set it, but only the kinds that carry them print
// them.
std::string ChunkedCredentialStoreError::to_string() const {
  const std::string cause = cause_ ? cause_->to_string() : std::string();
  const std::string number = std::to_string(number_);
  switch (kind_) {
    case Kind::InvalidChunkSize:
      return "chunk size must be greater than zero";
    case Kind::InvalidStaleChunkCleanupCount:
      return "stale chunk cleanup count must be greater than zero";
    case Kind::EntryOpen:
      return "keyring entry could not be opened: " + cause;
    case Kind::MetadataRead:
      return "keyring metadata could not be read: " + cause;
    case Kind::MetadataInvalid:
      return "keyring metadata is invalid: " + detail_;
    case Kind::UnsupportedMetadataVersion:
      return "keyring metadata version is unsupported: " + number;
    case Kind::ChunkRead:
      return "keyring chunk " + number + " could not be read: " + cause;
    case Kind::InvalidBase64:
      return "keyring data is not valid Base64: " + detail_;
    case Kind::DataDeserialize:
      return "keyring data could not be deserialized: " + detail_;
    case Kind::EntryDelete:
      return "keyring entry could not be removed: " + cause;
    case Kind::ChunkWrite:
      return "keyring chunk " + number + " could not be saved: " + cause;
    case Kind::DataSerialize:
      return "keyring data could not be serialized: " + detail_;
    case Kind::MetadataSerialize:
      return "keyring metadata could not be serialized: " + detail_;
    case Kind::MetadataWrite:
      return "keyring metadata could not be saved: " + cause;
  }
  // Reached only when kind_ holds a value outside the enumeration, and then the message is empty.
  return {};
}

}  // namespace haspel
