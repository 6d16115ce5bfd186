/*
 * Wraps OpenSSL 3's EVP KDF, MAC, cipher and RAND interfaces for the age code. Each fetched
 * algorithm and context is held in an Owned pointer, so every early return frees it, and every
 * OpenSSL failure becomes a CryptoFailure through openssl_failure, which drains the error queue.
 * scrypt and hkdf_sha256 share derive, which always yields a 32-byte Key. ChaChaPoly keeps one
 * cipher context and its own wiping copy of the key, and it reinitialises both for each nonce.
 */
#include "crypto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <climits>
#include <cstdint>
#include <string>

namespace meterlo::age::detail {

namespace {

// One deleter overloaded for the four handle types, so Owned<T> picks the matching free function
// from the pointer type.
struct KdfFree {
  void operator()(EVP_KDF* p) const { EVP_KDF_free(p); }
  void operator()(EVP_KDF_CTX* p) const { EVP_KDF_CTX_free(p); }
  void operator()(EVP_MAC* p) const { EVP_MAC_free(p); }
  void operator()(EVP_MAC_CTX* p) const { EVP_MAC_CTX_free(p); }
};
template <class T>
using Owned = std::unique_ptr<T, KdfFree>;

// The failure with the reason OpenSSL queued for it; the queue is emptied so
// that a later failure does not report this one.
AgeError openssl_failure(std::string operation) {
  // Only the earliest queued error is reported; when the queue is empty ERR_get_error gives 0 and
  // the text stays "unknown error". ERR_error_string_n truncates to the 256-byte buffer.
  std::string reason = "unknown error";
  if (const unsigned long code = ERR_get_error(); code != 0) {
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    reason = text;
  }
  ERR_clear_error();
  return AgeError::crypto_failure(std::move(operation), std::move(reason));
}

// OSSL_PARAM takes non-const buffers even for inputs it only reads.
void* param_buffer(const void* p) {
  return const_cast<void*>(p);
}

// Non-const because OSSL_PARAM_construct_utf8_string takes a char pointer; the length 0 passed
// with it makes OpenSSL measure the string itself.
char kSha256[] = "SHA256";

// The algorithm name and params decide the derivation; the output length is always kKeySize, taken
// from Key. `operation` only names the failure.
Result<Key, AgeError> derive(const char* algorithm, const OSSL_PARAM* params, const char* operation) {
  Owned<EVP_KDF> kdf(EVP_KDF_fetch(nullptr, algorithm, nullptr));
  if (!kdf) return fail(openssl_failure(operation));
  Owned<EVP_KDF_CTX> ctx(EVP_KDF_CTX_new(kdf.get()));
  if (!ctx) return fail(openssl_failure(operation));
  Key key;
  if (EVP_KDF_derive(ctx.get(), key.data(), key.size(), params) != 1) return fail(openssl_failure(operation));
  return key;
}

}  // namespace

Result<void, AgeError> random_bytes(std::span<unsigned char> out) {
  // RAND_bytes takes an int length, so larger spans are refused before the call.
  if (out.size() > INT_MAX || RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) {
    return fail(openssl_failure("random bytes"));
  }
  return {};
}

Result<Key, AgeError> scrypt(std::string_view passphrase, std::span<const unsigned char> salt, int log2_n) {
  // The range keeps the shift inside 64 bits. Example: log2_n 20 gives N = 1048576 and maxmem =
  // 1024 * 1048578 + 1024 = 1073744896 bytes, about 1 GiB.
  if (log2_n < 1 || log2_n > 62) return fail(AgeError::of(AgeError::Kind::InvalidWorkFactor));
  std::uint64_t n = std::uint64_t{1} << log2_n;
  std::uint32_t r = 8;
  std::uint32_t p = 1;
  // OpenSSL needs 128 * r * (N + 2) bytes for V and 128 * r * p for B and
  // refuses anything above maxmem.
  std::uint64_t maxmem = 128 * std::uint64_t{r} * (n + 2) + 128 * std::uint64_t{r} * p;
  // The params point at the local n, r, p and maxmem, which stay alive until derive returns.
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD, param_buffer(passphrase.data()), passphrase.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, param_buffer(salt.data()), salt.size()),
      OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_N, &n),
      OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_R, &r),
      OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_P, &p),
      OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_MAXMEM, &maxmem),
      OSSL_PARAM_construct_end(),
  };
  return derive("SCRYPT", params, "scrypt");
}

Result<Key, AgeError> hkdf_sha256(std::span<const unsigned char> ikm, std::span<const unsigned char> salt,
                                  std::string_view info) {
  // Five slots: digest, key, optional salt, info, and the end marker.
  OSSL_PARAM params[5];
  std::size_t i = 0;
  params[i++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, kSha256, 0);
  params[i++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, param_buffer(ikm.data()), ikm.size());
  // Left out, the salt defaults to HashLen zero bytes, which HMAC treats the
  // same as an empty key.
  if (!salt.empty()) {
    params[i++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, param_buffer(salt.data()), salt.size());
  }
  // Info is always passed, even when empty.
  params[i++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, param_buffer(info.data()), info.size());
  params[i] = OSSL_PARAM_construct_end();
  return derive("HKDF", params, "HKDF-SHA-256");
}

