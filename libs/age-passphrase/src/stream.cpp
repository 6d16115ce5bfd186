#include "stream.h"

#include <algorithm>
#include <string_view>

namespace meterlo::age::detail {

namespace {
using Kind = AgeError::Kind;
}

AeadNonce chunk_nonce(std::uint64_t index, bool last) {
  AeadNonce nonce{};
  // Bytes 0..10 hold the index big-endian; 64 bits fill the last eight.
  for (std::size_t i = 0; i < 8; ++i) nonce[10 - i] = static_cast<unsigned char>(index >> (8 * i));
  nonce[11] = last ? 1 : 0;
  return nonce;
}

Result<Key, AgeError> payload_key(const FileKey& file_key, const PayloadNonce& nonce) {
  static constexpr std::string_view kPayloadInfo = "payload";
  return hkdf_sha256(file_key.span(), nonce, kPayloadInfo);
}

Result<void, AgeError> seal_payload(const FileKey& file_key, const PayloadNonce& nonce,
                                    std::span<const unsigned char> plaintext, std::vector<unsigned char>& out) {
  auto key = payload_key(file_key, nonce);
  if (!key) return fail(std::move(key).error());
  ChaChaPoly aead(key->span());

  // An empty plaintext is one empty last chunk; one that fills its last chunk
  // ends with that full chunk, not with an empty one after it.
  const std::size_t chunks = plaintext.empty() ? 1 : (plaintext.size() + kChunkSize - 1) / kChunkSize;
  out.reserve(out.size() + nonce.size() + plaintext.size() + chunks * kTagSize);
  out.insert(out.end(), nonce.begin(), nonce.end());
  for (std::size_t index = 0; index < chunks; ++index) {
    const std::size_t offset = index * kChunkSize;
    const auto chunk = plaintext.subspan(offset, std::min(kChunkSize, plaintext.size() - offset));
    const std::size_t at = out.size();
    out.resize(at + chunk.size() + kTagSize);
    auto sealed = aead.seal(chunk_nonce(index, index + 1 == chunks), chunk, std::span(out).subspan(at));
    if (!sealed) return fail(std::move(sealed).error());
  }
  return {};
}

Result<SecureBytes, AgeError> open_payload(const FileKey& file_key, std::span<const unsigned char> payload,
                                           std::size_t max_plaintext) {
  if (payload.size() < kPayloadNonceSize) return fail(AgeError::of(Kind::PayloadTruncated));
  PayloadNonce nonce{};
  std::copy_n(payload.begin(), nonce.size(), nonce.begin());
  auto key = payload_key(file_key, nonce);
  if (!key) return fail(std::move(key).error());
  ChaChaPoly aead(key->span());

  const auto chunks = payload.subspan(kPayloadNonceSize);
  // Reserved once, so the plaintext is never copied to a larger buffer and
  // never left behind in a freed one.
  SecureBytes plaintext;
  const std::size_t sealed_chunks = (chunks.size() + kSealedChunkSize - 1) / kSealedChunkSize;
  plaintext.reserve(std::min(chunks.size() - std::min(chunks.size(), sealed_chunks * kTagSize), max_plaintext + 1));

  std::size_t pos = 0;
  for (std::uint64_t index = 0;; ++index) {
    const std::size_t left = chunks.size() - pos;
    // A stream always ends with a chunk marked last, so running out of bytes
    // at a chunk boundary means the end was cut off.
    if (left == 0) return fail(AgeError::of(Kind::PayloadTruncated));
    if (left < kTagSize) return fail(AgeError::of(Kind::PayloadDamaged));
    const std::size_t sealed_size = std::min(left, kSealedChunkSize);
    const auto sealed = chunks.subspan(pos, sealed_size);
    const std::size_t at = plaintext.size();
    if (at + sealed_size - kTagSize > max_plaintext) return fail(AgeError::of(Kind::PlaintextTooLarge));
    plaintext.resize(at + sealed_size - kTagSize);
    const auto out = std::span(plaintext).subspan(at);

    // A short chunk can only be the last one. A full chunk is a middle one
    // unless it opens with the last-chunk nonce.
    bool last = sealed_size < kSealedChunkSize;
    auto opened = aead.open(chunk_nonce(index, last), sealed, out);
    if (!opened) return fail(std::move(opened).error());
    if (!*opened && !last) {
      last = true;
      opened = aead.open(chunk_nonce(index, last), sealed, out);
      if (!opened) return fail(std::move(opened).error());
    }
    if (!*opened) return fail(AgeError::of(Kind::PayloadDamaged));
    pos += sealed_size;
    if (!last) continue;

    if (pos != chunks.size()) return fail(AgeError::of(Kind::TrailingData));
    if (out.empty() && index != 0) return fail(AgeError::of(Kind::EmptyLastChunk));
    return plaintext;
  }
}

}  // namespace meterlo::age::detail
