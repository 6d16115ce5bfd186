// Keeps one opaque byte value per key in the platform's credential storage,
// spread over several entries so that values larger than one entry may hold
// still fit.
//
// A key K occupies a meta entry "K-meta" and chunk entries. The value is
// Base64-encoded (RFC 4648, padded), the text is cut into pieces of at most
// `chunk_size` characters, one piece per chunk entry, and the meta entry
// records the number of chunks and which names they have, as compact JSON:
// - {"version":1,"chunks":N}: chunks "K-chunk-0", "K-chunk-1", ... (what
//   every save of earlier builds wrote; read, replaced and removed);
// - {"version":2,"chunks":N,"generation":G}: chunks "K-chunk-G-0",
//   "K-chunk-G-1", ... (G at least 1), what every save writes. A save
//   writes G as a sequence number (one more than the replaced generation's)
//   times 2^32 plus a tag of its own (its process id and a count of the
//   process's saves), so saves that run at the same time never share chunk
//   names.
// Each entry is one credential whose target name is the entry name, ".",
// and the store's service; its user name is the entry name.
//
// The meta entry is the one place a change takes effect, and one entry's
// write or delete either happens or not: a replace writes the new chunks
// under names the stored meta entry does not use (the next generation),
// then the meta entry over the old one, and only then deletes the old
// chunks; a removal deletes the meta entry first, then the chunks. A change
// that fails part-way (the keyring locked under it) thus leaves the old
// value whole or the new one whole, and at most chunk entries that no meta
// entry names, which a later save or the key's removal deletes.
//
// Saves of one key from several threads or programs at once (a token
// refreshed while a script or a restore stores it) need no lock: the last
// meta entry written wins, and a read finds one whole value whatever the
// order of their steps. A change deletes only chunks that are surely dead:
// those of the value it replaced or removed, and, unless the meta entry
// names them, those of saves of this process that have ended and those
// older than kAbandonedChunkAge (by their creation time in the storage);
// never those of a save still running. A save whose chunks took longer
// than kLongestChunkWrites to write fails before its meta entry, so no
// save ever names chunks that old. Process ids decide nothing: a save in
// another PID namespace (a sandbox, a container on the same session bus)
// has an id that means nothing here, or one that is this process's own.
// A build that knows only version 1 answers UnsupportedMetadataVersion for
// version 2 rather than reading chunks of another value; its saves and
// removals still work (they leave such chunks behind, which this build
// deletes).
//
// Threads: every call here blocks on the credential back end (on Linux a
// D-Bus round trip to the Secret Service, which may show an unlock prompt).
// Never call the store or a back end on the GTK thread; any other thread may
// call, and calls on different threads do not share state.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "meterlo/result.h"

namespace haspel {

struct Metadata;  // a meta entry, read (src/metadata.h)

// Limits of one credential, checked before the back end is touched.
inline constexpr std::size_t kMaxUserBytes = 513;        // UTF-8 bytes
inline constexpr std::size_t kMaxTargetBytes = 32767;    // UTF-8 bytes
inline constexpr std::size_t kMaxCommentBytes = 256;     // UTF-8 bytes
inline constexpr std::size_t kMaxTextUtf16Bytes = 2560;  // the text as UTF-16: 1280 code units

// The outcome of a failed credential back-end call.
class CredentialStoreFailure {
 public:
  enum class Kind {
    NoEntry,          // "No matching entry found in secure storage"
    NoStorageAccess,  // "Couldn't access platform secure storage: " + detail
    PlatformFailure,  // "Platform secure storage failure: " + detail
    BadEncoding,      // "Data is not UTF-8 encoded"
    TooLong,          // "Attribute '" + attribute + "' is longer than platform limit of " + limit + " chars"
    Invalid,          // "Attribute " + attribute + " is invalid: " + detail
  };

  static CredentialStoreFailure no_entry();
  static CredentialStoreFailure no_storage_access(std::string detail);
  static CredentialStoreFailure platform_failure(std::string detail);
  static CredentialStoreFailure bad_encoding();
  static CredentialStoreFailure too_long(std::string attribute, std::size_t limit);
  static CredentialStoreFailure invalid(std::string attribute, std::string reason);

  Kind kind() const { return kind_; }
  bool not_found() const { return kind_ == Kind::NoEntry; }
  // The platform's error text, the attribute's reason, or empty.
  const std::string& detail() const { return detail_; }
  // The attribute name of TooLong and Invalid, empty otherwise.
  const std::string& attribute() const { return attribute_; }
  std::size_t limit() const { return limit_; }

  std::string to_string() const;

