#include "haspel/chunked_credential_store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <tuple>

#include "haspel/cached_credential_backend.h"
#include "haspel/memory_credential_backend.h"
#include "meterlo/base64.h"

namespace haspel {
namespace {

using Error = ChunkedCredentialStoreError;
using Operation = MemoryCredentialBackend::Operation;
using Call = MemoryCredentialBackend::Call;

constexpr const char* kService = "Meterlo.auth";

std::string target(const std::string& entry) {
  return entry + "." + kService;
}

// Bytes whose Base64 text has exactly `characters` characters (a multiple of four).
std::string bytes_for_base64_length(std::size_t characters) {
  std::string bytes;
  for (std::size_t i = 0; i < characters / 4 * 3; ++i) bytes.push_back(static_cast<char>(i * 31 % 256));
  return bytes;
}

class ChunkedCredentialStoreTest : public ::testing::Test {
 protected:
  ChunkedCredentialStore make_store(std::uint64_t chunk_size = 900, std::uint64_t cleanup = 64) {
    auto store = ChunkedCredentialStore::create(backend_, kService, chunk_size, cleanup);
    if (!store) ADD_FAILURE() << store.error().to_string();
    return std::move(store).value();
  }

  // Targets currently stored, in order.
  std::vector<std::string> stored_targets() const {
    std::vector<std::string> out;
    for (const auto& [name, credential] : backend_->credentials()) out.push_back(name);
    return out;
  }

  std::string text_of(const std::string& entry) const { return backend_->credentials().at(target(entry)).text; }

  // The generation the meta entry of `key` names (0: the first layout's).
  std::uint64_t generation(const std::string& key = "k") const {
    return nlohmann::json::parse(text_of(key + "-meta")).value("generation", std::uint64_t{0});
  }
  // The target of chunk i of the value stored under `key`.
  std::string chunk_target(std::uint64_t i, const std::string& key = "k") const {
    return target(ChunkedCredentialStore::chunk_entry(key, generation(key), i));
  }

  std::shared_ptr<MemoryCredentialBackend> backend_ = std::make_shared<MemoryCredentialBackend>();
};

TEST_F(ChunkedCredentialStoreTest, CreateRefusesZeroSizesAndTouchesNothing) {
  auto zero_chunk = ChunkedCredentialStore::create(backend_, kService, 0, 64);
  ASSERT_FALSE(zero_chunk);
  EXPECT_EQ(zero_chunk.error().kind(), Error::Kind::InvalidChunkSize);
  EXPECT_EQ(zero_chunk.error().to_string(), "chunk size must be greater than zero");
  auto zero_cleanup = ChunkedCredentialStore::create(backend_, kService, 900, 0);
  ASSERT_FALSE(zero_cleanup);
  EXPECT_EQ(zero_cleanup.error().to_string(), "stale chunk cleanup count must be greater than zero");
  EXPECT_TRUE(ChunkedCredentialStore::create(backend_, kService, 900, 64));
  EXPECT_TRUE(backend_->calls().empty());
}

TEST_F(ChunkedCredentialStoreTest, EntryNamesAndCredentialFields) {
  const auto store = make_store();
  EXPECT_EQ(ChunkedCredentialStore::chunk_entry("auth-p1", 12), "auth-p1-chunk-12");
  EXPECT_EQ(ChunkedCredentialStore::chunk_entry("auth-p1", 0, 12), "auth-p1-chunk-12");
  EXPECT_EQ(ChunkedCredentialStore::chunk_entry("auth-p1", 3, 12), "auth-p1-chunk-3-12");
  EXPECT_EQ(ChunkedCredentialStore::meta_entry("auth-p1"), "auth-p1-meta");
  EXPECT_EQ(store.target_name("auth-p1-chunk-1"), "auth-p1-chunk-1.Meterlo.auth");

  ASSERT_TRUE(store.set("auth-p1", "hello"));
  const auto credentials = backend_->credentials();
  ASSERT_EQ(credentials.size(), 2u);
  // A generation of the save's own: sequence 1 (nothing replaced), then the
  // process id and a count of its saves.
  const std::uint64_t g = generation("auth-p1");
  EXPECT_EQ(g >> 32, 1u);
  EXPECT_EQ((g >> 10) & 0x3FFFFF, static_cast<std::uint64_t>(getpid()));
  const std::string name = "auth-p1-chunk-" + std::to_string(g) + "-0";
  const auto& chunk = credentials.at(name + ".Meterlo.auth");
  EXPECT_EQ(chunk.user, name);
  EXPECT_EQ(chunk.service, kService);
  EXPECT_EQ(chunk.comment, ChunkedCredentialStore::kComment);
  EXPECT_EQ(chunk.text, "aGVsbG8=");
  const auto& meta = credentials.at("auth-p1-meta.Meterlo.auth");
  EXPECT_EQ(meta.user, "auth-p1-meta");
  EXPECT_EQ(meta.text, R"({"version":2,"chunks":1,"generation":)" + std::to_string(g) + "}");

  // The next save's sequence is one more, its tag another.
  ASSERT_TRUE(store.set("auth-p1", "hello"));
  EXPECT_EQ(generation("auth-p1") >> 32, 2u);
  EXPECT_NE(generation("auth-p1") & 0xFFFFFFFF, g & 0xFFFFFFFF);
}

TEST_F(ChunkedCredentialStoreTest, CutsTheBase64TextIntoChunks) {
  struct Case {
    std::uint64_t chunk_size;
    std::size_t characters;
    std::vector<std::size_t> chunk_lengths;
  };
  const Case cases[] = {
      {900, 1800, {900, 900}}, {900, 1804, {900, 900, 4}},
      {900, 4, {4}},           {7, 8, {7, 1}},  // the last chunk may hold a single character
      {1, 4, {1, 1, 1, 1}},
  };
  for (const auto& c : cases) {
    backend_ = std::make_shared<MemoryCredentialBackend>();
    const auto store = make_store(c.chunk_size);
    const std::string bytes = bytes_for_base64_length(c.characters);
    ASSERT_TRUE(store.set("k", bytes));

    const std::string encoded = meterlo::base64::encode(bytes, meterlo::base64::kStandard);
    ASSERT_EQ(encoded.size(), c.characters);
    std::string joined;
    for (std::size_t i = 0; i < c.chunk_lengths.size(); ++i) {
      const std::string piece = backend_->credentials().at(chunk_target(i)).text;
      EXPECT_EQ(piece.size(), c.chunk_lengths[i]) << c.characters << " chunk " << i;
      joined += piece;
    }
    EXPECT_EQ(joined, encoded);
    EXPECT_EQ(text_of("k-meta"), R"({"version":2,"chunks":)" + std::to_string(c.chunk_lengths.size()) +
                                     R"(,"generation":)" + std::to_string(generation()) + "}");
    EXPECT_EQ(backend_->credentials().size(), c.chunk_lengths.size() + 1);

    auto read = store.get("k");
    ASSERT_TRUE(read) << read.error().to_string();
    EXPECT_EQ(read->value_or("<absent>"), bytes);
  }
}

TEST_F(ChunkedCredentialStoreTest, RoundTripsAnyBytes) {
  const auto store = make_store();
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  for (const std::string& bytes : {all, std::string(10000, '\0'), std::string("{\"a\":1}")}) {
    ASSERT_TRUE(store.set("k", bytes));
    auto read = store.get("k");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->value_or("<absent>"), bytes);
  }
}

TEST_F(ChunkedCredentialStoreTest, GetOfAnUnknownKeyReadsOnlyTheMetaEntry) {
  const auto store = make_store();
  auto read = store.get("never");
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->has_value());
  EXPECT_EQ(backend_->calls(), (std::vector<Call>{{Operation::Read, target("never-meta")}}));
}

