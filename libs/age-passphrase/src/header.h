// The age v1 header: the version line, recipient stanzas, and the MAC line.
//
//   age-encryption.org/v1
//   -> scrypt <salt> <log2 N>
//   <body, Base64 in lines of 64 columns, last line shorter>
//   --- <header MAC>
//
// Parsing is strict: every header has one byte form, so the MAC can be
// checked over the bytes as they came.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "age_passphrase/age_error.h"
#include "crypto.h"
#include "meterlo/result.h"

namespace meterlo::age::detail {

inline constexpr std::string_view kVersionLine = "age-encryption.org/v1";

struct Stanza {
  std::string type;
  std::vector<std::string> args;
  std::vector<unsigned char> body;
};

struct Header {
  std::vector<Stanza> stanzas;
  std::array<unsigned char, 32> mac{};
  std::size_t mac_input_size = 0;  // the MAC covers the file up to and including "---"
  std::size_t size = 0;            // the header's bytes, MAC line included; the payload follows
};

// Reads the header at the start of `file`. Errors: Armored, NotAgeFile,
// HeaderTruncated, MalformedStanza, UnexpectedHeaderLine, MalformedMac.
Result<Header, AgeError> parse_header(std::span<const unsigned char> file);

// The header text that the MAC covers, ending in "---". Stanza types and
// arguments must be non-empty printable ASCII without spaces.
std::string header_without_mac(const std::vector<Stanza>& stanzas);

// The MAC line's value: HMAC-SHA-256 over `covered` under
// HKDF-SHA-256(file key, no salt, "header").
Result<std::array<unsigned char, 32>, AgeError> header_mac(const FileKey& file_key,
                                                           std::span<const unsigned char> covered);

// The whole header for `stanzas`, MAC line included.
Result<std::string, AgeError> write_header(const std::vector<Stanza>& stanzas, const FileKey& file_key);

}  // namespace meterlo::age::detail
