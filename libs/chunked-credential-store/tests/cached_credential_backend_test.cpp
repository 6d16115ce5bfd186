/*
 * Checks what the caching credential back end keeps and when it asks the back end below it again,
 * using a MemoryCredentialBackend that logs each call and can fail on demand. Found texts are
 * served from memory, while absent targets, failed reads and failed changes are asked about again.
 * read_stored() always asks the back end and replaces what is kept. A refusal from a locked
 * keyring leaves the kept text in place. A read that overlaps a write or delete must not keep the
 * old text it was holding.
 */
#include "haspel/cached_credential_backend.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "haspel/memory_credential_backend.h"

namespace haspel {
namespace {

using namespace std::chrono_literals;
using Operation = MemoryCredentialBackend::Operation;

// Each test gets a fresh in-memory back end and a cache on top of it, so the call log starts
// empty.
class CachedCredentialBackendTest : public ::testing::Test {
 protected:
  // Counts only Read calls for this target, so writes, removes and other targets in the log do not
  // change the figure.
  std::size_t inner_reads(const std::string& target) const {
    std::size_t n = 0;
    for (const auto& call : inner_->calls()) {
      if (call.operation == Operation::Read && call.target == target) ++n;
    }
    return n;
  }
  // Any failure here is reported as a test failure and is then treated as no credential.
  std::optional<std::string> read(const std::string& target) {
    auto answer = cached_->read(target);
    EXPECT_TRUE(answer) << answer.error().to_string();
    return answer ? *answer : std::nullopt;
  }

  // inner_ is declared before cached_, so it already exists when cached_backend(inner_) is run
  // during member initialisation.
  std::shared_ptr<MemoryCredentialBackend> inner_ = std::make_shared<MemoryCredentialBackend>();
  std::shared_ptr<CredentialBackend> cached_ = cached_backend(inner_);
};

// A text is read once; "no credential" is asked again every time, so a
// credential stored later (by another program, or once a locked keyring
// answers) is found.
TEST_F(CachedCredentialBackendTest, ReadsEachTextOnceAndAbsentOnesEveryTime) {
  inner_->put_raw("a.svc", "alpha");
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(read("a.svc"), "alpha");
    EXPECT_EQ(read("none.svc"), std::nullopt);
  }
  // Three rounds give one back-end read for the found text and three for the absent one, since "no
  // credential" is never kept.
  EXPECT_EQ(inner_reads("a.svc"), 1u);
  EXPECT_EQ(inner_reads("none.svc"), 3u);

  inner_->put_raw("none.svc", "stored elsewhere");
  EXPECT_EQ(read("none.svc"), "stored elsewhere");
  EXPECT_EQ(read("none.svc"), "stored elsewhere");
  // The first read after put_raw finds the text and keeps it, so the second is served from memory:
  // 3 + 1 = 4 reads of none.svc in total.
  EXPECT_EQ(inner_reads("none.svc"), 4u);
}

// read_stored() sees what another program changed, and what it sees is
// what later reads get.
TEST_F(CachedCredentialBackendTest, ReadStoredAsksTheBackEndAndKeepsItsAnswer) {
  inner_->put_raw("t.svc", "old");
  EXPECT_EQ(read("t.svc"), "old");
  inner_->put_raw("t.svc", "new");
  // put_raw changes the back end without passing through the cache, so the kept "old" is still
  // what read() answers.
  EXPECT_EQ(read("t.svc"), "old") << "kept";

  auto stored = cached_->read_stored("t.svc");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->value_or(""), "new");
  // The log is cleared so the count below covers only reads made after read_stored().
  inner_->clear_calls();
  EXPECT_EQ(read("t.svc"), "new");
  EXPECT_EQ(inner_reads("t.svc"), 0u);

  // A failure changes nothing kept; a credential gone elsewhere is dropped.
  const auto failure = CredentialStoreFailure::no_storage_access("keyring locked");
  inner_->fail_on(Operation::Read, "t.svc", failure);
  auto failed = cached_->read_stored("t.svc");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), failure);
  EXPECT_EQ(read("t.svc"), "new");
  inner_->clear_failures();
  // The credential is removed in the back end only, as another program would remove it, so the
  // next read_stored() finds it gone.
  ASSERT_TRUE(inner_->remove("t.svc"));
  auto gone = cached_->read_stored("t.svc");
  ASSERT_TRUE(gone);
  EXPECT_FALSE(gone->has_value());
  EXPECT_EQ(read("t.svc"), std::nullopt);
}