TEST_F(ChunkedCredentialStoreTest, DeleteOfAnUnknownKeyClearsTheStaleChunkRange) {
  const auto store = make_store();
  ASSERT_TRUE(store.remove("never"));
  std::vector<Call> expected{{Operation::Read, target("never-meta")}, {Operation::Remove, target("never-meta")}};
  for (int i = 0; i < 64; ++i) expected.push_back({Operation::Remove, target("never-chunk-" + std::to_string(i))});
  EXPECT_EQ(backend_->calls(), expected);
}

// A later build's layout: its value cannot be read, but it can be replaced
// and removed, and neither leaves a chunk entry of the key behind.
TEST_F(ChunkedCredentialStoreTest, UnsupportedVersionFailsGetButNotSetOrDelete) {
  const auto store = make_store();
  const std::string comment(ChunkedCredentialStore::kComment);
  for (const bool replace : {false, true}) {
    SCOPED_TRACE(replace ? "set" : "remove");
    for (const char* entry : {"k-chunk-0", "k-chunk-4-0", "k-chunk-7-1"}) {
      ASSERT_TRUE(backend_->write_in_service(kService, target(entry), entry, comment, "aGVsbG8="));
    }
    backend_->put_raw(target("k-meta"), R"({"version":3,"chunks":1,"generation":7})");
    auto read = store.get("k");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind(), Error::Kind::UnsupportedMetadataVersion);
    EXPECT_EQ(read.error().to_string(), "keyring metadata version is unsupported: 3");
    if (replace) {
      ASSERT_TRUE(store.set("k", "hi"));
      // Past every generation the key's chunks use.
      EXPECT_GT(generation(), 7u);
      EXPECT_EQ(stored_targets(), (std::vector<std::string>{chunk_target(0), target("k-meta")}));
      EXPECT_EQ(store.get("k").value().value_or("<absent>"), "hi");
    }
    ASSERT_TRUE(store.remove("k"));
    EXPECT_TRUE(backend_->credentials().empty());
  }
}

TEST_F(ChunkedCredentialStoreTest, UnreadableMetadataBlocksEveryOperation) {
  const auto store = make_store();
  const std::pair<std::string, std::string> cases[] = {
      {R"({"version":256,"chunks":1})", "invalid value: integer out of range for u8 at `version`"},
      {R"({"version":-1,"chunks":1})", "invalid value: integer out of range for u8 at `version`"},
      {R"({"version":1,"chunks":"sk-secret-token"})", "invalid type: string, expected u64 at `chunks`"},
      {R"({"version":1,"chunks":1} trailing sk-secret-token)", "trailing characters at line 1 column 28"},
      {R"({"version":1,"chunks":1,"version":1})", "duplicate field `version`"},
  };
  for (const auto& [text, json_error] : cases) {
    backend_->put_raw(target("k-meta"), text);
    const std::string expected = "keyring metadata is invalid: " + json_error;
    auto read = store.get("k");
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error().kind(), Error::Kind::MetadataInvalid);
    EXPECT_EQ(read.error().to_string(), expected);
    auto removed = store.remove("k");
    ASSERT_FALSE(removed) << text;
    EXPECT_EQ(removed.error().to_string(), expected);
    auto written = store.set("k", "new");
    ASSERT_FALSE(written) << text;
    EXPECT_EQ(written.error().to_string(), expected);
    EXPECT_EQ(text_of("k-meta"), text);  // nothing was written
  }
}

TEST_F(ChunkedCredentialStoreTest, ArrayFormMetadataIsRead) {
  const auto store = make_store();
  backend_->put_raw(target("k-meta"), "[1,2]");
  backend_->put_raw(target("k-chunk-0"), "aGVs");
  backend_->put_raw(target("k-chunk-1"), "bG8=");
  auto read = store.get("k");
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ(read->value_or(""), "hello");
}

