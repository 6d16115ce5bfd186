/*
 * Tests SecretString copying and taking, secure_wipe, SecureBytes growth, and CleansingAllocator.
 * The allocator tests use release_watch to inspect a heap block at the moment it is freed. A plain
 * vector is the control: it must come back with its bytes intact. SecureBytes and SecretString
 * storage must come back as all zeros. Without that control, a zero check could pass for reasons
 * unrelated to wiping.
 */
#include "age_passphrase/secret.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>

#include "release_watch.h"

namespace meterlo::age {
namespace {

using testing::released_as;
using testing::watch_release;

TEST(SecretString, HoldsACopyOfTheText) {
  // The two escaped bytes count as two, so size() is 4 + 2 + 4 = 10 bytes.
  std::string source = "pass\xC3\xA9word";
  const SecretString secret(source);
  // Changing the source after construction shows that the secret holds its own copy.
  source[0] = 'X';
  EXPECT_EQ(secret.view(), "pass\xC3\xA9word");
  EXPECT_EQ(secret.size(), 10u);
  EXPECT_FALSE(secret.empty());
  EXPECT_TRUE(SecretString().empty());
}

TEST(SecretString, TakeWipesAndEmptiesTheSource) {
  std::string source(40, 's');  // long enough to live on the heap
  const char* storage = source.data();
  const SecretString secret = SecretString::take(source);
  EXPECT_EQ(secret.view(), std::string(40, 's'));
  EXPECT_TRUE(source.empty());
  // The source keeps its buffer after clear(); what was in it is gone.
  EXPECT_EQ(source.data(), storage);
  // This reads through the saved pointer because the cleared string's size is now 0. The 40
  // checked bytes lie in the buffer the string kept.
  EXPECT_TRUE(std::all_of(storage, storage + 40, [](char c) { return c == '\0'; }));
}

TEST(SecretString, TakeWipesAShortSourceToo) {
  std::string source = "short";  // in the string object itself
  const SecretString secret = SecretString::take(source);
  EXPECT_EQ(secret.view(), "short");
  EXPECT_TRUE(source.empty());
  // A short string keeps its text inside the object, so this checks the in-object buffer, which
  // take must wipe as well.
  EXPECT_TRUE(std::all_of(source.data(), source.data() + 5, [](char c) { return c == '\0'; }));
}

TEST(SecretString, MovingLeavesTheSourceEmpty) {
  SecretString first("abc");
  SecretString second = std::move(first);
  EXPECT_EQ(second.view(), "abc");
  EXPECT_TRUE(first.empty());  // NOLINT(bugprone-use-after-move): the state after a move is the point
}

TEST(SecureWipe, ZeroesTheBytes) {
  std::array<unsigned char, 64> buffer{};
  buffer.fill(0xAB);
  secure_wipe(buffer.data(), 32);
  EXPECT_TRUE(std::all_of(buffer.begin(), buffer.begin() + 32, [](unsigned char c) { return c == 0; }));
  EXPECT_TRUE(std::all_of(buffer.begin() + 32, buffer.end(), [](unsigned char c) { return c == 0xAB; }));
  // A null pointer with zero length must be accepted without touching memory.
  secure_wipe(nullptr, 0);  // harmless
}

TEST(SecureBytes, KeepsItsContentWhileGrowing) {
  SecureBytes bytes;
  // 1000 pushes force several reallocations. The cast wraps values modulo 256, so for example i =
  // 300 stores 44.
  for (int i = 0; i < 1000; ++i) bytes.push_back(static_cast<unsigned char>(i));
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(bytes[static_cast<std::size_t>(i)], static_cast<unsigned char>(i));
}

TEST(CleansingAllocator, WatchIsReliable) {
  // Control: a plain vector goes back to the heap with its bytes intact.
  auto plain = std::make_unique<std::vector<unsigned char>>(100, 0xAB);
  // Watching the full capacity means every byte of the block is compared on release.
  watch_release(plain->data(), plain->capacity());
  plain.reset();
  EXPECT_TRUE(released_as(0xAB));
}

TEST(CleansingAllocator, SecureBytesAreZeroWhenReleased) {
  auto bytes = std::make_unique<SecureBytes>(100, 0xAB);
  bytes->reserve(300);
  // Without filling the spare capacity, zeros found there could simply be untouched fresh memory
  // rather than wiped bytes.
  std::fill(bytes->data(), bytes->data() + bytes->capacity(), 0xAB);  // the spare capacity too
  watch_release(bytes->data(), bytes->capacity());
  bytes.reset();
  EXPECT_TRUE(released_as(0));
}

TEST(CleansingAllocator, OldBuffersAreZeroWhenSecureBytesGrow) {
  SecureBytes bytes(64, 0xCD);
  // After this, resizing to four times the capacity cannot fit, so the watched buffer is released
  // during the resize.
  bytes.shrink_to_fit();
  watch_release(bytes.data(), bytes.capacity());
  bytes.resize(bytes.capacity() * 4, 0xCD);
  EXPECT_TRUE(released_as(0));
}

TEST(CleansingAllocator, SecretStringStorageIsZeroWhenReleased) {
  auto secret = std::make_unique<SecretString>(std::string(50, 'p'));
  // Only the text's size() bytes are watched, starting at data().
  watch_release(secret->data(), secret->size());
  secret.reset();
  EXPECT_TRUE(released_as(0));
}

TEST(CleansingAllocator, AllInstancesAreInterchangeable) {
  // Instances compare equal even across element types, and != agrees with ==.
  EXPECT_TRUE(CleansingAllocator<char>() == CleansingAllocator<unsigned char>());
  EXPECT_FALSE(CleansingAllocator<char>() != CleansingAllocator<char>());
}

}  // namespace
}  // namespace meterlo::age
