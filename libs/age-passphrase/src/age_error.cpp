/*
 * Builds AgeError values that carry extra data and maps each Kind to its fixed message. The two
 * factories here are the only code shown that fills limit_ or the CryptoFailure texts, and
 * to_string interpolates exactly those fields. All other kinds render a constant sentence and
 * never include caller data.
 */
#include "age_passphrase/age_error.h"

#include <utility>

namespace meterlo::age {

// limit_ is what limit() returns and what the message shows, so a limit of 18 reads "... accepted
// maximum of 2^18."
AgeError AgeError::work_factor_too_large(int limit) {
  AgeError e(Kind::WorkFactorTooLarge);
  e.limit_ = limit;
  return e;
}

// Both texts are moved in; to_string renders them as "Cryptographic operation failed (operation):
// reason".
AgeError AgeError::crypto_failure(std::string operation, std::string reason) {
  AgeError e(Kind::CryptoFailure);
  e.operation_ = std::move(operation);
  e.reason_ = std::move(reason);
  return e;
}

// The switch has no default label, so a compiler's switch warning can flag a Kind added later and
// left unhandled.
std::string AgeError::to_string() const {
  switch (kind_) {
    case Kind::FileTooLarge:
      return "Backup file is too large.";
    case Kind::Armored:
      return "The file is ASCII-armored; only binary age files are accepted.";
    case Kind::NotAgeFile:
      return "Not an age v1 file.";
    case Kind::HeaderTruncated:
      return "Invalid age header: the file ends inside the header.";
    case Kind::MalformedStanza:
      return "Invalid age header: malformed recipient stanza.";
    case Kind::UnexpectedHeaderLine:
      return "Invalid age header: unexpected line.";
    case Kind::MalformedMac:
      return "Invalid age header: malformed MAC line.";
    case Kind::ScryptNotAlone:
      return "Invalid age header: a scrypt recipient must be the only recipient.";
    case Kind::NotPassphraseEncrypted:
      return "Backup file does not use passphrase encryption.";
    case Kind::MalformedScryptStanza:
      return "Invalid age header: malformed scrypt recipient stanza.";
    case Kind::WorkFactorTooLarge:
      // Only WorkFactorTooLarge and CryptoFailure build their text at run time; every other case
      // returns a literal.
      return "The file's scrypt work factor is above the accepted maximum of 2^" + std::to_string(limit_) + ".";
    case Kind::IncorrectPassphrase:
      return "Incorrect passphrase.";
    case Kind::HeaderMacMismatch:
      return "The age header MAC does not match; the header is damaged.";
    case Kind::PayloadTruncated:
      return "The encrypted payload is truncated.";
    case Kind::PayloadDamaged:
      return "The encrypted payload is damaged or truncated.";
    case Kind::TrailingData:
      return "The file has data after the end of the encrypted payload.";
    case Kind::EmptyLastChunk:
      return "The encrypted payload ends with an empty chunk.";
    case Kind::PlaintextTooLarge:
      return "Decrypted backup is too large.";
    case Kind::EmptyPassphrase:
      return "The passphrase is empty.";
    case Kind::InvalidWorkFactor:
      return "The scrypt work factor is out of range.";
    case Kind::CryptoFailure:
      // reason_ is whatever openssl_failure stored, "unknown error" when OpenSSL queued nothing.
      return "Cryptographic operation failed (" + operation_ + "): " + reason_;
  }
  // Reached only for a value outside the enumerators, such as a cast integer, and then gives an
  // empty string.
  return {};  // not reached: every kind is handled above
}

}  // namespace meterlo::age