TEST_F(ChunkedCredentialStoreTest, ShorterValueReplacesLongerOne) {
  const auto store = make_store(4);
  ASSERT_TRUE(store.set("k", bytes_for_base64_length(20)));  // five chunks
  ASSERT_EQ(backend_->credentials().size(), 6u);
  const std::uint64_t first = generation();
  ASSERT_TRUE(store.set("k", "hello"));  // "aGVsbG8=": two chunks
  EXPECT_EQ(generation() >> 32, (first >> 32) + 1);
  EXPECT_EQ(stored_targets(), (std::vector<std::string>{chunk_target(0), chunk_target(1), target("k-meta")}));
  EXPECT_EQ(text_of("k-meta"), R"({"version":2,"chunks":2,"generation":)" + std::to_string(generation()) + "}");
  auto read = store.get("k");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->value_or(""), "hello");
}

TEST_F(ChunkedCredentialStoreTest, MissingChunkStopsGetButNotDelete) {
  const auto store = make_store(4);
  ASSERT_TRUE(store.set("k", bytes_for_base64_length(12)));  // three chunks
  ASSERT_TRUE(backend_->remove(chunk_target(1)));
  backend_->clear_calls();

  auto read = store.get("k");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind(), Error::Kind::ChunkRead);
  EXPECT_EQ(read.error().to_string(), "keyring chunk 1 could not be read: No matching entry found in secure storage");
  // Nothing after the missing chunk was read but the meta entry, once more
  // (unchanged, so no save replaced the value meanwhile).
  EXPECT_EQ(backend_->calls(), (std::vector<Call>{{Operation::Read, target("k-meta")},
                                                 {Operation::Read, chunk_target(0)},
                                                 {Operation::Read, chunk_target(1)},
                                                 {Operation::Read, target("k-meta")}}));

  ASSERT_TRUE(store.remove("k"));
  EXPECT_TRUE(backend_->credentials().empty());
}

TEST_F(ChunkedCredentialStoreTest, ChunkCountBeyondTheChunksPresent) {
  const auto store = make_store();
  backend_->put_raw(target("k-meta"), R"({"version":1,"chunks":3})");
  backend_->put_raw(target("k-chunk-0"), "aGVsbG8=");
  auto read = store.get("k");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().to_string(), "keyring chunk 1 could not be read: No matching entry found in secure storage");
  ASSERT_TRUE(store.remove("k"));
  EXPECT_TRUE(backend_->credentials().empty());
}

TEST_F(ChunkedCredentialStoreTest, HugeChunkCountDoesNotRunForever) {
  const auto store = make_store();
  backend_->put_raw(target("k-meta"), R"({"version":1,"chunks":18446744073709551615})");
  backend_->put_raw(target("k-chunk-0"), "aGVsbG8=");
  ASSERT_TRUE(store.remove("k"));
  EXPECT_TRUE(backend_->credentials().empty());
  // Chunks up to the clean-up count are deleted blindly; past it, the first
  // missing chunk ends the clean-up.
  EXPECT_EQ(backend_->calls().size(), 1u + 64u + 1u + 1u);
}

TEST_F(ChunkedCredentialStoreTest, DeleteRemovesChunksPastTheCleanupCount) {
  const auto store = make_store(1, 3);
  ASSERT_TRUE(store.set("k", bytes_for_base64_length(8)));  // eight one-character chunks
  ASSERT_EQ(backend_->credentials().size(), 9u);
  ASSERT_TRUE(store.remove("k"));
  EXPECT_TRUE(backend_->credentials().empty());
}

// Two programs on one keyring, each keeping in memory what it read (the
// running program and a script's meterlo-invoke): the one that removes or
// replaces a value must not go by its own memory of the meta entry.
TEST_F(ChunkedCredentialStoreTest, RemoveAndSetGoByTheStoredMetaEntryNotAKeptOne) {
  for (const bool replace : {false, true}) {
    SCOPED_TRACE(replace ? "set" : "remove");
    auto store_over = [&](std::shared_ptr<CredentialBackend> backend) {
      auto store = ChunkedCredentialStore::create(std::move(backend), kService, 4, 64);
      if (!store) ADD_FAILURE() << store.error().to_string();
      return std::move(store).value();
    };
    const auto program = store_over(cached_backend(backend_));
    const auto script = store_over(cached_backend(backend_));
    ASSERT_TRUE(program.set("k", "hi"));  // "aGk=": one chunk, kept in the program's memory
    ASSERT_TRUE(program.get("k"));
    ASSERT_TRUE(script.set("k", bytes_for_base64_length(20)));  // five chunks, unseen by the program
    ASSERT_EQ(backend_->credentials().size(), 6u);

    if (replace) {
      // The script's save replaced the program's first: the program's goes past it.
      ASSERT_TRUE(program.set("k", "hello"));  // two chunks
      EXPECT_EQ(generation() >> 32, 3u);
      EXPECT_EQ(stored_targets(), (std::vector<std::string>{chunk_target(0), chunk_target(1), target("k-meta")}));
      ASSERT_TRUE(program.remove("k"));
    } else {
      ASSERT_TRUE(program.remove("k"));
    }
    EXPECT_TRUE(backend_->credentials().empty()) << stored_targets().size() << " entries left";
  }
}

