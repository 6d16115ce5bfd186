// Why an age file could not be written or read.
#pragma once

#include <string>

namespace meterlo::age {

// One failure of encryption or decryption. Each kind has a fixed text;
// only WorkFactorTooLarge adds the accepted limit and CryptoFailure the
// OpenSSL operation and reason. No text ever quotes the file, the passphrase
// or the plaintext.
class AgeError {
 public:
  enum class Kind {
    // Decryption, in the order the checks run.
    FileTooLarge,            // input above kMaxFileSize; nothing was parsed
    Armored,                 // ASCII-armored ("-----BEGIN AGE ENCRYPTED FILE-----")
    NotAgeFile,              // does not start with the age v1 version line
    HeaderTruncated,         // the input ends inside the header
    MalformedStanza,         // a recipient stanza breaks the header grammar
    UnexpectedHeaderLine,    // a line that is neither a stanza nor the MAC line
    MalformedMac,            // the MAC line is not "--- " and 32 bytes of Base64
    ScryptNotAlone,          // a scrypt stanza next to other stanzas
    NotPassphraseEncrypted,  // no scrypt stanza (X25519 recipients and the like)
    MalformedScryptStanza,   // bad salt, work factor or body in the scrypt stanza
    WorkFactorTooLarge,      // the file asks for more scrypt work than accepted
    IncorrectPassphrase,     // the file key does not unwrap with the passphrase
    HeaderMacMismatch,       // the header was changed after it was written
    PayloadTruncated,        // the payload stops before its last chunk
    PayloadDamaged,          // a chunk fails authentication
    TrailingData,            // bytes after the last chunk
    EmptyLastChunk,          // an empty last chunk after other chunks
    PlaintextTooLarge,       // decrypted payload above kMaxPlaintextSize
    // Both directions.
    EmptyPassphrase,    // the passphrase is empty
    InvalidWorkFactor,  // encryption asked for a work factor outside 1..kMaxWorkFactor
    CryptoFailure,      // OpenSSL failed (out of memory, no random bytes, ...)
  };

  static AgeError of(Kind kind) { return AgeError(kind); }
  static AgeError work_factor_too_large(int limit);
  static AgeError crypto_failure(std::string operation, std::string reason);

  Kind kind() const { return kind_; }

  // The text for logs and for error answers.
  std::string to_string() const;

  // The largest accepted work factor of WorkFactorTooLarge; 0 otherwise.
  int limit() const { return limit_; }

  friend bool operator==(const AgeError&, const AgeError&) = default;

 private:
  explicit AgeError(Kind kind) : kind_(kind) {}

  Kind kind_;
  int limit_ = 0;
  std::string operation_;  // CryptoFailure: which primitive failed
  std::string reason_;     // CryptoFailure: OpenSSL's reason text
};

}  // namespace meterlo::age