  friend bool operator==(const CredentialStoreFailure&, const CredentialStoreFailure&) = default;

 private:
  CredentialStoreFailure(Kind kind, std::string detail, std::string attribute, std::size_t limit)
      : kind_(kind), detail_(std::move(detail)), attribute_(std::move(attribute)), limit_(limit) {}

  Kind kind_;
  std::string detail_;
  std::string attribute_;
  std::size_t limit_;
};

// Checks the limits of a credential's names: user at most kMaxUserBytes,
// target not empty and at most kMaxTargetBytes, comment at most
// kMaxCommentBytes, in that order; then each must be valid UTF-8 without a
// NUL character (Invalid otherwise).
meterlo::Result<void, CredentialStoreFailure> validate_credential_names(const std::string& target,
                                                                        const std::string& user,
                                                                        const std::string& comment);
// Checks a credential's text: valid UTF-8 (BadEncoding otherwise) and at most
// kMaxTextUtf16Bytes once encoded as UTF-16 (TooLong "password encoded as UTF-16").
meterlo::Result<void, CredentialStoreFailure> validate_credential_text(std::string_view text);

// Whether a credential storage (a keyring) is locked.
enum class LockState { open, locked };

// One credential of a listing of the storage.
struct ListedCredential {
  std::string target;
  // When the storage created it, in seconds since the Unix epoch by the
  // storage's clock (CredentialBackend::now()); a write that replaces a
  // credential keeps its time. nullopt when the storage does not say.
  std::optional<std::int64_t> created;
};

// A reading of the clocks a save and a clean-up go by.
struct ClockReading {
  // Seconds since the Unix epoch: the clock of ListedCredential::created,
  // which jumps when the time is set.
  std::int64_t wall_seconds = 0;
  // Time since boot, time suspended included: it never goes back, and a
  // laptop asleep in the middle of a save still counts as time passing.
  std::chrono::nanoseconds since_boot{0};
};

// The platform's credential layer: one text per target name. On Linux the
// Secret Service through libsecret; in unit tests an in-memory map.
// Never call on the GTK thread: calls block, and the Secret Service may prompt.
class CredentialBackend {
 public:
  virtual ~CredentialBackend() = default;

  // The text stored under `target`; nullopt when there is none. A text that
  // exists but cannot be had (its keyring is locked) is a NoStorageAccess
  // failure, never nullopt.
  virtual meterlo::Result<std::optional<std::string>, CredentialStoreFailure> read(const std::string& target) = 0;
  // read() asked of the storage itself, past anything a back end keeps in
  // memory: for the moments another program may have changed the credential.
  virtual meterlo::Result<std::optional<std::string>, CredentialStoreFailure> read_stored(const std::string& target) {
    return read(target);
  }
  // Creates or replaces the credential `target`. Names and text are checked
  // with validate_credential_names / validate_credential_text first.
  virtual meterlo::Result<void, CredentialStoreFailure> write(const std::string& target, const std::string& user,
                                                              const std::string& comment, const std::string& text) = 0;
  // Deletes the credential `target`; one that does not exist counts as
  // deleted, one that cannot be had (locked keyring) is a NoStorageAccess
  // failure.
  virtual meterlo::Result<void, CredentialStoreFailure> remove(const std::string& target) = 0;

  // write() that also names the store's service, for back ends that record it
  // (the Secret Service keeps it as an item attribute). The store always calls
  // this one; the default forgets the service and calls write().
  virtual meterlo::Result<void, CredentialStoreFailure> write_in_service(const std::string& service,
                                                                         const std::string& target,
                                                                         const std::string& user,
                                                                         const std::string& comment,
                                                                         const std::string& text) {
    (void)service;
    return write(target, user, comment, text);
  }

  // Every credential written through write_in_service() with `service`,
  // with its creation time, in no particular order, read from the storage
  // itself (locked ones included; nothing is unlocked). Back ends that
  // cannot list their credentials answer an empty list.
  virtual meterlo::Result<std::vector<ListedCredential>, CredentialStoreFailure> credentials_in_service(
      const std::string& service) {
    (void)service;
    return std::vector<ListedCredential>();
  }
  // The targets of credentials_in_service().
  meterlo::Result<std::vector<std::string>, CredentialStoreFailure> targets_in_service(const std::string& service);

  // Now, by the clocks of the storage: for the Secret Service, which runs
  // on this machine, the system's (the default).
  virtual ClockReading now() const;

  // Whether the storage keeps the credentials of `service` (those written
  // through write_in_service() with it) locked away now, or would refuse a
  // write of one, asked without unlocking anything; NoStorageAccess when
  // there is no storage to ask. Back ends without a lock are always open.
  virtual meterlo::Result<LockState, CredentialStoreFailure> lock_state(const std::string& service) {
    (void)service;
    return LockState::open;
  }