TEST_F(ChunkedCredentialStoreTest, RemoveSweepsTheKeysChunksBeyondTheCount) {
  const auto store = make_store(4, 3);
  ASSERT_TRUE(store.set("k", "hello"));  // two chunks
  // Left by an interrupted save of a longer value: chunks past the meta
  // entry's count and past the clean-up count, with gaps.
  const std::string comment(ChunkedCredentialStore::kComment);
  for (const char* leftover : {"k-chunk-2", "k-chunk-7", "k-chunk-12"}) {
    ASSERT_TRUE(backend_->write_in_service(kService, target(leftover), leftover, comment, "AAAA"));
  }
  // And chunks of other generations (an interrupted replace), long ago.
  for (const char* leftover : {"k-chunk-1-0", "k-chunk-3-9", "k-chunk-18446744073709551615-0"}) {
    ASSERT_TRUE(backend_->write_in_service(kService, target(leftover), leftover, comment, "AAAA"));
  }
  backend_->advance_clock(ChunkedCredentialStore::kAbandonedChunkAge + std::chrono::seconds(1));
  // Entries that only look alike stay: another key, another service, a
  // number not written as the store writes it, another kind of entry.
  const char* others[] = {"k-chunk-chunk-0", "kk-chunk-3",   "k-chunk-03",    "k-chunk-",
                          "k-chunk-1x",      "k-metadata",   "k-chunk-0-1",   "k-chunk-01-0",
                          "k-chunk-1-",      "k-chunk-1-01", "k-chunk-1-2-3", "k-chunk-18446744073709551616-0"};
  for (const char* other : others) {
    ASSERT_TRUE(backend_->write_in_service(kService, target(other), other, comment, "AAAA"));
  }
  ASSERT_TRUE(backend_->write_in_service("Other.auth", "k-chunk-5.Other.auth", "k-chunk-5", comment, "AAAA"));

  backend_->clear_calls();
  ASSERT_TRUE(store.remove("k"));
  std::vector<std::string> expected{"k-chunk-5.Other.auth"};
  for (const char* other : others) expected.push_back(target(other));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(stored_targets(), expected);
  // The meta entry goes first: after it, the value is gone whole.
  const auto calls = backend_->calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[1], (Call{Operation::Remove, target("k-meta")}));
}

// Chunks that no meta entry names yet, of a save of another program: it
// may be writing them now and name them in its meta entry after our
// change, whatever its process id looks like from here (a save in another
// PID namespace has one that names no process here, another one, or this
// one). They stay while younger than kAbandonedChunkAge and go with the
// first change after. Earlier builds' chunks go at once.
TEST_F(ChunkedCredentialStoreTest, AnotherProgramsChunksGoByTheirAgeNotByTheirProcessId) {
  std::uint64_t gone = 0x3FFFFF;
  while (gone > 1 && !(::kill(static_cast<pid_t>(gone), 0) != 0 && errno == ESRCH)) --gone;
  const std::uint64_t own = static_cast<std::uint64_t>(::getpid());
  struct Case {
    const char* writer;
    std::uint64_t generation;  // sequence 7000: never one of this process's saves here
    bool earlier_build;
  };
  const Case cases[] = {
      {"a process id that no process has here", (std::uint64_t{7000} << 32) | (gone << 10) | 5, false},
      {"this process's own id", (std::uint64_t{7000} << 32) | (own << 10) | 5, false},
      {"the id of a running process", (std::uint64_t{7000} << 32) | (1 << 10) | 5, false},
      {"an earlier build", 7000, true},
  };
  const std::string comment(ChunkedCredentialStore::kComment);
  for (const Case& c : cases) {
    for (const bool remove : {false, true}) {
      SCOPED_TRACE(std::string(c.writer) + (remove ? ", removal" : ", save"));
      backend_ = std::make_shared<MemoryCredentialBackend>();
      const auto store = make_store(4);
      ASSERT_TRUE(store.set("k", "hello"));
      // Their save of "theirs": two chunks, then (later) its meta entry.
      auto write_theirs = [&](std::uint64_t generation) {
        for (std::uint64_t i = 0; i < 2; ++i) {
          const std::string entry = ChunkedCredentialStore::chunk_entry("k", generation, i);
          ASSERT_TRUE(backend_->write_in_service(kService, target(entry), entry, comment, i == 0 ? "dGhl" : "aXJz"));
        }
      };
      write_theirs(c.generation);
      backend_->advance_clock(ChunkedCredentialStore::kAbandonedChunkAge);
      ASSERT_TRUE(remove ? store.remove("k") : store.set("k", "hi"));
      const bool kept =
          backend_->credentials().count(target(ChunkedCredentialStore::chunk_entry("k", c.generation, 1)));
      EXPECT_EQ(kept, !c.earlier_build);
      if (!c.earlier_build) {
        ASSERT_TRUE(backend_->write_in_service(
            kService, target("k-meta"), "k-meta", comment,
            R"({"version":2,"chunks":2,"generation":)" + std::to_string(c.generation) + "}"));
        auto read = store.get("k");
        EXPECT_EQ(read ? read->value_or("<absent>") : read.error().to_string(), "theirs");
      }

      // A save that never ended (its program was killed), older than any
      // save takes: the next change deletes it.
      write_theirs(c.generation + (std::uint64_t{1} << 32));
      backend_->advance_clock(ChunkedCredentialStore::kAbandonedChunkAge + std::chrono::seconds(1));
      ASSERT_TRUE(remove ? store.remove("k") : store.set("k", "hi"));
      if (remove) {
        EXPECT_TRUE(backend_->credentials().empty()) << stored_targets().size() << " entries left";
      } else {
        EXPECT_EQ(stored_targets(), (std::vector<std::string>{chunk_target(0), target("k-meta")}));
      }
    }
  }
}

