/*
 * Random values for sign-in. It draws bytes from OpenSSL's RAND_bytes and encodes them as unpadded
 * Base64url. The PKCE S256 challenge is the same encoding applied to the SHA-256 digest of the
 * verifier.
 */
#include "oauth/pkce.h"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cstdlib>

#include "meterlo/base64.h"

namespace meterlo::oauth {
namespace {

// The process aborts instead of returning fewer or predictable bytes.
std::string random_bytes(std::size_t count) {
  std::string bytes(count, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1) {
    // Without a working random source no sign-in can be safe.
    std::abort();
  }
  return bytes;
}

}  // namespace

std::string random_base64url(std::size_t count) {
  return meterlo::base64::encode(random_bytes(count), meterlo::base64::kUrlUnpadded);
}

// The 32-byte digest always encodes to 43 characters.
std::string pkce_s256(std::string_view verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return meterlo::base64::encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest),
                                 meterlo::base64::kUrlUnpadded);
}

PkceChallenge new_pkce_challenge() {
  PkceChallenge pkce;
  // 32 bytes encode to 43 unpadded characters, within PKCE's verifier length range of 43 to 128.
  pkce.verifier = random_base64url(32);
  pkce.challenge = pkce_s256(pkce.verifier);
  return pkce;
}

// 16 bytes encode to 22 unpadded characters.
std::string new_csrf_state() { return random_base64url(16); }

}  // namespace meterlo::oauth
