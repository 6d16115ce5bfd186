// Passphrase encryption in the age v1 file format (age-encryption.org/v1):
// one scrypt recipient stanza, binary form only (no ASCII armour). Files we
// write decrypt with the `age` command-line tool and files it writes with
// `age -p` decrypt here.
//
// Every function is synchronous, keeps no state and may run on any thread;
// each call does one scrypt derivation (about a second at the calibrated work
// factor), so keep them off the GTK thread.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "age_passphrase/age_error.h"
#include "age_passphrase/secret.h"
#include "meterlo/result.h"

namespace meterlo::age {

// The largest scrypt work factor (log2 N) we ever use or accept, whatever the
// caller allows: 2^22 with r = 8 already needs 4 GiB, and a file from
// elsewhere must not make us allocate more. It is also the `age` tool's own
// ceiling.
inline constexpr int kMaxWorkFactor = 22;

// Decryption refuses inputs above this size before parsing anything.
inline constexpr std::size_t kMaxFileSize = 16 * 1024 * 1024;
// Decryption refuses payloads that decrypt to more than this.
inline constexpr std::size_t kMaxPlaintextSize = 16 * 1024 * 1024;

// Encrypts `plaintext` to an age v1 file with one scrypt stanza of work
// factor `work_factor` (2^work_factor iterations, r = 8, p = 1). Refuses an
// empty passphrase and a work factor outside 1..kMaxWorkFactor. The result
// holds no secret.
Result<std::vector<unsigned char>, AgeError> encrypt(std::span<const unsigned char> plaintext,
                                                     const SecretString& passphrase, int work_factor);

// Decrypts the age v1 file `file`. The header must hold exactly one scrypt
// stanza whose work factor is at most `max_work_factor` and at most
// kMaxWorkFactor; the whole payload must authenticate and end exactly at the
// end of `file`. The plaintext comes back in wiped storage.
Result<SecureBytes, AgeError> decrypt(std::span<const unsigned char> file, const SecretString& passphrase,
                                      int max_work_factor);

// The work factor whose scrypt derivation takes about one second on this
// machine, measured now (a few short derivations, well under a second in
// all), within 10..kMaxWorkFactor. The work factor for new files.
Result<int, AgeError> calibrated_work_factor();

// The largest work factor to accept when decrypting on this machine:
// calibrated_work_factor() + 4, at most kMaxWorkFactor. Measures anew.
Result<int, AgeError> accepted_work_factor_limit();

}  // namespace meterlo::age