// A save whose chunk writes outlast kLongestChunkWrites (a keyring that
// hangs, the machine asleep, the clock set forward) writes no meta entry:
// another program's change may already have taken its chunks for
// abandoned. It fails, and the old value stays whole.
TEST_F(ChunkedCredentialStoreTest, ASaveWhoseChunksTookTooLongFailsAndKeepsTheOldValue) {
  // Each chunk write takes `wall` and `since_boot` by the two clocks.
  class SlowChunks : public MemoryCredentialBackend {
   public:
    SlowChunks(std::chrono::seconds wall, std::chrono::seconds since_boot) : wall_(wall), since_boot_(since_boot) {}
    meterlo::Result<void, CredentialStoreFailure> write_in_service(const std::string& service, const std::string& t,
                                                                   const std::string& user, const std::string& comment,
                                                                   const std::string& text) override {
      auto written = MemoryCredentialBackend::write_in_service(service, t, user, comment, text);
      if (t.find("-chunk-") != std::string::npos && slow) advance_clock(wall_, since_boot_);
      return written;
    }
    bool slow = false;  // from the next write on

   private:
    std::chrono::seconds wall_;
    std::chrono::seconds since_boot_;
  };
  using std::chrono::seconds;
  const seconds half = ChunkedCredentialStore::kLongestChunkWrites / 2;  // "hello": two chunks
  struct Case {
    const char* what;
    seconds wall;
    seconds since_boot;
    bool fails;
  };
  const Case cases[] = {
      {"just within", half, half, false},
      {"a hung keyring", half + seconds(1), half + seconds(1), true},
      {"the clock set forward", half + seconds(1), seconds(0), true},
      {"the clock set back while the keyring hangs", -seconds(3600), half + seconds(1), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto slow = std::make_shared<SlowChunks>(c.wall, c.since_boot);
    backend_ = slow;
    const auto store = make_store(4);
    ASSERT_TRUE(store.set("k", "hi"));
    const auto before = stored_targets();
    slow->slow = true;
    auto saved = store.set("k", "hello");
    if (!c.fails) {
      EXPECT_TRUE(saved);
      EXPECT_EQ(store.get("k").value().value_or("<absent>"), "hello");
      continue;
    }
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().to_string(),
              "keyring metadata could not be saved: Platform secure storage failure: writing the chunks took longer "
              "than 5 minutes");
    EXPECT_EQ(stored_targets(), before) << "its own chunks are deleted";
    EXPECT_EQ(store.get("k").value().value_or("<absent>"), "hi");
  }
}

TEST_F(ChunkedCredentialStoreTest, EmptyValue) {
  const auto store = make_store();
  ASSERT_TRUE(store.set("k", ""));
  EXPECT_EQ(stored_targets(), (std::vector<std::string>{target("k-meta")}));
  EXPECT_EQ(text_of("k-meta"), R"({"version":2,"chunks":0,"generation":)" + std::to_string(generation()) + "}");
  auto read = store.get("k");
  ASSERT_TRUE(read);
  ASSERT_TRUE(read->has_value());
  EXPECT_EQ(**read, "");
  auto json = store.get_json("k");
  ASSERT_FALSE(json);
  EXPECT_EQ(json.error().kind(), Error::Kind::DataDeserialize);
  EXPECT_EQ(json.error().to_string(),
            "keyring data could not be deserialized: EOF while parsing a value at line 1 column 1");
}

TEST_F(ChunkedCredentialStoreTest, KeyTooLongForTheUserName) {
  const auto store = make_store();
  const std::string key(509, 'k');  // "-meta" makes 514 bytes
  const std::string expected =
      "keyring entry could not be opened: Attribute 'user' is longer than platform limit of 513 chars";
  auto read = store.get(key);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind(), Error::Kind::EntryOpen);
  EXPECT_EQ(read.error().to_string(), expected);
  auto written = store.set(key, "x");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().to_string(), expected);
  auto removed = store.remove(key);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().to_string(), expected);
  EXPECT_TRUE(backend_->calls().empty());  // refused before the back end was asked
}

TEST_F(ChunkedCredentialStoreTest, ChunkTextLimitIsTheUtf16Size) {
  // 1280 Base64 characters are 2560 bytes as UTF-16: the largest chunk allowed.
  const std::string bytes = bytes_for_base64_length(1284);
  EXPECT_TRUE(make_store(1280).set("k", bytes));
  auto too_big = make_store(1284).set("k", bytes);
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error().kind(), Error::Kind::ChunkWrite);
  EXPECT_EQ(too_big.error().to_string(),
            "keyring chunk 0 could not be saved: Attribute 'password encoded as UTF-16' is longer than platform "
            "limit of 2560 chars");
}

// A memory keyring that fails each armed `operation` on chunk `index` of
// any generation (the generations a save picks are its own).
class FailsOnChunk : public MemoryCredentialBackend {
 public:
  void arm(Operation operation, std::uint64_t index, CredentialStoreFailure failure) {
    std::lock_guard<std::mutex> guard(mutex_);
    armed_.emplace_back(operation, index, std::move(failure));
  }
  void disarm() {
    std::lock_guard<std::mutex> guard(mutex_);
    armed_.clear();
  }
  meterlo::Result<std::optional<std::string>, CredentialStoreFailure> read(const std::string& t) override {
    if (auto failure = failing(Operation::Read, t)) return meterlo::fail(std::move(*failure));
    return MemoryCredentialBackend::read(t);
  }
  meterlo::Result<void, CredentialStoreFailure> write_in_service(const std::string& service, const std::string& t,
                                                                 const std::string& user, const std::string& comment,
                                                                 const std::string& text) override {
    if (auto failure = failing(Operation::Write, t)) return meterlo::fail(std::move(*failure));
    return MemoryCredentialBackend::write_in_service(service, t, user, comment, text);
  }
  meterlo::Result<void, CredentialStoreFailure> remove(const std::string& t) override {
    if (auto failure = failing(Operation::Remove, t)) return meterlo::fail(std::move(*failure));
    return MemoryCredentialBackend::remove(t);
  }

 private:
  std::optional<CredentialStoreFailure> failing(Operation operation, const std::string& t) const {
    std::lock_guard<std::mutex> guard(mutex_);
    if (t.find("-chunk-") == std::string::npos) return std::nullopt;
    for (const auto& [armed, index, failure] : armed_) {
      const std::string tail = "-" + std::to_string(index) + "." + kService;
      if (armed == operation && t.size() > tail.size() && t.compare(t.size() - tail.size(), tail.size(), tail) == 0) {
        return failure;
      }
    }
    return std::nullopt;
  }
  mutable std::mutex mutex_;
  std::vector<std::tuple<Operation, std::uint64_t, CredentialStoreFailure>> armed_;
};