Result<std::array<unsigned char, 32>, AgeError> hmac_sha256(std::span<const unsigned char, kKeySize> key,
                                                            std::span<const unsigned char> data) {
  Owned<EVP_MAC> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
  if (!mac) return fail(openssl_failure("HMAC-SHA-256"));
  Owned<EVP_MAC_CTX> ctx(EVP_MAC_CTX_new(mac.get()));
  if (!ctx) return fail(openssl_failure("HMAC-SHA-256"));
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, kSha256, 0),
      OSSL_PARAM_construct_end(),
  };
  // out_size must come back as exactly 32, or the call counts as failed.
  std::array<unsigned char, 32> out{};
  std::size_t out_size = 0;
  if (EVP_MAC_init(ctx.get(), key.data(), key.size(), params) != 1 ||
      EVP_MAC_update(ctx.get(), data.data(), data.size()) != 1 ||
      EVP_MAC_final(ctx.get(), out.data(), &out_size, out.size()) != 1 || out_size != out.size()) {
    return fail(openssl_failure("HMAC-SHA-256"));
  }
  return out;
}

// ctx_ is null when allocation fails; seal and open check for that and report a CryptoFailure.
ChaChaPoly::ChaChaPoly(std::span<const unsigned char, kKeySize> key) : key_(key), ctx_(EVP_CIPHER_CTX_new()) {}

ChaChaPoly::~ChaChaPoly() {
  EVP_CIPHER_CTX_free(ctx_);
}

Result<void, AgeError> ChaChaPoly::seal(const AeadNonce& nonce, std::span<const unsigned char> plaintext,
                                        std::span<unsigned char> out) {
  // A bad size or a null context is refused before OpenSSL runs, so the reason is whatever is
  // queued, usually "unknown error".
  if (ctx_ == nullptr || plaintext.size() > INT_MAX || out.size() != plaintext.size() + kTagSize) {
    return fail(openssl_failure("ChaCha20-Poly1305"));
  }
  // len counts the bytes the update wrote. EncryptUpdate is skipped for empty plaintext, so len
  // stays 0 and the tag lands at out[0]. Example: 100 plaintext bytes fill out[0..99] with
  // ciphertext and out[100..115] with the tag.
  int len = 0;
  int final_len = 0;
  // The key goes in again with every nonce, which resets the whole state.
  if (EVP_EncryptInit_ex(ctx_, EVP_chacha20_poly1305(), nullptr, key_.data(), nonce.data()) != 1 ||
      (!plaintext.empty() &&
       EVP_EncryptUpdate(ctx_, out.data(), &len, plaintext.data(), static_cast<int>(plaintext.size())) != 1) ||
      EVP_EncryptFinal_ex(ctx_, out.data() + len, &final_len) != 1 ||
      static_cast<std::size_t>(len) + static_cast<std::size_t>(final_len) != plaintext.size() ||
      EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_AEAD_GET_TAG, static_cast<int>(kTagSize), out.data() + plaintext.size()) !=
          1) {
    return fail(openssl_failure("ChaCha20-Poly1305"));
  }
  return {};
}

Result<bool, AgeError> ChaChaPoly::open(const AeadNonce& nonce, std::span<const unsigned char> sealed,
                                        std::span<unsigned char> out) {
  if (ctx_ == nullptr || sealed.size() < kTagSize || sealed.size() - kTagSize > INT_MAX ||
      out.size() != sealed.size() - kTagSize) {
    return fail(openssl_failure("ChaCha20-Poly1305"));
  }
  // The last kTagSize bytes are the tag. They are copied into a writable local because
  // EVP_CIPHER_CTX_ctrl takes a non-const pointer.
  const auto ciphertext = sealed.first(sealed.size() - kTagSize);
  std::array<unsigned char, kTagSize> tag{};
  for (std::size_t i = 0; i < kTagSize; ++i) tag[i] = sealed[ciphertext.size() + i];
  int len = 0;
  // The tag has to be set before EVP_DecryptFinal_ex, which is the step that checks it.
  if (EVP_DecryptInit_ex(ctx_, EVP_chacha20_poly1305(), nullptr, key_.data(), nonce.data()) != 1 ||
      (!ciphertext.empty() &&
       EVP_DecryptUpdate(ctx_, out.data(), &len, ciphertext.data(), static_cast<int>(ciphertext.size())) != 1) ||
      EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_AEAD_SET_TAG, static_cast<int>(kTagSize), tag.data()) != 1) {
    return fail(openssl_failure("ChaCha20-Poly1305"));
  }
  int final_len = 0;
  // A tag mismatch comes back as false rather than an error, so callers can tell damaged data from
  // a failing library.
  const bool authentic = EVP_DecryptFinal_ex(ctx_, out.data() + len, &final_len) == 1;
  ERR_clear_error();  // a tag mismatch is an answer, not an error to report later
  return authentic;
}

}  // namespace meterlo::age::detail
