/*
 * Exercises the in-memory credential backend as a test double. Reads of an absent target succeed
 * with no value, writes replace by target and keep user, service and comment, removes succeed even
 * when nothing is there, and each backend call is logged. It also checks that length and
 * empty-target limits reject input before anything is stored. Raw stored text and injected
 * per-operation failures come back as errors, and a locked store blocks stored entries until an
 * unlock whose answer the test sets.
 */
#include "haspel/memory_credential_backend.h"

#include <gtest/gtest.h>

namespace haspel {
namespace {

using Operation = MemoryCredentialBackend::Operation;

TEST(MemoryCredentialBackendTest, WritesReadsAndRemovesByTarget) {
  MemoryCredentialBackend backend;
  auto missing = backend.read("a.svc");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());

  ASSERT_TRUE(backend.write("a.svc", "a", "note", "first"));
  // Same target as the first write, so this replaces it: the read below sees "second" and the
  // service "svc".
  ASSERT_TRUE(backend.write_in_service("svc", "a.svc", "a", "note", "second"));
  auto read = backend.read("a.svc");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->value_or(""), "second");
  const auto credential = backend.credentials().at("a.svc");
  EXPECT_EQ(credential.user, "a");
  EXPECT_EQ(credential.service, "svc");
  EXPECT_EQ(credential.comment, "note");

  EXPECT_TRUE(backend.remove("a.svc"));
  EXPECT_TRUE(backend.remove("a.svc"));  // already gone: still success
  EXPECT_TRUE(backend.credentials().empty());
  // Six logged calls: read, write, write_in_service, read and two removes; credentials() is not
  // counted.
  EXPECT_EQ(backend.calls().size(), 6u);
}

TEST(MemoryCredentialBackendTest, ChecksLimitsBeforeStoring) {
  MemoryCredentialBackend backend;
  // 514 is one over the 513-character user limit named in the message.
  auto long_user = backend.write("t", std::string(514, 'u'), "", "x");
  ASSERT_FALSE(long_user);
  EXPECT_EQ(long_user.error().to_string(), "Attribute 'user' is longer than platform limit of 513 chars");
  auto long_text = backend.write("t", "u", "", std::string(1281, 'x'));
  ASSERT_FALSE(long_text);
  EXPECT_EQ(long_text.error().kind(), CredentialStoreFailure::Kind::TooLong);
  // Reads validate the target too, not only writes.
  auto empty_target = backend.read("");
  ASSERT_FALSE(empty_target);
  EXPECT_EQ(empty_target.error().to_string(), "Attribute target is invalid: cannot be empty");
  // None of the rejected calls stored anything.
  EXPECT_TRUE(backend.credentials().empty());
}

TEST(MemoryCredentialBackendTest, RawTextAndInjectedFailures) {
  MemoryCredentialBackend backend;
  backend.put_raw("bad.svc", "\xff\xfe");
  auto bad = backend.read("bad.svc");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "Data is not UTF-8 encoded");

  // The injected failure applies only to Remove on "x.svc"; a write to the same target still works
  // until clear_failures().
  backend.fail_on(Operation::Remove, "x.svc", CredentialStoreFailure::platform_failure("boom"));
  auto removed = backend.remove("x.svc");
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().to_string(), "Platform secure storage failure: boom");
  EXPECT_TRUE(backend.write("x.svc", "x", "", "v"));  // other operations unaffected
  backend.clear_failures();
  EXPECT_TRUE(backend.remove("x.svc"));
}

TEST(MemoryCredentialBackendTest, ALockedStoreHidesStoredTextsUntilUnlocked) {
  MemoryCredentialBackend backend;
  ASSERT_TRUE(backend.write_in_service("svc", "t.svc", "t", "", "text"));
  backend.set_locked(true);
  EXPECT_EQ(backend.lock_state("svc").value(), LockState::locked);
  const auto locked = CredentialStoreFailure::no_storage_access(std::string(kKeyringLockedDetail));
  EXPECT_EQ(backend.read("t.svc").error(), locked);
  EXPECT_EQ(backend.remove("t.svc").error(), locked);
  // Locking hides only stored entries: a missing target still reads as absent and removes fine,
  // while writes are refused.
  EXPECT_EQ(backend.read("missing.svc").value(), std::nullopt) << "a missing credential still reads as missing";
  EXPECT_TRUE(backend.remove("missing.svc"));
  EXPECT_FALSE(backend.write("u.svc", "u", "", "x"));
  EXPECT_EQ(backend.targets_in_service("svc").value(), std::vector<std::string>{"t.svc"}) << "listed while locked";

  // unlock() returns the set answer, and a refusal leaves the store locked.
  backend.set_unlock_answer(false);  // the prompt dismissed
  EXPECT_EQ(backend.unlock("svc").value(), false);
  EXPECT_EQ(backend.lock_state("svc").value(), LockState::locked);
  backend.set_unlock_answer(true);
  EXPECT_EQ(backend.unlock("svc").value(), true);
  EXPECT_EQ(backend.read("t.svc").value(), "text");
  // Once unlocked, unlock() reports true whatever the set answer.
  EXPECT_EQ(backend.unlock("svc").value(), true) << "an open store stays open";
}

}  // namespace
}  // namespace haspel