TEST_F(ChunkedCredentialStoreTest, BackEndFailuresAndWhereTheyStop) {
  auto failing = std::make_shared<FailsOnChunk>();
  backend_ = failing;
  const auto store = make_store(4);
  const auto boom = CredentialStoreFailure::platform_failure("boom");
  const auto no_access = CredentialStoreFailure::no_storage_access("no bus");

  backend_->fail_on(Operation::Read, target("k-meta"), no_access);
  auto read = store.get("k");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().to_string(),
            "keyring metadata could not be read: Couldn't access platform secure storage: no bus");
  auto written = store.set("k", "hello");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind(), Error::Kind::MetadataRead);
  EXPECT_TRUE(backend_->credentials().empty());  // the meta entry was not read, so nothing was written
  backend_->clear_failures();

  // A write that stops half-way leaves a key that reads as absent, and
  // deletes the chunk it wrote ...
  failing->arm(Operation::Write, 1, boom);
  written = store.set("k", "hello");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().to_string(), "keyring chunk 1 could not be saved: Platform secure storage failure: boom");
  EXPECT_TRUE(stored_targets().empty());
  read = store.get("k");
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->has_value());
  failing->disarm();
  // ... and what a failed delete leaves goes with the next write.
  failing->arm(Operation::Remove, 0, boom);
  failing->arm(Operation::Write, 1, boom);
  ASSERT_FALSE(store.set("k", "hello"));
  ASSERT_EQ(stored_targets().size(), 1u);
  failing->disarm();
  ASSERT_TRUE(store.set("k", "hi"));  // "aGk=": one chunk
  EXPECT_EQ(stored_targets(), (std::vector<std::string>{chunk_target(0), target("k-meta")}));

  // A replace that cannot write its meta entry leaves the old value (and
  // none of its own chunks).
  backend_->fail_on(Operation::Write, target("k-meta"), boom);
  written = store.set("k", "hello");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().to_string(), "keyring metadata could not be saved: Platform secure storage failure: boom");
  EXPECT_EQ(store.get("k").value().value_or("<absent>"), "hi");
  EXPECT_EQ(stored_targets(), (std::vector<std::string>{chunk_target(0), target("k-meta")}));
  backend_->clear_failures();

  ASSERT_TRUE(store.set("k", "hello"));  // two chunks
  const std::vector<std::string> chunks{chunk_target(0), chunk_target(1)};
  // A removal that cannot delete the meta entry leaves the value ...
  backend_->fail_on(Operation::Remove, target("k-meta"), boom);
  auto removed = store.remove("k");
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().to_string(), "keyring entry could not be removed: Platform secure storage failure: boom");
  EXPECT_EQ(stored_targets().size(), 3u);
  EXPECT_EQ(store.get("k").value().value_or("<absent>"), "hello");
  backend_->clear_failures();

  backend_->fail_on(Operation::Read, chunks[1], CredentialStoreFailure::bad_encoding());
  read = store.get("k");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().to_string(), "keyring chunk 1 could not be read: Data is not UTF-8 encoded");
  backend_->clear_failures();

  // ... and one that fails after it is done: what is left is named by
  // nothing, and the next removal deletes it.
  backend_->fail_on(Operation::Remove, chunks[0], boom);
  ASSERT_TRUE(store.remove("k"));
  EXPECT_EQ(store.get("k").value(), std::nullopt);
  EXPECT_EQ(stored_targets(), chunks) << "the clean-up stops at its first failure";
  backend_->clear_failures();
  ASSERT_TRUE(store.remove("k"));
  EXPECT_TRUE(backend_->credentials().empty());
}

// A memory keyring that locks itself just before its change number
// `lock_at` (writes and deletes, counted from 1 after arm()): the screen
// locking at one step of a replace or a removal.
class LocksAtChange : public MemoryCredentialBackend {
 public:
  void arm(int lock_at) {
    std::lock_guard<std::mutex> guard(mutex_);
    changes_ = 0;
    lock_at_ = lock_at;
  }
  int changes() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return changes_;
  }
  meterlo::Result<void, CredentialStoreFailure> write_in_service(const std::string& service, const std::string& target,
                                                                 const std::string& user, const std::string& comment,
                                                                 const std::string& text) override {
    step();
    return MemoryCredentialBackend::write_in_service(service, target, user, comment, text);
  }
  meterlo::Result<void, CredentialStoreFailure> remove(const std::string& target) override {
    step();
    return MemoryCredentialBackend::remove(target);
  }

 private:
  void step() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (++changes_ == lock_at_) set_locked(true);
  }
  mutable std::mutex mutex_;
  int changes_ = 0;
  int lock_at_ = 0;
};

