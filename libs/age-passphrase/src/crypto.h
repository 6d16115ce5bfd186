// The OpenSSL 3 primitives age needs, behind small functions that report
// failures as AgeError values. Key material passes through SecretArray,
// which wipes itself.
#pragma once

#include <openssl/types.h>

#include <array>
#include <cstddef>
#include <memory>
#include <span>
#include <string_view>

#include "age_passphrase/age_error.h"
#include "age_passphrase/secret.h"
#include "meterlo/result.h"

namespace meterlo::age::detail {

// Fixed-size secret bytes, wiped on destruction and when moved from.
template <std::size_t N>
class SecretArray {
 public:
  SecretArray() = default;
  explicit SecretArray(std::span<const unsigned char, N> bytes) {
    for (std::size_t i = 0; i < N; ++i) bytes_[i] = bytes[i];
  }
  SecretArray(const SecretArray&) = delete;
  SecretArray& operator=(const SecretArray&) = delete;
  SecretArray(SecretArray&& other) noexcept : bytes_(other.bytes_) { other.wipe(); }
  SecretArray& operator=(SecretArray&& other) noexcept {
    bytes_ = other.bytes_;
    other.wipe();
    return *this;
  }
  ~SecretArray() { wipe(); }

  unsigned char* data() { return bytes_.data(); }
  const unsigned char* data() const { return bytes_.data(); }
  static constexpr std::size_t size() { return N; }
  std::span<unsigned char, N> span() { return bytes_; }
  std::span<const unsigned char, N> span() const { return bytes_; }

 private:
  void wipe() { secure_wipe(bytes_.data(), N); }

  std::array<unsigned char, N> bytes_{};
};

inline constexpr std::size_t kTagSize = 16;  // Poly1305
inline constexpr std::size_t kKeySize = 32;  // ChaCha20, HMAC-SHA-256 keys
inline constexpr std::size_t kAeadNonceSize = 12;

using FileKey = SecretArray<16>;
using Key = SecretArray<kKeySize>;
using AeadNonce = std::array<unsigned char, kAeadNonceSize>;

Result<void, AgeError> random_bytes(std::span<unsigned char> out);

// scrypt with r = 8 and p = 1 and N = 2^log2_n; `maxmem` is set to exactly
// what that N needs, since OpenSSL's 32 MiB default stops at 2^14.
Result<Key, AgeError> scrypt(std::string_view passphrase, std::span<const unsigned char> salt, int log2_n);

// HKDF-SHA-256 to 32 bytes. An empty salt means HKDF's default (32 zero
// bytes), as in RFC 5869.
Result<Key, AgeError> hkdf_sha256(std::span<const unsigned char> ikm, std::span<const unsigned char> salt,
                                  std::string_view info);

Result<std::array<unsigned char, 32>, AgeError> hmac_sha256(std::span<const unsigned char, kKeySize> key,
                                                            std::span<const unsigned char> data);

// ChaCha20-Poly1305 (RFC 8439) under one key, without associated data. One
// context serves many messages, as the payload stream needs.
class ChaChaPoly {
 public:
  explicit ChaChaPoly(std::span<const unsigned char, kKeySize> key);
  ~ChaChaPoly();
  ChaChaPoly(const ChaChaPoly&) = delete;
  ChaChaPoly& operator=(const ChaChaPoly&) = delete;

  // Writes plaintext.size() + kTagSize bytes to `out`.
  Result<void, AgeError> seal(const AeadNonce& nonce, std::span<const unsigned char> plaintext,
                              std::span<unsigned char> out);

  // Writes sealed.size() - kTagSize bytes to `out` and answers whether the
  // tag matched; on a mismatch `out` holds garbage the caller must drop.
  // `sealed` is at least kTagSize bytes.
  Result<bool, AgeError> open(const AeadNonce& nonce, std::span<const unsigned char> sealed,
                              std::span<unsigned char> out);

 private:
  Key key_;
  EVP_CIPHER_CTX* ctx_ = nullptr;
};

}  // namespace meterlo::age::detail