// Runs once for write() and once for write_in_service(), and checks that the stored user and
// service come from the call that was made.
TEST_F(CachedCredentialBackendTest, WritesGoThroughAndAreReadFromMemory) {
  // Both write calls, each replacing a text that was read before.
  struct Case {
    const char* target;
    std::function<meterlo::Result<void, CredentialStoreFailure>(CredentialBackend&, const std::string&)> write;
    const char* service;
  };
  const Case cases[] = {
      {"write.svc", [](CredentialBackend& b, const std::string& text) { return b.write("write.svc", "u", "c", text); },
       ""},
      {"in-service.svc",
       [](CredentialBackend& b, const std::string& text) {
         return b.write_in_service("svc", "in-service.svc", "u", "c", text);
       },
       "svc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    inner_->put_raw(c.target, "old");
    EXPECT_EQ(read(c.target), "old");
    ASSERT_TRUE(c.write(*cached_, "new"));
    // at() throws if the target was never written, which fails the test as well.
    const auto stored = inner_->credentials().at(c.target);
    EXPECT_EQ(stored.text, "new");
    EXPECT_EQ(stored.user, "u");
    EXPECT_EQ(stored.service, c.service);
    inner_->clear_calls();
    EXPECT_EQ(read(c.target), "new");
    EXPECT_EQ(inner_reads(c.target), 0u);
  }
}

TEST_F(CachedCredentialBackendTest, ADeleteDropsTheKeptTextAndTheNextReadAsksAgain) {
  ASSERT_TRUE(cached_->write("t.svc", "t", "", "text"));
  ASSERT_TRUE(cached_->remove("t.svc"));
  EXPECT_TRUE(inner_->credentials().empty());
  EXPECT_EQ(read("t.svc"), std::nullopt);
  // After the delete, the read asks the back end once and gets no credential.
  EXPECT_EQ(inner_reads("t.svc"), 1u);
}

TEST_F(CachedCredentialBackendTest, FailuresAreNotKeptAndLeaveTheTargetToBeReadAgain) {
  inner_->put_raw("t.svc", "text");
  const auto failure = CredentialStoreFailure::no_storage_access("locked");

  // A failed read: the same failure, and the next read asks again.
  inner_->fail_on(Operation::Read, "t.svc", failure);
  auto failed = cached_->read("t.svc");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), failure);
  inner_->clear_failures();
  EXPECT_EQ(read("t.svc"), "text");
  // Two back-end reads: the failed one and the retry, because a failure is never kept.
  EXPECT_EQ(inner_reads("t.svc"), 2u);

  // A failed write or delete: what the keyring holds is not known any more.
  for (Operation operation : {Operation::Write, Operation::Remove}) {
    SCOPED_TRACE(static_cast<int>(operation));
    ASSERT_TRUE(cached_->write("t.svc", "t", "", "text"));
    inner_->fail_on(operation, "t.svc", failure);
    auto changed = operation == Operation::Write ? cached_->write("t.svc", "t", "", "other") : cached_->remove("t.svc");
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error(), failure);
    inner_->clear_failures();
    // A new back-end value that differs from the kept text shows whether the next read goes to the
    // back end.
    inner_->put_raw("t.svc", "changed elsewhere");
    inner_->clear_calls();
    EXPECT_EQ(read("t.svc"), "changed elsewhere");
    // The single read shows that nothing was kept after the failed change.
    EXPECT_EQ(inner_reads("t.svc"), 1u);
  }
}

// A write or delete the locked keyring refused leaves the credential where
// it was: the kept text stays and is what reads answer while the keyring is
// locked.
TEST_F(CachedCredentialBackendTest, AChangeTheLockedKeyringRefusedKeepsTheText) {
  // Unlike the failures above, a locked keyring means nothing changed, so the kept text stays in
  // use.
  for (const Operation operation : {Operation::Write, Operation::Remove}) {
    SCOPED_TRACE(operation == Operation::Write ? "write" : "delete");
    ASSERT_TRUE(cached_->write("t.svc", "t", "", "text"));
    inner_->set_locked(true);
    auto changed = operation == Operation::Write ? cached_->write("t.svc", "t", "", "other") : cached_->remove("t.svc");
    ASSERT_FALSE(changed);
    // The refusal is the no_storage_access failure whose detail is kKeyringLockedDetail; the cache
    // tells this case apart from other failures.
    EXPECT_EQ(changed.error(), CredentialStoreFailure::no_storage_access(std::string(kKeyringLockedDetail)));
    inner_->clear_calls();
    EXPECT_EQ(read("t.svc"), "text");
    EXPECT_EQ(inner_reads("t.svc"), 0u);

    inner_->set_locked(false);
    // Unlocking and removing resets the target, so the next round's write starts from nothing.
    ASSERT_TRUE(cached_->remove("t.svc"));
    EXPECT_EQ(read("t.svc"), std::nullopt);
  }
}

