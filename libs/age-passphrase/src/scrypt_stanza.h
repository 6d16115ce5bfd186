// The scrypt recipient stanza: "-> scrypt <salt> <log2 N>" over the file key
// sealed with ChaCha20-Poly1305 (all-zero nonce) under
// scrypt(passphrase, "age-encryption.org/v1/scrypt" || salt, N, r = 8, p = 1).
#pragma once

#include <array>
#include <span>
#include <string_view>

#include "age_passphrase/age_error.h"
#include "crypto.h"
#include "header.h"
#include "meterlo/result.h"

namespace meterlo::age::detail {

inline constexpr std::string_view kScryptType = "scrypt";
inline constexpr std::size_t kScryptSaltSize = 16;

using ScryptSalt = std::array<unsigned char, kScryptSaltSize>;

// The stanza that wraps `file_key` for `passphrase`.
Result<Stanza, AgeError> make_scrypt_stanza(const FileKey& file_key, std::string_view passphrase, int work_factor,
                                            const ScryptSalt& salt);

// The work factor a scrypt stanza asks for, once its form has been checked:
// two arguments (a 16-byte salt; a decimal work factor without leading zeros,
// at least 1) and a 32-byte body. MalformedScryptStanza otherwise. Values
// past two digits come back as 99, which is above every limit.
Result<int, AgeError> scrypt_work_factor(const Stanza& stanza);

// The file key from a stanza that scrypt_work_factor accepted. Refuses a work
// factor above `limit` (WorkFactorTooLarge) before any derivation; a key that
// does not unwrap is IncorrectPassphrase.
Result<FileKey, AgeError> unwrap_scrypt_stanza(const Stanza& stanza, std::string_view passphrase, int limit);

}  // namespace meterlo::age::detail
