// Minisign key pairs and signatures made in the test with OpenSSL, so the
// updater's tests never need a real key: a fresh Ed25519 pair, its public
// key file, and signature files of either algorithm.
#pragma once

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "meterlo/base64.h"

namespace meterlo::update::testing {

class TestSigner {
 public:
  TestSigner() {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY* key = nullptr;
    if (ctx == nullptr || EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_keygen(ctx, &key) != 1) std::abort();
    EVP_PKEY_CTX_free(ctx);
    key_.reset(key);
    if (RAND_bytes(key_id_.data(), static_cast<int>(key_id_.size())) != 1) std::abort();
  }

  // The text of minisign's public-key file, and its Base64 (the build setting's form).
  std::string public_key_file() const {
    std::array<std::uint8_t, 32> raw{};
    std::size_t size = raw.size();
    if (EVP_PKEY_get_raw_public_key(key_.get(), raw.data(), &size) != 1) std::abort();
    std::string bytes = "Ed" + bytes_of(key_id_) + bytes_of(raw);
    return "untrusted comment: minisign public key\n" + base64::encode(bytes, base64::kStandard) + "\n";
  }
  std::string public_key_base64() const { return base64::encode(public_key_file(), base64::kStandard); }

  // The text of a signature file over `data`: "ED" signs its BLAKE2b-512
  // hash, `legacy` ("Ed") the data itself.
  std::string signature_file(std::string_view data, std::string_view trusted_comment = "timestamp:1 file:meterlo",
                             bool legacy = false) const {
    const std::string message = legacy ? std::string(data) : blake2b(data);
    const std::string signature = sign(message);
    const std::string line = std::string(legacy ? "Ed" : "ED") + bytes_of(key_id_) + signature;
    const std::string global = sign(signature + std::string(trusted_comment));
    return "untrusted comment: signature from a test key\n" + base64::encode(line, base64::kStandard) +
           "\ntrusted comment: " + std::string(trusted_comment) + "\n" + base64::encode(global, base64::kStandard) +
           "\n";
  }
  // The feed's form: Base64 of the signature file.
  std::string signature_base64(std::string_view data) const {
    return base64::encode(signature_file(data), base64::kStandard);
  }

 private:
  struct Free {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  };

  template <std::size_t N>
  static std::string bytes_of(const std::array<std::uint8_t, N>& a) {
    return std::string(reinterpret_cast<const char*>(a.data()), N);
  }

  static std::string blake2b(std::string_view data) {
    std::array<unsigned char, 64> digest{};
    unsigned int size = 0;
    if (EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_blake2b512(), nullptr) != 1) std::abort();
    return std::string(reinterpret_cast<const char*>(digest.data()), size);
  }

  std::string sign(std::string_view message) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    std::array<unsigned char, 64> signature{};
    std::size_t size = signature.size();
    if (ctx == nullptr || EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_.get()) != 1 ||
        EVP_DigestSign(ctx, signature.data(), &size, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) != 1) {
      std::abort();
    }
    EVP_MD_CTX_free(ctx);
    return std::string(reinterpret_cast<const char*>(signature.data()), size);
  }

  std::unique_ptr<EVP_PKEY, Free> key_;
  std::array<std::uint8_t, 8> key_id_{};
};

}  // namespace meterlo::update::testing
