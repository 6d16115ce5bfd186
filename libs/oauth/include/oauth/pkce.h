// PKCE (RFC 7636, method S256) and the state of an authorization request,
// from the cryptographic random source.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace meterlo::oauth {

// `count` random bytes, Base64url without padding.
std::string random_base64url(std::size_t count);

struct PkceChallenge {
  std::string verifier;   // 43 characters from 32 random bytes
  std::string challenge;  // Base64url(SHA-256(verifier)), without padding
};
PkceChallenge new_pkce_challenge();
std::string pkce_s256(std::string_view verifier);

// 16 random bytes, 22 characters.
std::string new_csrf_state();

}  // namespace meterlo::oauth
