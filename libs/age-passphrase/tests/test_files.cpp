/*
 * Builds age test inputs from their parts: byte and text conversion, reproducible pseudo-random
 * bytes, file keys filled with one byte value, scrypt stanzas with a fixed salt, payloads sealed
 * chunk by chunk with whatever index flags a test gives, and whole files with a header. Any
 * failure in the library calls is thrown as std::runtime_error, so a broken fixture stops the test
 * instead of yielding a half-built file.
 */
#include "test_files.h"

#include <stdexcept>

#include "scrypt_stanza.h"

namespace meterlo::age::testing {

Bytes bytes_of(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

std::string text_of(std::span<const unsigned char> bytes) {
  return std::string(bytes.begin(), bytes.end());
}

Bytes pseudo_random(std::size_t size, unsigned salt) {
  // xorshift32: enough to make every chunk different.
  std::uint32_t state = 0x9E3779B9u ^ salt;
  Bytes out(size);
  for (auto& byte : out) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    // Each byte is the top byte of the state after one xorshift step.
    byte = static_cast<unsigned char>(state >> 24);
  }
  return out;
}

detail::FileKey file_key(unsigned char fill) {
  std::array<unsigned char, 16> raw{};
  raw.fill(fill);
  return detail::FileKey(std::span<const unsigned char, 16>(raw));
}

detail::Stanza scrypt_stanza(const detail::FileKey& key, std::string_view passphrase, int work_factor) {
  detail::ScryptSalt salt{};
  // A fixed salt of 0xA0, 0xA1, and so on makes the stanza reproducible for a given key,
  // passphrase and work factor.
  for (std::size_t i = 0; i < salt.size(); ++i) salt[i] = static_cast<unsigned char>(0xA0 + i);
  auto stanza = detail::make_scrypt_stanza(key, passphrase, work_factor, salt);
  if (!stanza) throw std::runtime_error(stanza.error().to_string());
  return std::move(*stanza);
}

detail::Stanza other_stanza(std::string type, std::vector<std::string> args, std::size_t body_size) {
  return detail::Stanza{std::move(type), std::move(args), pseudo_random(body_size, 7)};
}

Bytes payload(const detail::FileKey& key, const std::vector<Chunk>& chunks) {
  detail::PayloadNonce nonce{};
  // This is the same nonce PayloadRoundTrip gives seal_payload, so the two payloads can be
  // compared byte for byte.
  nonce.fill(0x5C);
  auto payload_key = detail::payload_key(key, nonce);
  if (!payload_key) throw std::runtime_error(payload_key.error().to_string());
  detail::ChaChaPoly aead(payload_key->span());
  Bytes out(nonce.begin(), nonce.end());
  for (std::size_t index = 0; index < chunks.size(); ++index) {
    const Chunk& chunk = chunks[index];
    const std::size_t at = out.size();
    // Grows the output by the plaintext plus one tag, then seals into that tail.
    out.resize(at + chunk.plaintext.size() + detail::kTagSize);
    // The last flag comes from the Chunk rather than the position, so tests can build payloads
    // with wrong or missing flags.
    auto sealed = aead.seal(detail::chunk_nonce(index, chunk.last), chunk.plaintext, std::span(out).subspan(at));
    if (!sealed) throw std::runtime_error(sealed.error().to_string());
  }
  return out;
}

std::vector<Chunk> chunks_of(std::span<const unsigned char> plaintext) {
  std::vector<Chunk> chunks;
  std::size_t pos = 0;
  // The do-while makes an empty plaintext produce one empty chunk marked last. Exactly kChunkSize
  // bytes give one full chunk marked last, since pos then equals the size.
  do {
    const std::size_t size = std::min(detail::kChunkSize, plaintext.size() - pos);
    const auto part = plaintext.subspan(pos, size);
    pos += size;
    chunks.push_back(Chunk{Bytes(part.begin(), part.end()), pos == plaintext.size()});
  } while (pos < plaintext.size());
  return chunks;
}

Bytes file(const std::vector<detail::Stanza>& stanzas, const detail::FileKey& key, const Bytes& payload) {
  auto header = detail::write_header(stanzas, key);
  if (!header) throw std::runtime_error(header.error().to_string());
  Bytes out = bytes_of(*header);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

std::size_t header_size(const Bytes& file) {
  auto header = detail::parse_header(file);
  if (!header) throw std::runtime_error(header.error().to_string());
  // Parses the whole file, so this throws when the header is malformed.
  return header->size;
}

}  // namespace meterlo::age::testing
