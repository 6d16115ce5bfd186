#include "haspel/chunked_credential_store.h"

#include <vector>

#include "metadata.h"
#include "meterlo/base64.h"
#include "meterlo/strict_json.h"

namespace haspel {

using meterlo::fail;
using Error = ChunkedCredentialStoreError;

meterlo::Result<ChunkedCredentialStore, Error> ChunkedCredentialStore::create(
    std::shared_ptr<CredentialBackend> backend, std::string service, std::uint64_t chunk_size,
    std::uint64_t stale_chunk_cleanup_count) {
  if (chunk_size == 0) return fail(Error::invalid_chunk_size());
  if (stale_chunk_cleanup_count == 0) return fail(Error::invalid_stale_chunk_cleanup_count());
  return ChunkedCredentialStore(std::move(backend), std::move(service), chunk_size, stale_chunk_cleanup_count);
}

std::string ChunkedCredentialStore::chunk_entry(const std::string& key, std::uint64_t index) {
  return key + "-chunk-" + std::to_string(index);
}

std::string ChunkedCredentialStore::meta_entry(const std::string& key) {
  return key + "-meta";
}

std::string ChunkedCredentialStore::target_name(const std::string& entry) const {
  return entry + "." + service_;
}

meterlo::Result<ChunkedCredentialStore::Entry, Error> ChunkedCredentialStore::open_entry(
    const std::string& entry_name) const {
  Entry entry{target_name(entry_name), entry_name};
  auto valid = validate_credential_names(entry.target, entry.user, std::string(kComment));
  if (!valid) return fail(Error::entry_open(std::move(valid).error()));
  return entry;
}

meterlo::Result<void, Error> ChunkedCredentialStore::delete_entry(const Entry& entry) const {
  auto removed = backend_->remove(entry.target);
  if (!removed && !removed.error().not_found()) return fail(Error::entry_delete(std::move(removed).error()));
  return {};
}

meterlo::Result<std::optional<std::string>, Error> ChunkedCredentialStore::get(const std::string& key,
                                                                               ReadFrom from) const {
  auto read = [&](const std::string& target) {
    return from == ReadFrom::storage ? backend_->read_stored(target) : backend_->read(target);
  };
  auto meta = open_entry(meta_entry(key));
  if (!meta) return fail(std::move(meta).error());
  auto meta_text = read(meta->target);
  if (!meta_text) {
    if (meta_text.error().not_found()) return std::optional<std::string>();
    return fail(Error::metadata_read(std::move(meta_text).error()));
  }
  if (!meta_text->has_value()) return std::optional<std::string>();

  auto metadata = parse_metadata(**meta_text);
  if (!metadata) return fail(Error::metadata_invalid(metadata.error().to_string()));
  if (metadata->version != kMetadataVersion) return fail(Error::unsupported_metadata_version(metadata->version));

  std::string encoded;
  for (std::uint64_t i = 0; i < metadata->chunks; ++i) {
    auto chunk = open_entry(chunk_entry(key, i));
    if (!chunk) return fail(std::move(chunk).error());
    auto text = read(chunk->target);
    if (!text) return fail(Error::chunk_read(i, std::move(text).error()));
    if (!text->has_value()) return fail(Error::chunk_read(i, CredentialStoreFailure::no_entry()));
    encoded += **text;
  }

  auto bytes = meterlo::base64::decode(encoded, meterlo::base64::kStandard);
  if (!bytes) return fail(Error::invalid_base64(std::move(bytes).error()));
  return std::optional<std::string>(std::move(*bytes));
}

meterlo::Result<void, Error> ChunkedCredentialStore::set(const std::string& key, std::string_view bytes) const {
  const std::string encoded = meterlo::base64::encode(bytes, meterlo::base64::kStandard);
  std::vector<std::string_view> pieces;
  for (std::size_t at = 0; at < encoded.size(); at += chunk_size_) {
    pieces.push_back(std::string_view(encoded).substr(at, chunk_size_));
  }

  auto removed = remove(key);
  if (!removed) return removed;

  const std::string comment(kComment);
  for (std::uint64_t i = 0; i < pieces.size(); ++i) {
    auto chunk = open_entry(chunk_entry(key, i));
    if (!chunk) return fail(std::move(chunk).error());
    auto written = backend_->write_in_service(service_, chunk->target, chunk->user, comment, std::string(pieces[i]));
    if (!written) return fail(Error::chunk_write(i, std::move(written).error()));
  }

  const std::string meta_text = serialize_metadata(Metadata{kMetadataVersion, pieces.size()});
  auto meta = open_entry(meta_entry(key));
  if (!meta) return fail(std::move(meta).error());
  auto written = backend_->write_in_service(service_, meta->target, meta->user, comment, meta_text);
  if (!written) return fail(Error::metadata_write(std::move(written).error()));
  return {};
}

meterlo::Result<void, Error> ChunkedCredentialStore::remove(const std::string& key) const {
  auto meta = open_entry(meta_entry(key));
  if (!meta) return fail(std::move(meta).error());
  // From the storage itself: a back end that keeps texts in memory may hold
  // an older meta entry than another program's latest save.
  auto meta_text = backend_->read_stored(meta->target);
  std::uint64_t count = stale_chunk_cleanup_count_;
  if (!meta_text) {
    if (!meta_text.error().not_found()) return fail(Error::metadata_read(std::move(meta_text).error()));
  } else if (meta_text->has_value()) {
    auto metadata = parse_metadata(**meta_text);
    if (!metadata) return fail(Error::metadata_invalid(metadata.error().to_string()));
    count = metadata->chunks;
  }

  std::uint64_t deleted_below = 0;  // chunks 0 .. deleted_below - 1 are gone
  for (std::uint64_t i = 0; i < count; ++i) {
    auto chunk = open_entry(chunk_entry(key, i));
    if (!chunk) return fail(std::move(chunk).error());
    if (i >= stale_chunk_cleanup_count_) {
      // A count beyond the clean-up count is only trusted as far as chunks
      // exist: a damaged meta entry could otherwise name billions of them.
      // An unreadable chunk is still deleted.
      auto present = backend_->read_stored(chunk->target);
      const bool absent = present ? !present->has_value() : present.error().not_found();
      if (absent) break;
    }
    auto deleted = delete_entry(*chunk);
    if (!deleted) return deleted;
    deleted_below = i + 1;
  }

  auto swept = remove_chunks_from(key, deleted_below);
  if (!swept) return swept;

  auto meta_again = open_entry(meta_entry(key));
  if (!meta_again) return fail(std::move(meta_again).error());
  return delete_entry(*meta_again);
}

std::optional<std::uint64_t> ChunkedCredentialStore::chunk_index_of(const std::string& key,
                                                                    const std::string& target) const {
  // target_name(chunk_entry(key, i)) is key + "-chunk-" + i + "." + service.
  const std::string head = key + "-chunk-";
  const std::string tail = "." + service_;
  if (target.size() <= head.size() + tail.size() || target.rfind(head, 0) != 0 ||
      target.compare(target.size() - tail.size(), tail.size(), tail) != 0) {
    return std::nullopt;
  }
  const std::string_view digits =
      std::string_view(target).substr(head.size(), target.size() - head.size() - tail.size());
  // Decimal without leading zeros, as chunk_entry writes it.
  if (digits.size() > 19 || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
  std::uint64_t index = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    index = index * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return index;
}

meterlo::Result<void, Error> ChunkedCredentialStore::remove_chunks_from(const std::string& key,
                                                                        std::uint64_t first) const {
  auto targets = backend_->targets_in_service(service_);
  if (!targets) return fail(Error::entry_delete(std::move(targets).error()));
  for (const std::string& target : *targets) {
    const auto index = chunk_index_of(key, target);
    if (!index || *index < first) continue;
    auto chunk = open_entry(chunk_entry(key, *index));
    if (!chunk) return fail(std::move(chunk).error());
    auto deleted = delete_entry(*chunk);
    if (!deleted) return deleted;
  }
  return {};
}

meterlo::Result<LockState, CredentialStoreFailure> ChunkedCredentialStore::unlock_if_locked() const {
  auto state = backend_->lock_state(service_);
  if (!state) return fail(std::move(state).error());
  if (*state != LockState::locked) return LockState::open;
  auto opened = backend_->unlock(service_);
  if (!opened) return fail(std::move(opened).error());
  return *opened ? LockState::open : LockState::locked;
}

meterlo::Result<std::optional<nlohmann::json>, Error> ChunkedCredentialStore::get_json(const std::string& key,
                                                                                       ReadFrom from) const {
  auto bytes = get(key, from);
  if (!bytes) return fail(std::move(bytes).error());
  if (!bytes->has_value()) return std::optional<nlohmann::json>();
  auto value = meterlo::json::parse_strict(**bytes);
  if (!value) return fail(Error::data_deserialize(value.error().to_string()));
  return std::optional<nlohmann::json>(std::move(*value));
}

meterlo::Result<void, Error> ChunkedCredentialStore::set_json(const std::string& key,
                                                              const nlohmann::json& value) const {
  std::string text;
  try {
    text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::type_error&) {
    // The library's message quotes the offending byte: keep only the kind.
    meterlo::json::JsonError error;
    error.kind = meterlo::json::JsonError::Kind::Invalid;
    error.message = "invalid UTF-8 in a string";
    return fail(Error::data_serialize(error.to_string()));
  }
  return set(key, text);
}

meterlo::Result<void, Error> ChunkedCredentialStore::set_json_text(const std::string& key,
                                                                   std::string_view compact_json) const {
  return set(key, compact_json);
}

}  // namespace haspel
