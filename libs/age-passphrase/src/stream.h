// The age v1 payload: a 16-byte nonce, then the plaintext in chunks of
// 64 KiB, each sealed with ChaCha20-Poly1305 under
// HKDF-SHA-256(file key, nonce, "payload"). A chunk's AEAD nonce is its
// index as an 11-byte big-endian number and one byte that is 1 on the last
// chunk and 0 elsewhere. Only the last chunk may be shorter than 64 KiB; it
// may be empty only when it is also the first (an empty plaintext).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "age_passphrase/age_error.h"
#include "age_passphrase/secret.h"
#include "crypto.h"
#include "meterlo/result.h"

namespace meterlo::age::detail {

inline constexpr std::size_t kPayloadNonceSize = 16;
inline constexpr std::size_t kChunkSize = 64 * 1024;
inline constexpr std::size_t kSealedChunkSize = kChunkSize + kTagSize;

using PayloadNonce = std::array<unsigned char, kPayloadNonceSize>;

AeadNonce chunk_nonce(std::uint64_t index, bool last);

Result<Key, AgeError> payload_key(const FileKey& file_key, const PayloadNonce& nonce);

// Appends the payload for `plaintext` (nonce first) to `out`.
Result<void, AgeError> seal_payload(const FileKey& file_key, const PayloadNonce& nonce,
                                    std::span<const unsigned char> plaintext, std::vector<unsigned char>& out);

// Decrypts `payload` (everything after the header). Errors: PayloadTruncated,
// PayloadDamaged, TrailingData, EmptyLastChunk, and PlaintextTooLarge once
// more than `max_plaintext` bytes have come out.
Result<SecureBytes, AgeError> open_payload(const FileKey& file_key, std::span<const unsigned char> payload,
                                           std::size_t max_plaintext);

}  // namespace meterlo::age::detail