  // Asks the storage to unlock what lock_state(service) finds locked, which
  // may show the desktop's unlock prompt and wait for the user. True when it
  // is open afterwards (also when it was open), false when it stays locked
  // (the prompt dismissed or impossible). Only for the user's own actions:
  // reads never prompt but for the first one of a process that meets a
  // locked storage.
  virtual meterlo::Result<bool, CredentialStoreFailure> unlock(const std::string& service) {
    (void)service;
    return true;
  }
};

// The Secret Service back end (libsecret): items of the schema
// "com.meterlo.so.Credential" in the default collection (the persistent login
// keyring), with attributes "target", "user" and "service". Nothing is
// contacted until the first call. When no Secret Service is reachable every
// call fails with NoStorageAccess; there is no plaintext fallback.
//
// Prompts: only unlock() asks the user, whenever it is called, with one
// exception: a program that starts while the keyring is locked. Of all the
// reads of the process (every back end made here shares this), the first
// that meets a locked credential asks the keyring to unlock, which shows
// its prompt, and reads that meet one while that prompt is up wait for its
// outcome; once a read or a write has found the keyring open, or unlock()
// has asked, no read prompts any more. Every other read, write or delete
// of a credential in a locked keyring fails with NoStorageAccess "keyring
// locked" at once, also when the keyring locks between the back end's look
// at it and the change: a write never asks to unlock or to create a
// collection, and a delete succeeds only when no item of the target is
// left (a locked one stays, and the delete fails).
//
// lock_state(service) answers locked when there is no default collection
// (a write would have to create one), when the default collection is
// locked, or when an item of the schema and `service` lies locked in
// another collection without an open copy (some Secret Service providers
// keep items in a collection of their own, or have no default alias);
// items of other services, and a stray locked copy beside an open one, do
// not count. It costs a constant number of calls whatever the number of
// items: the default alias, one search and the default collection's
// Locked property (plus two per locked item outside the default
// collection, until its collection counts as locked; and once one per open
// item when a locked item lies in a keyring the daemon read from disk and
// has not opened since, whose attributes it shows only hashed). Searches
// go by our attributes, not by the schema's name, which no item of such a
// keyring matches. unlock(service)
// asks for all of them in one prompt, after creating a default collection
// when there is none.
std::shared_ptr<CredentialBackend> secret_service_backend();

// The detail of the NoStorageAccess failure of a credential in a locked
// keyring.
inline constexpr std::string_view kKeyringLockedDetail = "keyring locked";

// An empty in-memory back end, for unit tests only (see
// haspel/memory_credential_backend.h for the inspectable type).
std::shared_ptr<CredentialBackend> memory_backend();

// The store's error; to_string() is the text callers log or pass on.
class ChunkedCredentialStoreError {
 public:
  enum class Kind {
    InvalidChunkSize,
    InvalidStaleChunkCleanupCount,
    EntryOpen,                   // cause
    MetadataRead,                // cause
    MetadataInvalid,             // JSON error text
    UnsupportedMetadataVersion,  // version
    ChunkRead,                   // index, cause
    InvalidBase64,               // decode error text
    DataDeserialize,             // JSON error text
    EntryDelete,                 // cause
    ChunkWrite,                  // index, cause
    DataSerialize,               // JSON error text
    MetadataSerialize,           // JSON error text
    MetadataWrite,               // cause
  };

  static ChunkedCredentialStoreError invalid_chunk_size();
  static ChunkedCredentialStoreError invalid_stale_chunk_cleanup_count();
  static ChunkedCredentialStoreError entry_open(CredentialStoreFailure cause);
  static ChunkedCredentialStoreError metadata_read(CredentialStoreFailure cause);
  static ChunkedCredentialStoreError metadata_invalid(std::string json_error);
  static ChunkedCredentialStoreError unsupported_metadata_version(std::uint64_t version);
  static ChunkedCredentialStoreError chunk_read(std::uint64_t index, CredentialStoreFailure cause);
  static ChunkedCredentialStoreError invalid_base64(std::string decode_error);
  static ChunkedCredentialStoreError data_deserialize(std::string json_error);
  static ChunkedCredentialStoreError entry_delete(CredentialStoreFailure cause);
  static ChunkedCredentialStoreError chunk_write(std::uint64_t index, CredentialStoreFailure cause);
  static ChunkedCredentialStoreError data_serialize(std::string json_error);
  static ChunkedCredentialStoreError metadata_serialize(std::string json_error);
  static ChunkedCredentialStoreError metadata_write(CredentialStoreFailure cause);

