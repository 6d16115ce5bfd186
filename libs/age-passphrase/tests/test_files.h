// Helpers that assemble age files from their parts, so tests can make files that
// are valid except for the one thing under test.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crypto.h"
#include "header.h"
#include "stream.h"

namespace meterlo::age::testing {

using Bytes = std::vector<unsigned char>;

Bytes bytes_of(std::string_view text);
std::string text_of(std::span<const unsigned char> bytes);

// Reproducible bytes that do not compress or repeat within a chunk.
Bytes pseudo_random(std::size_t size, unsigned salt = 1);

detail::FileKey file_key(unsigned char fill);

detail::Stanza scrypt_stanza(const detail::FileKey& key, std::string_view passphrase, int work_factor);

// A stanza of another recipient type, e.g. "X25519" with one argument.
detail::Stanza other_stanza(std::string type, std::vector<std::string> args, std::size_t body_size);

// One chunk as a test wants it sealed.
struct Chunk {
  Bytes plaintext;
  bool last = false;
};

// Nonce plus `chunks`, sealed in order with their index and flag.
Bytes payload(const detail::FileKey& key, const std::vector<Chunk>& chunks);

// `plaintext` cut into 64 KiB chunks the way age does it.
std::vector<Chunk> chunks_of(std::span<const unsigned char> plaintext);

// Header (with a correct MAC for `key`) followed by `payload`.
Bytes file(const std::vector<detail::Stanza>& stanzas, const detail::FileKey& key, const Bytes& payload);

// Position just after the header's MAC line.
std::size_t header_size(const Bytes& file);

}  // namespace meterlo::age::testing
