// minisign signatures (Ed25519), checked with OpenSSL: the update feed
// carries the Base64 text of a signature file, the build carries the Base64
// text of a public-key file.
//
//   key file:        "untrusted comment: …" / Base64("Ed" ‖ key id[8] ‖ key[32])
//   signature file:  "untrusted comment: …" / Base64(alg[2] ‖ key id[8] ‖ sig[64])
//                    "trusted comment: …"   / Base64(global sig[64])
//
// alg "ED" signs the BLAKE2b-512 hash of the file, "Ed" (legacy) the file
// itself. The global signature covers sig ‖ trusted comment, so the
// trusted comment cannot be edited either.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "meterlo/result.h"

namespace meterlo::update::minisign {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

enum class Algorithm {
  prehashed,  // "ED"
  legacy,     // "Ed"
};

struct Signature {
  Algorithm algorithm = Algorithm::prehashed;
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

struct Error {
  enum class Kind {
    NotBase64,  // the outer Base64 text is not Base64
    Malformed,  // the file's lines are not as above
    UnsupportedAlgorithm,
    KeyIdMismatch,      // signed with another key
    SignatureMismatch,  // the file is not what was signed
    CommentMismatch,    // the trusted comment is not what was signed
    Unreadable,         // the signed file cannot be read
  };
  Kind kind = Kind::Malformed;
  std::string detail;  // what exactly, never quoting the input; may be empty

  std::string message() const;
};

// From the Base64 text of a key or signature file (the build setting, the
// feed's `signature`).
meterlo::Result<PublicKey, Error> parse_public_key(std::string_view base64_text);
meterlo::Result<Signature, Error> parse_signature(std::string_view base64_text);
// From the files' own text.
meterlo::Result<PublicKey, Error> parse_public_key_file(std::string_view text);
meterlo::Result<Signature, Error> parse_signature_file(std::string_view text);

// Checks key id, the global signature over signature ‖ trusted comment, and
// the signature over the contents of the open file `fd` (read from offset
// 0; a legacy signature maps the whole file). Any thread.
meterlo::Result<void, Error> verify(const PublicKey& key, const Signature& signature, int fd);
meterlo::Result<void, Error> verify(const PublicKey& key, const Signature& signature,
                                    const std::filesystem::path& file);

}  // namespace meterlo::update::minisign
