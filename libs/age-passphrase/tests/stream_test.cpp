/*
 * Tests payload sealing and opening. Nonces put the chunk index and the last-chunk flag in fixed
 * places. Round trips run at sizes around chunk boundaries and are also compared with payloads
 * built chunk by chunk in test_files. A table of damaged or misshapen payloads maps each case to
 * the error kind open_payload must report. Separate tests cover another key, a full last chunk, an
 * empty payload, and the plaintext limit.
 */
#include "stream.h"

#include <gtest/gtest.h>

#include "test_files.h"

namespace meterlo::age::detail {
namespace {

using testing::Bytes;
using testing::Chunk;
using Kind = AgeError::Kind;

// The largest size_t, so the plaintext limit never triggers in these tests.
constexpr std::size_t kNoLimit = static_cast<std::size_t>(-1);

Bytes plain_of(const SecureBytes& bytes) {
  return Bytes(bytes.begin(), bytes.end());
}

TEST(ChunkNonce, IsBigEndianIndexAndLastFlag) {
  EXPECT_EQ(chunk_nonce(0, false), AeadNonce{});
  // The last byte is the flag. The index runs big-endian over the bytes before it: index
  // 0x0102030405060708 lands in bytes 3 to 10.
  EXPECT_EQ(chunk_nonce(1, true), (AeadNonce{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1}));
  EXPECT_EQ(chunk_nonce(0x0102030405060708, false), (AeadNonce{0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 0}));
}

class PayloadRoundTrip : public ::testing::TestWithParam<std::size_t> {};

TEST_P(PayloadRoundTrip, SealsAndOpens) {
  const std::size_t size = GetParam();
  const auto key = testing::file_key(1);
  const auto plaintext = testing::pseudo_random(size, 11);
  PayloadNonce nonce{};
  nonce.fill(0x5C);
  Bytes sealed;
  ASSERT_TRUE(seal_payload(key, nonce, plaintext, sealed));

  // An empty plaintext still gives one chunk. For example, kChunkSize + 1 bytes gives (2 *
  // kChunkSize) / kChunkSize = 2 chunks, each carrying one tag.
  const std::size_t chunks = size == 0 ? 1 : (size + kChunkSize - 1) / kChunkSize;
  EXPECT_EQ(sealed.size(), kPayloadNonceSize + size + chunks * kTagSize);
  // The same bytes as sealing the chunks one by one with age's chunking.
  EXPECT_EQ(sealed, testing::payload(key, testing::chunks_of(plaintext)));

  // kNoLimit keeps the plaintext limit out of the round trip.
  const auto opened = open_payload(key, sealed, kNoLimit);
  ASSERT_TRUE(opened) << opened.error().to_string();
  EXPECT_EQ(plain_of(*opened), plaintext);
}

// The sizes sit just below, at and just above one and two chunk sizes, where chunk counting and
// the last flag change.
INSTANTIATE_TEST_SUITE_P(Sizes, PayloadRoundTrip,
                         ::testing::Values(0, 1, 100, kChunkSize - 1, kChunkSize, kChunkSize + 1, 2 * kChunkSize,
                                           2 * kChunkSize + 17, 5 * kChunkSize + 3));

// Takes the bytes by value, so the shared constants stay unchanged for the other table rows.
Bytes flipped(Bytes bytes, std::size_t at) {
  bytes.at(at) ^= 0x01;
  return bytes;
}

Bytes cut(Bytes bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

Bytes appended(Bytes bytes, const Bytes& more) {
  bytes.insert(bytes.end(), more.begin(), more.end());
  return bytes;
}

// Different salts give different chunk contents, so swapping two chunks really changes the
// payload.
const Bytes kFull = testing::pseudo_random(kChunkSize, 21);
const Bytes kFull2 = testing::pseudo_random(kChunkSize, 22);
const Bytes kShort = testing::pseudo_random(1000, 23);

Bytes sealed(const std::vector<Chunk>& chunks) {
  return testing::payload(testing::file_key(1), chunks);
}

// Two full chunks and a short last one. kFullLast ends on a full chunk marked last.
const Bytes kThreeChunks = sealed({{kFull, false}, {kFull2, false}, {kShort, true}});
const Bytes kFullLast = sealed({{kFull, false}, {kFull2, true}});
// The offset just past the nonce and the first sealed chunk, where the second chunk begins.
constexpr std::size_t kFirstChunkEnd = kPayloadNonceSize + kSealedChunkSize;

struct RefusedPayload {
  const char* name;
  Bytes payload;
  Kind kind;
};

// Makes gtest failure output show the row's name instead of its bytes.
void PrintTo(const RefusedPayload& param, std::ostream* os) {
  *os << param.name;
}

class OpenPayloadRefuses : public ::testing::TestWithParam<RefusedPayload> {};

TEST_P(OpenPayloadRefuses, Payload) {
  const auto opened = open_payload(testing::file_key(1), GetParam().payload, kNoLimit);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().kind(), GetParam().kind) << opened.error().to_string();
}

// Cuts on a chunk boundary are expected as PayloadTruncated, and cuts inside a chunk as
// PayloadDamaged. An extra byte after a short last chunk is expected as PayloadDamaged, but after
// a full last chunk it is TrailingData. An empty last chunk after other chunks is EmptyLastChunk.
// The generator names each instance after its row.
INSTANTIATE_TEST_SUITE_P(
    Table, OpenPayloadRefuses,
    ::
        testing::
            Values(
                RefusedPayload{"Empty", {}, Kind::PayloadTruncated},
                RefusedPayload{"PartOfTheNonce", cut(kThreeChunks, 15), Kind::PayloadTruncated},
                RefusedPayload{"OnlyTheNonce", cut(kThreeChunks, kPayloadNonceSize), Kind::PayloadTruncated},
                RefusedPayload{"ShorterThanATag", cut(kThreeChunks, kPayloadNonceSize + 15), Kind::PayloadDamaged},
                RefusedPayload{"CutAtAChunkBoundary", cut(kThreeChunks, kFirstChunkEnd), Kind::PayloadTruncated},
                RefusedPayload{"CutAtTheSecondBoundary", cut(kThreeChunks, kFirstChunkEnd + kSealedChunkSize),
                               Kind::PayloadTruncated},
                RefusedPayload{"CutInsideTheFirstChunk", cut(kThreeChunks, kFirstChunkEnd - 1), Kind::PayloadDamaged},
                RefusedPayload{"CutInsideTheLastChunk", cut(kThreeChunks, kThreeChunks.size() - 1),
                               Kind::PayloadDamaged},
                RefusedPayload{"FlippedNonce", flipped(kThreeChunks, 0), Kind::PayloadDamaged},
                RefusedPayload{"FlippedFirstChunk", flipped(kThreeChunks, kPayloadNonceSize + 5), Kind::PayloadDamaged},
                RefusedPayload{"FlippedFirstTag", flipped(kThreeChunks, kFirstChunkEnd - 1), Kind::PayloadDamaged},
                RefusedPayload{"FlippedLastChunk", flipped(kThreeChunks, kThreeChunks.size() - 100),
                               Kind::PayloadDamaged},
                RefusedPayload{"FlippedLastTag", flipped(kThreeChunks, kThreeChunks.size() - 1), Kind::PayloadDamaged},
                RefusedPayload{"ByteAfterShortLastChunk", appended(kThreeChunks, {0}), Kind::PayloadDamaged},
                RefusedPayload{"ByteAfterFullLastChunk", appended(kFullLast, {0}), Kind::TrailingData},
                RefusedPayload{"ChunkAfterFullLastChunk",
                               appended(kFullLast, Bytes(kFullLast.begin() + kFirstChunkEnd, kFullLast.end())),
                               Kind::TrailingData},
                RefusedPayload{"EmptyLastChunkAfterFullChunk", sealed({{kFull, false}, {{}, true}}),
                               Kind::EmptyLastChunk},
                RefusedPayload{"EmptyLastChunkAfterTwoChunks", sealed({{kFull, false}, {kFull2, false}, {{}, true}}),
                               Kind::EmptyLastChunk},
                RefusedPayload{"EmptyChunkNotMarkedLast", sealed({{{}, false}}), Kind::PayloadDamaged},
                RefusedPayload{"ShortChunkNotMarkedLast", sealed({{kShort, false}}), Kind::PayloadDamaged},
                RefusedPayload{"FullChunkNotMarkedLast", sealed({{kFull, false}}), Kind::PayloadTruncated},
                RefusedPayload{"LastFlagOnFirstOfTwoChunks", sealed({{kFull, true}, {kShort, true}}),
                               Kind::TrailingData},
                RefusedPayload{"ShortChunkInTheMiddle", sealed({{kShort, false}, {kShort, true}}),
                               Kind::PayloadDamaged},
                RefusedPayload{
                    "ChunksSwapped",
                    [] {
                      // Chunk 1's bytes where chunk 0 belongs and the other way round.
                      Bytes p = kThreeChunks;
                      // Both ranges are one full sealed chunk long, so this swaps chunk 0 and
                      // chunk 1 while leaving every byte in the payload.
                      std::swap_ranges(p.begin() + kPayloadNonceSize, p.begin() + kFirstChunkEnd,
                                       p.begin() + kFirstChunkEnd);
                      return p;
                    }(),
                    Kind::PayloadDamaged}),
    [](const auto& test) { return std::string(test.param.name); });

// A wrong file key is expected as PayloadDamaged, the same as a flipped byte, not as a kind of its
// own.
TEST(OpenPayload, RefusesAnotherFileKey) {
  const auto opened = open_payload(testing::file_key(2), kThreeChunks, kNoLimit);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().kind(), Kind::PayloadDamaged);
}

// The plaintext must be exactly the two full chunks joined together.
TEST(OpenPayload, AcceptsAFullLastChunk) {
  const auto opened = open_payload(testing::file_key(1), kFullLast, kNoLimit);
  ASSERT_TRUE(opened) << opened.error().to_string();
  Bytes expected = kFull;
  expected.insert(expected.end(), kFull2.begin(), kFull2.end());
  EXPECT_EQ(plain_of(*opened), expected);
}

// An empty chunk is accepted only when it is both first and last. After other chunks, the table
// expects EmptyLastChunk.
TEST(OpenPayload, AcceptsAnEmptyFirstAndLastChunk) {
  const auto opened = open_payload(testing::file_key(1), sealed({{{}, true}}), kNoLimit);
  ASSERT_TRUE(opened) << opened.error().to_string();
  EXPECT_TRUE(opened->empty());
}

TEST(OpenPayload, StopsPastThePlaintextLimit) {
  // total is the exact plaintext size. A limit equal to it passes, and one byte less fails.
  const std::size_t total = 2 * kChunkSize + kShort.size();
  EXPECT_TRUE(open_payload(testing::file_key(1), kThreeChunks, total));
  const auto opened = open_payload(testing::file_key(1), kThreeChunks, total - 1);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().kind(), Kind::PlaintextTooLarge);
  // Found at the first chunk already when the limit is below one chunk.
  const auto early = open_payload(testing::file_key(1), kThreeChunks, 10);
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().kind(), Kind::PlaintextTooLarge);
}

}  // namespace
}  // namespace meterlo::age::detail