TEST_F(CachedCredentialBackendTest, AChunkedStoreReadsItsEntriesOnce) {
  auto store = ChunkedCredentialStore::create(cached_, "svc", 4, 8);
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->set("key", "a value over several chunks"));
  inner_->clear_calls();
  for (int i = 0; i < 3; ++i) {
    auto value = store->get("key");
    ASSERT_TRUE(value);
    EXPECT_EQ(value->value_or(""), "a value over several chunks");
  }
  // Three gets with no call logged below the cache, so every entry the store read came from
  // memory.
  EXPECT_TRUE(inner_->calls().empty());

  ASSERT_TRUE(store->remove("key"));
  auto gone = store->get("key");
  ASSERT_TRUE(gone);
  EXPECT_FALSE(gone->has_value());
  // The store's remove deleted every entry it had written.
  EXPECT_TRUE(inner_->credentials().empty());
}

// Holds the first read inside the back end (after it has read) until let go.
class HeldReadsBackend : public MemoryCredentialBackend {
 public:
  // The base read runs first, so the held call already has the old text in hand. The call that
  // moves held_ from 0 to 1 wakes any waiter and then waits up to 20 seconds to be released. Later
  // calls return at once.
  meterlo::Result<std::optional<std::string>, CredentialStoreFailure> read(const std::string& target) override {
    auto answer = MemoryCredentialBackend::read(target);
    std::unique_lock<std::mutex> lock(mutex_);
    if (held_++ > 0) return answer;
    changed_.notify_all();
    changed_.wait_for(lock, 20s, [&] { return released_; });
    return answer;
  }
  // Returns false if no read reached the back end within 20 seconds, so the test fails instead of
  // hanging.
  bool wait_until_held() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, 20s, [&] { return held_ > 0; });
  }
  void release() {
    std::lock_guard<std::mutex> guard(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int held_ = 0;
  bool released_ = false;
};

// Each round uses a fresh back end, so the first read is held again.
TEST(CachedCredentialBackendRaceTest, AReadOverlappingAChangeKeepsNothing) {
  // The read has the old text in hand when the change finishes: kept, it
  // would outlive the change. A read_stored() that finds the credential gone
  // is such a change too.
  enum class Change { Write, Remove, RemovedElsewhere };
  for (Change change : {Change::Write, Change::Remove, Change::RemovedElsewhere}) {
    SCOPED_TRACE(static_cast<int>(change));
    auto inner = std::make_shared<HeldReadsBackend>();
    inner->put_raw("t.svc", "old");
    auto cached = cached_backend(inner);

    // The read runs on another thread and stops inside the back end holding "old" while the change
    // below goes through the cache.
    auto reading = std::async(std::launch::async, [&] { return cached->read("t.svc"); });
    ASSERT_TRUE(inner->wait_until_held());
    if (change == Change::Write) {
      ASSERT_TRUE(cached->write("t.svc", "t", "", "new"));
      inner->release();
    } else if (change == Change::Remove) {
      ASSERT_TRUE(cached->remove("t.svc"));
      inner->release();
    } else {
      // The qualified call removes the credential in the back end without the cache knowing;
      // read_stored() is what tells the cache.
      ASSERT_TRUE(inner->MemoryCredentialBackend::remove("t.svc"));
      auto gone = cached->read_stored("t.svc");
      ASSERT_TRUE(gone);
      EXPECT_FALSE(gone->has_value());
      inner->release();
    }
    auto early = reading.get();
    ASSERT_TRUE(early);
    // The overlapped read still returns what it read before the change.
    EXPECT_EQ(early->value_or(""), "old");

    // held_ is already past zero, so this read is not held. It must return the changed state,
    // which shows the early "old" was not kept.
    auto later = cached->read("t.svc");
    ASSERT_TRUE(later);
    if (change == Change::Write) {
      EXPECT_EQ(later->value_or(""), "new");
    } else {
      EXPECT_FALSE(later->has_value());
    }
  }
}

}  // namespace
}  // namespace haspel
