// Base64 (RFC 4648) in the forms our formats use: the standard or the
// URL-safe alphabet, with or without "=" padding. Decoding is strict: the
// text must be exactly what encode() writes in the same form (no white
// space, padding only as the form says, unused bits of the last symbol
// zero), so every byte string has one encoding. OpenSSL's EVP_EncodeBlock
// always pads and its EVP_DecodeBlock is lax, hence this codec.
#pragma once

#include <string>
#include <string_view>

#include "meterlo/result.h"

namespace meterlo::base64 {

enum class Alphabet {
  Standard,  // A-Z a-z 0-9 + /
  UrlSafe,   // A-Z a-z 0-9 - _
};

enum class Padding {
  Padded,    // the text is a multiple of four characters, "=" fills the last group
  Unpadded,  // the last group has two, three or four characters
};

struct Form {
  Alphabet alphabet;
  Padding padding;
};

// Credentials in the keyring.
inline constexpr Form kStandard{Alphabet::Standard, Padding::Padded};
// The age file header.
inline constexpr Form kStandardUnpadded{Alphabet::Standard, Padding::Unpadded};
// PKCE, OAuth state and the payload of a JSON Web Token.
inline constexpr Form kUrlUnpadded{Alphabet::UrlSafe, Padding::Unpadded};

std::string encode(std::string_view bytes, Form form);

// The bytes of `text`, or why it is not in `form`: "invalid input length",
// "invalid symbol at offset N", "invalid padding at offset N" or "invalid
// last symbol at offset N". The message never quotes the text.
meterlo::Result<std::string, std::string> decode(std::string_view text, Form form);

}  // namespace meterlo::base64
