#include "haspel/chunked_credential_store.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <limits>
#include <mutex>
#include <random>
#include <set>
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

std::string ChunkedCredentialStore::chunk_entry(const std::string& key, std::uint64_t generation, std::uint64_t index) {
  if (generation == 0) return chunk_entry(key, index);
  return key + "-chunk-" + std::to_string(generation) + "-" + std::to_string(index);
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

namespace {

// The generation whose chunks a meta entry names (0: the chunks named by
// index alone); UnsupportedMetadataVersion for a layout of a later build.
meterlo::Result<std::uint64_t, Error> chunk_generation(const Metadata& metadata) {
  if (metadata.version == kMetadataVersion) return std::uint64_t{0};
  if (metadata.version != kGenerationMetadataVersion) {
    return fail(Error::unsupported_metadata_version(metadata.version));
  }
  // Only the array form can leave it out.
  if (!metadata.generation) return fail(Error::metadata_invalid("missing field `generation`"));
  return *metadata.generation;
}

// A generation is a sequence number (high 32 bits: one more than the
// generation it replaced) and the tag of the save that wrote it (low 32
// bits: the writing process's id and a count of that process's saves).
// Saves that run at the same time, in this process or in others, thus
// never write their chunks under the same names. The tag says nothing of
// whether its save still runs: a process of another PID namespace (a
// sandboxed or containerised save on the same session bus) has an id
// that names no process here, or another one, or this one.
constexpr std::uint64_t kTaggedGenerations = std::uint64_t{1} << 32;  // below: written before tags
constexpr std::uint64_t kPidMask = 0x3FFFFF;                          // Linux process ids stay below 2^22
constexpr int kCountBits = 10;

std::uint64_t next_generation(std::uint64_t replaced) {
  static std::atomic<std::uint32_t> saves{static_cast<std::uint32_t>(std::random_device{}())};
  const std::uint64_t pid = static_cast<std::uint64_t>(::getpid()) & kPidMask;
  const std::uint64_t count = saves.fetch_add(1, std::memory_order_relaxed) & ((1U << kCountBits) - 1);
  std::uint64_t sequence = (replaced >> 32) + 1;
  if (sequence > 0xFFFFFFFF) sequence = 1;
  return (sequence << 32) | (pid << kCountBits) | count;
}

// The generations of this process's saves: those writing now (from before
// their first chunk until the save ends) and the last ones that ended,
// which is how a change tells this process's ended saves from another
// program's running ones. The ended ones are few and recent enough: a
// change of the key ends the saves before it, and one forgotten here goes
// by age like another program's.
constexpr std::size_t kRememberedEndedSaves = 256;
std::mutex own_saves_mutex;
std::set<std::uint64_t> in_flight;
std::deque<std::uint64_t> ended;  // oldest first

class InFlight {
 public:
  explicit InFlight(std::uint64_t generation) : generation_(generation) {
    std::lock_guard<std::mutex> guard(own_saves_mutex);
    in_flight.insert(generation_);
  }
  ~InFlight() {
    std::lock_guard<std::mutex> guard(own_saves_mutex);
    in_flight.erase(generation_);
    ended.push_back(generation_);
    if (ended.size() > kRememberedEndedSaves) ended.pop_front();
  }
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;

 private:
  std::uint64_t generation_;
};

// Whether the chunk of `generation` that the storage created at `created`
// is surely dead unless a meta entry names it: chunks of earlier builds
// (untagged generations, the first layout's names), of a save of this
// process that has ended, or, of any other save, chunks older than any save
// takes (set() fails a save before its meta entry when its chunks took too
// long). A chunk without a creation time is kept.
bool abandoned(std::uint64_t generation, const std::optional<std::int64_t>& created, const ClockReading& now) {
  if (generation < kTaggedGenerations) return true;
  {
    std::lock_guard<std::mutex> guard(own_saves_mutex);
    if (in_flight.count(generation) != 0) return false;
    if (std::find(ended.begin(), ended.end(), generation) != ended.end()) return true;
  }
  return created && now.wall_seconds - *created > ChunkedCredentialStore::kAbandonedChunkAge.count();
}

// Whether writing a save's chunks, from `started` to `finished`, took
// longer than kLongestChunkWrites: by the clock that counts sleep, or by
// the wall clock, which the storage's creation times go by and which may
// have been set forward meanwhile.
bool took_too_long(const ClockReading& started, const ClockReading& finished) {
  return finished.since_boot - started.since_boot > ChunkedCredentialStore::kLongestChunkWrites ||
         finished.wall_seconds - started.wall_seconds > ChunkedCredentialStore::kLongestChunkWrites.count();
}

}  // namespace

meterlo::Result<std::optional<Metadata>, Error> ChunkedCredentialStore::read_metadata(const std::string& key,
                                                                                      ReadFrom from) const {
  auto meta = open_entry(meta_entry(key));
  if (!meta) return fail(std::move(meta).error());
  auto text = from == ReadFrom::storage ? backend_->read_stored(meta->target) : backend_->read(meta->target);
  if (!text) {
    if (text.error().not_found()) return std::optional<Metadata>();
    return fail(Error::metadata_read(std::move(text).error()));
  }
  if (!text->has_value()) return std::optional<Metadata>();
  auto metadata = parse_metadata(**text);
  if (!metadata) return fail(Error::metadata_invalid(metadata.error().to_string()));
  return std::optional<Metadata>(*metadata);
}

meterlo::Result<std::optional<std::string>, Error> ChunkedCredentialStore::get(const std::string& key,
                                                                               ReadFrom from) const {
  auto metadata = read_metadata(key, from);
  if (!metadata) return fail(std::move(metadata).error());
  // A save that replaces the value deletes the old chunks once its meta
  // entry is written: a read that took the old meta entry just before may
  // find them gone, and then reads the new one.
  for (int attempt = 1;; ++attempt) {
    if (!metadata->has_value()) return std::optional<std::string>();
    auto value = read_chunks(key, **metadata, from);
    if (value || attempt == kReadAttempts || value.error().kind() != Error::Kind::ChunkRead || !value.error().cause() ||
        !value.error().cause()->not_found()) {
      return value;
    }
    auto again = read_metadata(key, from);
    if (!again || *again == *metadata) return value;
    metadata = std::move(again);
  }
}

meterlo::Result<std::optional<std::string>, Error> ChunkedCredentialStore::read_chunks(const std::string& key,
                                                                                       const Metadata& metadata,
                                                                                       ReadFrom from) const {
  auto generation = chunk_generation(metadata);
  if (!generation) return fail(std::move(generation).error());

  std::string encoded;
  for (std::uint64_t i = 0; i < metadata.chunks; ++i) {
    auto chunk = open_entry(chunk_entry(key, *generation, i));
    if (!chunk) return fail(std::move(chunk).error());
    auto text = from == ReadFrom::storage ? backend_->read_stored(chunk->target) : backend_->read(chunk->target);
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

  // From the storage itself: a back end that keeps texts in memory may hold
  // an older meta entry than another program's latest save, and the new
  // chunks must not land on the ones the stored entry names.
  auto old = read_metadata(key, ReadFrom::storage);
  if (!old) return fail(std::move(old).error());
  // A first save too takes a generation of its own: the first layout's
  // names would be the same for two first saves at once, and for a first
  // save and the removal of a value stored under them.
  std::uint64_t generation = next_generation(0);
  std::optional<Replaced> replaced;
  if (old->has_value()) {
    auto named = chunk_generation(**old);
    if (named) {
      replaced = Replaced{*named, (*old)->chunks};
      generation = next_generation(*named);
    } else if (named.error().kind() == Error::Kind::UnsupportedMetadataVersion) {
      // A later build's layout: a generation none of the key's chunks uses.
      auto highest = highest_listed_generation(key);
      if (!highest) return fail(std::move(highest).error());
      generation = next_generation(*highest);
    } else {
      return fail(std::move(named).error());
    }
  }

  const InFlight writing(generation);
  const ClockReading started = backend_->now();

  // Until the meta entry is written the stored value is the old one, whole:
  // a failure here leaves only chunks that nothing names. They are this
  // save's own (no other save writes that generation), so they go at once
  // where the keyring lets them.
  const std::string comment(kComment);
  for (std::uint64_t i = 0; i < pieces.size(); ++i) {
    auto chunk = open_entry(chunk_entry(key, generation, i));
    if (!chunk) return fail(std::move(chunk).error());
    auto written = backend_->write_in_service(service_, chunk->target, chunk->user, comment, std::string(pieces[i]));
    if (!written) {
      (void)delete_chunks(key, generation, i + 1);
      return fail(Error::chunk_write(i, std::move(written).error()));
    }
  }
  // Chunks this old may soon look abandoned to another program's change
  // (kAbandonedChunkAge), which may delete them before a meta entry naming
  // them lands: the value would not read back.
  if (took_too_long(started, backend_->now())) {
    (void)delete_chunks(key, generation, pieces.size());
    return fail(Error::metadata_write(CredentialStoreFailure::platform_failure(
        "writing the chunks took longer than " + std::to_string(kLongestChunkWrites.count() / 60) + " minutes")));
  }

  Metadata metadata;
  metadata.version = kGenerationMetadataVersion;
  metadata.chunks = pieces.size();
  metadata.generation = generation;
  auto meta = open_entry(meta_entry(key));
  if (!meta) return fail(std::move(meta).error());
  auto written = backend_->write_in_service(service_, meta->target, meta->user, comment, serialize_metadata(metadata));
  if (!written) {
    (void)delete_chunks(key, generation, pieces.size());
    return fail(Error::metadata_write(std::move(written).error()));
  }

  // Done: the new value is the stored one. What is left of the old one is
  // named by nothing; a clean-up the keyring refuses (it locked meanwhile)
  // leaves it to a later save or the key's removal.
  if (replaced && replaced->chunks > 0 && !delete_chunks(key, replaced->generation, replaced->chunks)) return {};
  (void)sweep(key, replaced ? std::optional<std::uint64_t>(replaced->generation) : std::nullopt);
  return {};
}

meterlo::Result<void, Error> ChunkedCredentialStore::remove(const std::string& key) const {
  // From the storage itself, as in set().
  auto old = read_metadata(key, ReadFrom::storage);
  if (!old) return fail(std::move(old).error());
  // No meta entry: the first layout's first chunks, blindly.
  std::uint64_t old_generation = 0;
  std::uint64_t count = stale_chunk_cleanup_count_;
  if (old->has_value()) {
    auto named = chunk_generation(**old);
    if (named) {
      old_generation = *named;
      count = (*old)->chunks;
    } else if (named.error().kind() == Error::Kind::UnsupportedMetadataVersion) {
      count = 0;  // its chunks are only known by the listing
    } else {
      return fail(std::move(named).error());
    }
  }

  // The meta entry goes first: once it is gone the value is gone, whole.
  auto meta = open_entry(meta_entry(key));
  if (!meta) return fail(std::move(meta).error());
  auto deleted = delete_entry(*meta);
  if (!deleted) return deleted;

  // Chunks a refused delete leaves (the keyring locked meanwhile) are named
  // by nothing and go with the key's next save or removal.
  if (count > 0 && !delete_chunks(key, old_generation, count)) return {};
  const bool known = old->has_value() && count == (*old)->chunks;
  (void)sweep(key, known ? std::optional<std::uint64_t>(old_generation) : std::nullopt);
  return {};
}

meterlo::Result<void, Error> ChunkedCredentialStore::sweep(const std::string& key,
                                                           std::optional<std::uint64_t> replaced) const {
  // Read before the meta entry below: a save whose chunks are older than
  // kAbandonedChunkAge by this reading has written its meta entry (if
  // ever) before that read.
  const ClockReading now = backend_->now();
  auto listed = backend_->credentials_in_service(service_);
  if (!listed) return fail(Error::entry_delete(std::move(listed).error()));
  // Another save may be writing its chunks right now; its meta entry, which
  // comes after this change, will need them. What goes is surely dead: the
  // value this change replaced or removed (its generation is never named
  // again), and the chunks of saves that have ended (failed, or replaced
  // by another save) unless a meta entry written since names them.
  std::vector<ChunkName> dead;
  bool others = false;
  for (const ListedCredential& credential : *listed) {
    const auto name = chunk_name_of(key, credential.target);
    if (!name) continue;
    if (replaced && name->generation == *replaced) {
      dead.push_back(*name);
    } else if (abandoned(name->generation, credential.created, now)) {
      dead.push_back(*name);
      others = true;
    }
  }
  if (others) {
    // Read after the look at the writers: a save found ended has written
    // its meta entry (if ever) before this read.
    auto stored = read_metadata(key, ReadFrom::storage);
    if (!stored) return fail(std::move(stored).error());
    if (stored->has_value()) {
      auto current = chunk_generation(**stored);
      if (!current) return {};  // a layout of a later build: its chunks are unknown
      std::erase_if(dead, [&](const ChunkName& name) { return name.generation == *current; });
    }
  }
  for (const ChunkName& name : dead) {
    auto chunk = open_entry(chunk_entry(key, name.generation, name.index));
    if (!chunk) return fail(std::move(chunk).error());
    auto deleted = delete_entry(*chunk);
    if (!deleted) return deleted;
  }
  return {};
}

meterlo::Result<void, Error> ChunkedCredentialStore::delete_chunks(const std::string& key, std::uint64_t generation,
                                                                   std::uint64_t count) const {
  for (std::uint64_t i = 0; i < count; ++i) {
    auto chunk = open_entry(chunk_entry(key, generation, i));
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
  }
  return {};
}

std::optional<ChunkedCredentialStore::ChunkName> ChunkedCredentialStore::chunk_name_of(
    const std::string& key, const std::string& target) const {
  // target_name(chunk_entry(key, ...)) is key + "-chunk-" + [generation + "-"] + index + "." + service.
  const std::string head = key + "-chunk-";
  const std::string tail = "." + service_;
  if (target.size() <= head.size() + tail.size() || target.rfind(head, 0) != 0 ||
      target.compare(target.size() - tail.size(), tail.size(), tail) != 0) {
    return std::nullopt;
  }
  const std::string_view middle =
      std::string_view(target).substr(head.size(), target.size() - head.size() - tail.size());
  // Decimal without leading zeros, as chunk_entry writes it.
  auto number = [](std::string_view digits) -> std::optional<std::uint64_t> {
    if (digits.empty() || digits.size() > 20 || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      const auto digit = static_cast<std::uint64_t>(c - '0');
      if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
      value = value * 10 + digit;
    }
    return value;
  };
  const auto dash = middle.find('-');
  if (dash == std::string_view::npos) {
    auto index = number(middle);
    if (!index) return std::nullopt;
    return ChunkName{0, *index};
  }
  auto generation = number(middle.substr(0, dash));
  auto index = number(middle.substr(dash + 1));
  // Generation 0 is written without its number.
  if (!generation || *generation == 0 || !index) return std::nullopt;
  return ChunkName{*generation, *index};
}

meterlo::Result<std::uint64_t, Error> ChunkedCredentialStore::highest_listed_generation(const std::string& key) const {
  auto targets = backend_->targets_in_service(service_);
  if (!targets) return fail(Error::metadata_read(std::move(targets).error()));
  std::uint64_t highest = 0;
  for (const std::string& target : *targets) {
    if (const auto name = chunk_name_of(key, target)) highest = std::max(highest, name->generation);
  }
  return highest;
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