// The keyring locks at each step of a replace and of a removal in turn. The
// change fails with the keyring's failure until its meta entry is written
// (or deleted), and succeeds from then on; whichever, every read (while
// locked: the value, none, or the keyring's failure; after the unlock: the
// value) finds the old value whole or the new one whole, never a mix, and
// never a value made of chunks that are not there. Through a back end that
// keeps texts in memory too, and over the first layout as well as the
// current one. The next change leaves no entry behind.
TEST(ChunkedCredentialStoreLockTest, AChangeThatMeetsTheLockLeavesTheOldValueOrTheNewOneWhole) {
  const auto locked = CredentialStoreFailure::no_storage_access(std::string(kKeyringLockedDetail));
  const std::string three_chunks = bytes_for_base64_length(12);  // chunk size 4
  const std::string two_chunks = bytes_for_base64_length(8);
  struct Case {
    const char* name;
    std::vector<std::string> before;   // saved in turn before the change
    std::optional<std::string> after;  // set() of this, or remove() when nullopt
  };
  const Case cases[] = {
      {"replace of a first save by a longer value", {two_chunks}, three_chunks},
      {"replace of a replaced value by a shorter one", {two_chunks, three_chunks}, two_chunks},
      {"replace by an empty value", {three_chunks}, std::string()},
      {"removal of a first save", {three_chunks}, std::nullopt},
      {"removal of a replaced value", {two_chunks, three_chunks}, std::nullopt},
  };
  for (const bool cached : {false, true}) {
    for (const Case& c : cases) {
      const std::string& old = c.before.back();
      // The change's steps, counted once without a lock.
      int steps = 0;
      {
        auto backend = std::make_shared<LocksAtChange>();
        auto store = ChunkedCredentialStore::create(backend, kService, 4, 64).value();
        for (const std::string& value : c.before) ASSERT_TRUE(store.set("k", value));
        backend->arm(0);
        ASSERT_TRUE(c.after ? store.set("k", *c.after) : store.remove("k"));
        steps = backend->changes();
      }
      // The steps before the change is made: the new chunks and the meta
      // entry, or the meta entry of a removal.
      const int making =
          c.after ? static_cast<int>((meterlo::base64::encode(*c.after, meterlo::base64::kStandard).size() + 3) / 4) + 1
                  : 1;
      ASSERT_GT(steps, making) << c.name << ": the old chunks are deleted after the change";

      for (int lock_at = 1; lock_at <= steps; ++lock_at) {
        SCOPED_TRACE(std::string(c.name) + (cached ? ", kept in memory" : "") + ", locked at step " +
                     std::to_string(lock_at) + " of " + std::to_string(steps));
        auto backend = std::make_shared<LocksAtChange>();
        std::shared_ptr<CredentialBackend> front = backend;
        if (cached) front = cached_backend(backend);
        auto store = ChunkedCredentialStore::create(front, kService, 4, 64).value();
        for (const std::string& value : c.before) ASSERT_TRUE(store.set("k", value));
        ASSERT_EQ(store.get("k").value().value_or("<absent>"), old);  // read, so kept in memory
        backend->arm(lock_at);

        auto changed = c.after ? store.set("k", *c.after) : store.remove("k");
        const bool made = lock_at > making;
        ASSERT_EQ(static_cast<bool>(changed), made) << (changed ? "" : changed.error().to_string());
        if (!changed) {
          ASSERT_TRUE(changed.error().cause().has_value());
          EXPECT_EQ(*changed.error().cause(), locked) << changed.error().to_string();
        }
        const std::optional<std::string> now = made ? c.after : std::optional<std::string>(old);

        for (const ReadFrom from : {ReadFrom::back_end, ReadFrom::storage}) {
          auto read = store.get("k", from);
          if (read) {
            EXPECT_EQ(*read, now) << "read while locked";
          } else {
            ASSERT_TRUE(read.error().cause().has_value()) << read.error().to_string();
            EXPECT_EQ(*read.error().cause(), locked) << read.error().to_string();
            EXPECT_NE(read.error().kind(), Error::Kind::ChunkRead) << "the meta entry named a chunk that is not there";
          }
        }
        backend->set_locked(false);
        for (const ReadFrom from : {ReadFrom::back_end, ReadFrom::storage}) {
          auto read = store.get("k", from);
          ASSERT_TRUE(read) << read.error().to_string();
          EXPECT_EQ(*read, now) << "read after the unlock";
        }

        // The next change deletes whatever this one left.
        ASSERT_TRUE(store.set("k", "hi"));  // one chunk
        EXPECT_EQ(backend->credentials().size(), 2u);
        ASSERT_TRUE(store.remove("k"));
        EXPECT_TRUE(backend->credentials().empty());
      }
    }
  }
}

// Values saved by earlier builds (the first layout, or its array form) are
// read, replaced and removed; the replace writes a generation of its own,
// and only its own chunks stay.
TEST_F(ChunkedCredentialStoreTest, TheFirstLayoutIsReadReplacedAndRemoved) {
  const auto store = make_store(4);
  const std::string comment(ChunkedCredentialStore::kComment);
  for (const char* meta : {R"({"version":1,"chunks":2})", "[1,2]"}) {
    SCOPED_TRACE(meta);
    ASSERT_TRUE(backend_->write_in_service(kService, target("k-chunk-0"), "k-chunk-0", comment, "aGVs"));
    ASSERT_TRUE(backend_->write_in_service(kService, target("k-chunk-1"), "k-chunk-1", comment, "bG8="));
    ASSERT_TRUE(backend_->write_in_service(kService, target("k-meta"), "k-meta", comment, meta));
    EXPECT_EQ(store.get("k").value().value_or("<absent>"), "hello");

    ASSERT_TRUE(store.set("k", "hi"));
    EXPECT_EQ(generation() >> 32, 1u);
    EXPECT_EQ(stored_targets(), (std::vector<std::string>{chunk_target(0), target("k-meta")}));
    EXPECT_EQ(text_of("k-meta"), R"({"version":2,"chunks":1,"generation":)" + std::to_string(generation()) + "}");
    EXPECT_EQ(store.get("k").value().value_or("<absent>"), "hi");
    ASSERT_TRUE(store.set("k", "hello"));
    EXPECT_EQ(generation() >> 32, 2u);
    EXPECT_EQ(stored_targets(), (std::vector<std::string>{chunk_target(0), chunk_target(1), target("k-meta")}));
    EXPECT_EQ(store.get("k").value().value_or("<absent>"), "hello");

    ASSERT_TRUE(store.remove("k"));
    EXPECT_TRUE(backend_->credentials().empty());
    EXPECT_EQ(store.get("k").value(), std::nullopt);
  }
}

// A build before the generation layout refuses it, and a sign-in there
// writes the first layout over the meta entry, leaving the newer layout's
// chunks (with the previous secret) behind. Back on this build the first
// layout's value is read, and the next save leaves only its own chunks.
TEST_F(ChunkedCredentialStoreTest, AfterADowngradesSignInTheNextSaveSweepsTheNewerLayoutsChunks) {
  const auto store = make_store(4);
  ASSERT_TRUE(store.set("k", "previous secret"));
  const auto newer_chunks = stored_targets().size() - 1;
  ASSERT_GT(newer_chunks, 1u);
  // The earlier build's sign-in.
  const std::string comment(ChunkedCredentialStore::kComment);
  ASSERT_TRUE(backend_->write_in_service(kService, target("k-chunk-0"), "k-chunk-0", comment, "aGVs"));
  ASSERT_TRUE(backend_->write_in_service(kService, target("k-chunk-1"), "k-chunk-1", comment, "bG8="));
  ASSERT_TRUE(backend_->write_in_service(kService, target("k-meta"), "k-meta", comment, R"({"version":1,"chunks":2})"));
  ASSERT_EQ(stored_targets().size(), newer_chunks + 3);

  EXPECT_EQ(store.get("k").value().value_or("<absent>"), "hello");
  ASSERT_TRUE(store.set("k", "hi"));
  EXPECT_EQ(stored_targets(), (std::vector<std::string>{chunk_target(0), target("k-meta")}));
  EXPECT_EQ(store.get("k").value().value_or("<absent>"), "hi");
}