  Kind kind() const { return kind_; }
  // The back end's failure of EntryOpen, MetadataRead, ChunkRead, EntryDelete,
  // ChunkWrite and MetadataWrite.
  const std::optional<CredentialStoreFailure>& cause() const { return cause_; }
  // The chunk index of ChunkRead/ChunkWrite, the version of
  // UnsupportedMetadataVersion, 0 otherwise.
  std::uint64_t number() const { return number_; }
  // The JSON or Base64 error text, empty otherwise.
  const std::string& detail() const { return detail_; }

  std::string to_string() const;

 private:
  explicit ChunkedCredentialStoreError(Kind kind) : kind_(kind) {}

  Kind kind_;
  std::optional<CredentialStoreFailure> cause_;
  std::uint64_t number_ = 0;
  std::string detail_;
};

// Where a read may be answered from: the back end's read(), or its
// read_stored() (past what a caching back end keeps in memory).
enum class ReadFrom { back_end, storage };

// A plain value: the back end, the service name and two sizes; no cache, no
// lock. Copies share the back end. Operations on one key from several threads
// may interleave; callers that care serialize them.
class ChunkedCredentialStore {
 public:
  // InvalidChunkSize when chunk_size is 0, InvalidStaleChunkCleanupCount when
  // stale_chunk_cleanup_count is 0. Touches no entry.
  static meterlo::Result<ChunkedCredentialStore, ChunkedCredentialStoreError> create(
      std::shared_ptr<CredentialBackend> backend, std::string service, std::uint64_t chunk_size,
      std::uint64_t stale_chunk_cleanup_count);

  // The stored bytes; nullopt when the key has no meta entry. A chunk that
  // went missing because a save replaced the value meanwhile makes it read
  // the new meta entry (a few times at most).
  meterlo::Result<std::optional<std::string>, ChunkedCredentialStoreError> get(
      const std::string& key, ReadFrom from = ReadFrom::back_end) const;
  // Replaces whatever the key held. The meta entry is read as stored (past
  // any memory of the back end: another program may have saved since); the
  // chunks go under a generation of this save's own, then the meta entry,
  // which makes the change; then the old chunks and, of the chunk entries
  // of the key the back end lists under the store's service, those that
  // are surely dead (see the top of this file) and that the meta entry does
  // not name are deleted. Fails, with the old value still stored whole,
  // when a chunk or the meta entry cannot be written, or when writing the
  // chunks took longer than kLongestChunkWrites (MetadataWrite; the chunks
  // it wrote are deleted where the keyring lets them); a failure of the
  // clean-up after the meta entry is no failure of the save (what it leaves
  // is named by nothing). An unreadable meta entry fails it before anything
  // is written.
  meterlo::Result<void, ChunkedCredentialStoreError> set(const std::string& key, std::string_view bytes) const;
  // Deletes the key's meta entry, which removes the value, then its chunks;
  // a missing key succeeds. Fails, with the value still stored whole, when
  // the meta entry cannot be deleted; a chunk that cannot be deleted after
  // that is no failure (it is named by nothing and goes with the key's next
  // save or removal). The chunks are those the meta entry names as stored
  // (read past any memory of the back end: another program may have stored
  // a longer value since); without a meta entry, the version-1 chunks 0 to
  // stale_chunk_cleanup_count - 1. The other chunk entries of the key that
  // the back end lists under the store's service (left by an interrupted
  // change or a damaged meta entry) are deleted too, but those of a save
  // still running (those of another program younger than
  // kAbandonedChunkAge): its meta entry, written after this removal, brings
  // the key back whole.
  meterlo::Result<void, ChunkedCredentialStoreError> remove(const std::string& key) const;

  // get(), then the bytes read as one strict JSON value (DataDeserialize on failure).
  meterlo::Result<std::optional<nlohmann::json>, ChunkedCredentialStoreError> get_json(
      const std::string& key, ReadFrom from = ReadFrom::back_end) const;
  // The value written as compact UTF-8 JSON (DataSerialize on failure), then set().
  meterlo::Result<void, ChunkedCredentialStoreError> set_json(const std::string& key,
                                                              const nlohmann::json& value) const;
  // set() of JSON text the caller has already written compactly (keeps the
  // caller's member order).
  meterlo::Result<void, ChunkedCredentialStoreError> set_json_text(const std::string& key,
                                                                   std::string_view compact_json) const;

