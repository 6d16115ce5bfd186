// Decryption with size limits other than the public ones, so tests can reach
// the limits without 16 MiB inputs.
#pragma once

#include <cstddef>
#include <span>

#include "age_passphrase/age.h"

namespace meterlo::age::detail {

struct DecryptLimits {
  std::size_t max_file = kMaxFileSize;
  std::size_t max_plaintext = kMaxPlaintextSize;
};

Result<SecureBytes, AgeError> decrypt(std::span<const unsigned char> file, const SecretString& passphrase,
                                      int max_work_factor, const DecryptLimits& limits);

}  // namespace meterlo::age::detail