// A meta entry names its chunks: another generation's chunks (left by an
// interrupted replace) are never read, and a version-2 entry without its
// generation is refused rather than read as the first layout.
TEST_F(ChunkedCredentialStoreTest, TheMetaEntryNamesWhichChunksAreRead) {
  const auto store = make_store();
  backend_->put_raw(target("k-chunk-0"), "b2xk");      // "old"
  backend_->put_raw(target("k-chunk-4-0"), "bmV3");    // "new"
  backend_->put_raw(target("k-chunk-5-0"), "bmV4dA");  // an interrupted save
  backend_->put_raw(target("k-meta"), R"({"version":2,"chunks":1,"generation":4})");
  EXPECT_EQ(store.get("k").value().value_or("<absent>"), "new");
  backend_->put_raw(target("k-meta"), R"({"generation":4,"chunks":1,"version":1})");
  EXPECT_EQ(store.get("k").value().value_or("<absent>"), "old") << "version 1 has no generation";

  const std::pair<std::string, std::string> invalid[] = {
      {R"({"version":2,"chunks":1})", "keyring metadata is invalid: missing field `generation`"},
      {"[2,1]", "keyring metadata is invalid: missing field `generation`"},
      {R"({"version":2,"chunks":1,"generation":-4})",
       "keyring metadata is invalid: invalid value: integer out of range for u64 at `generation`"},
  };
  for (const auto& [meta, message] : invalid) {
    backend_->put_raw(target("k-meta"), meta);
    auto read = store.get("k");
    ASSERT_FALSE(read) << meta;
    EXPECT_EQ(read.error().to_string(), message);
    auto written = store.set("k", "x");
    ASSERT_FALSE(written) << meta;
    EXPECT_EQ(written.error().to_string(), message);
    EXPECT_EQ(text_of("k-meta"), meta) << "nothing was written";
  }
}

TEST_F(ChunkedCredentialStoreTest, InvalidStoredText) {
  const auto store = make_store();
  const std::pair<std::string, std::string> cases[] = {
      {"aGVsbG8", "keyring data is not valid Base64: invalid input length"},
      {"aGVsbG9=", "keyring data is not valid Base64: invalid last symbol at offset 6"},
      {"aGVs-G8=", "keyring data is not valid Base64: invalid symbol at offset 4"},
  };
  for (const auto& [chunk, message] : cases) {
    backend_->put_raw(target("k-meta"), R"({"version":1,"chunks":1})");
    backend_->put_raw(target("k-chunk-0"), chunk);
    auto read = store.get("k");
    ASSERT_FALSE(read) << chunk;
    EXPECT_EQ(read.error().kind(), Error::Kind::InvalidBase64);
    EXPECT_EQ(read.error().to_string(), message);
  }
  backend_->put_raw(target("k-meta"), "{\"version\":1,\"chunks\":\xff}");
  auto read = store.get("k");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().to_string(), "keyring metadata could not be read: Data is not UTF-8 encoded");
}

TEST_F(ChunkedCredentialStoreTest, JsonValues) {
  const auto store = make_store();
  auto absent = store.get_json("k");
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->has_value());

  const nlohmann::json value = {{"type", "oauth"}, {"access", "tok\xc3\xa9"}, {"expires", 1700000000000}};
  ASSERT_TRUE(store.set_json("k", value));
  auto bytes = store.get("k");
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->value_or(""), "{\"access\":\"tok\xc3\xa9\",\"expires\":1700000000000,\"type\":\"oauth\"}");
  auto json = store.get_json("k");
  ASSERT_TRUE(json);
  EXPECT_EQ(json->value_or(nullptr), value);

  // Pre-written text keeps its member order.
  ASSERT_TRUE(store.set_json_text("k", R"({"type":"api_key","key":"zk"})"));
  bytes = store.get("k");
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->value_or(""), R"({"type":"api_key","key":"zk"})");
}

TEST_F(ChunkedCredentialStoreTest, JsonErrorsNeverQuoteTheValue) {
  const auto store = make_store();
  const std::pair<std::string, std::string> cases[] = {
      {R"({"access":"sk-secret-token")", "EOF while parsing a value at line 1 column 28"},
      {R"({"access":sk-secret-token})", "syntax error at line 1 column 11"},
      {R"({"a":1} sk-secret-token)", "trailing characters at line 1 column 9"},
      {R"({"a":1,"a":"sk-secret-token"})", "duplicate field `a`"},
  };
  for (const auto& [text, message] : cases) {
    ASSERT_TRUE(store.set("k", text));
    auto json = store.get_json("k");
    ASSERT_FALSE(json) << text;
    EXPECT_EQ(json.error().kind(), Error::Kind::DataDeserialize);
    EXPECT_EQ(json.error().to_string(), "keyring data could not be deserialized: " + message);
    EXPECT_EQ(json.error().to_string().find("secret"), std::string::npos);
  }

  const nlohmann::json bad = {{"access", "sk-secret\xff"}};
  auto written = store.set_json("k2", bad);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind(), Error::Kind::DataSerialize);
  EXPECT_EQ(written.error().to_string(), "keyring data could not be serialized: invalid UTF-8 in a string");
  EXPECT_EQ(backend_->credentials().count(target("k2-meta")), 0u);
}

}  // namespace
}  // namespace haspel