  // The back end's lock state and unlock of this store's credentials (see
  // CredentialBackend).
  meterlo::Result<LockState, CredentialStoreFailure> lock_state() const { return backend_->lock_state(service_); }
  meterlo::Result<bool, CredentialStoreFailure> unlock() const { return backend_->unlock(service_); }
  // Before reads and changes the user asked for: a locked storage is asked
  // to unlock, which may prompt; an open one is not asked. The state
  // afterwards (locked when the user refused), or the failure to ask.
  meterlo::Result<LockState, CredentialStoreFailure> unlock_if_locked() const;

  const std::string& service() const { return service_; }
  std::uint64_t chunk_size() const { return chunk_size_; }
  std::uint64_t stale_chunk_cleanup_count() const { return stale_chunk_cleanup_count_; }

  // Entry names of a key: key + "-chunk-" + index (version 1, generation
  // 0), key + "-chunk-" + generation + "-" + index, key + "-meta".
  static std::string chunk_entry(const std::string& key, std::uint64_t index);
  static std::string chunk_entry(const std::string& key, std::uint64_t generation, std::uint64_t index);
  static std::string meta_entry(const std::string& key);
  // The credential target name of an entry: entry + "." + service.
  std::string target_name(const std::string& entry) const;

  // The fixed comment written on every credential (never read back).
  static constexpr std::string_view kComment = "Meterlo chunked credential store";

  // How old a chunk that no meta entry names must be before a change
  // deletes it as abandoned, unless it is of a save of this process (whose
  // end the process knows). No save takes this long: one whose chunk
  // writes took longer than kLongestChunkWrites fails instead of writing
  // its meta entry, which leaves the other half for that last write, even
  // across a hung keyring or a machine asleep. What an interrupted save of
  // another program left goes with the key's first change past this age.
  static constexpr std::chrono::seconds kAbandonedChunkAge{600};
  static constexpr std::chrono::seconds kLongestChunkWrites = kAbandonedChunkAge / 2;

 private:
  ChunkedCredentialStore(std::shared_ptr<CredentialBackend> backend, std::string service, std::uint64_t chunk_size,
                         std::uint64_t stale_chunk_cleanup_count)
      : backend_(std::move(backend)),
        service_(std::move(service)),
        chunk_size_(chunk_size),
        stale_chunk_cleanup_count_(stale_chunk_cleanup_count) {}

  struct Entry {
    std::string target;
    std::string user;
  };
  meterlo::Result<Entry, ChunkedCredentialStoreError> open_entry(const std::string& entry_name) const;
  meterlo::Result<void, ChunkedCredentialStoreError> delete_entry(const Entry& entry) const;
  // The key's meta entry, nullopt when there is none.
  meterlo::Result<std::optional<Metadata>, ChunkedCredentialStoreError> read_metadata(const std::string& key,
                                                                                      ReadFrom from) const;
  // The value the meta entry names.
  meterlo::Result<std::optional<std::string>, ChunkedCredentialStoreError> read_chunks(const std::string& key,
                                                                                       const Metadata& metadata,
                                                                                       ReadFrom from) const;
  // How often get() reads again when a chunk went missing under it and the
  // meta entry changed meanwhile.
  static constexpr int kReadAttempts = 3;
  // The value a save replaced: its generation and its number of chunks.
  struct Replaced {
    std::uint64_t generation;
    std::uint64_t chunks;
  };
  struct ChunkName {
    std::uint64_t generation;
    std::uint64_t index;
  };
  // The generation and index of `target` when it names a chunk entry of
  // `key` in this store's service, nullopt for any other target.
  std::optional<ChunkName> chunk_name_of(const std::string& key, const std::string& target) const;
  // Deletes chunks 0 to count - 1 of the generation; past the stale chunk
  // clean-up count, only as far as they exist.
  meterlo::Result<void, ChunkedCredentialStoreError> delete_chunks(const std::string& key, std::uint64_t generation,
                                                                   std::uint64_t count) const;
  // After a change: deletes the key's chunk entries that the back end lists
  // under the store's service and that no save may still need, those of
  // `replaced` (the generation the change replaced or removed) among them.
  // Another program's save that may still run is told by its chunks' age.
  meterlo::Result<void, ChunkedCredentialStoreError> sweep(const std::string& key,
                                                           std::optional<std::uint64_t> replaced) const;
  // The highest generation among the key's listed chunk entries (0 when none).
  meterlo::Result<std::uint64_t, ChunkedCredentialStoreError> highest_listed_generation(const std::string& key) const;

  std::shared_ptr<CredentialBackend> backend_;
  std::string service_;
  std::uint64_t chunk_size_;
  std::uint64_t stale_chunk_cleanup_count_;
};

}  // namespace haspel
