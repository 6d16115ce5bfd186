/*
 * Parses minisign public keys and signatures from their Base64-wrapped text and checks a file
 * against them through OpenSSL. Parsing splits the text into lines, checks the comment prefixes,
 * decodes each payload line to an exact length and copies fields from fixed offsets into fixed
 * arrays. Verification compares key ids first, then the file signature (over a BLAKE2b-512 digest
 * read in 1 MiB pieces for prehashed, or over a read-only mapping of the whole file for legacy),
 * and last the global signature over signature bytes plus trusted comment. Each failure becomes an
 * Error whose kind picks a fixed message.
 */
#include "update/minisign.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "meterlo/base64.h"

namespace meterlo::update::minisign {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

meterlo::Failure<Error> error(Error::Kind kind, std::string detail = {}) {
  return meterlo::fail(Error{kind, std::move(detail)});
}

// The file's lines without their line ends; one final line end is allowed.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  // Example: "a\r\nb\n" gives "a" and "b", because the loop ends once the text after the last
  // newline is empty; "a\n\n" gives "a" and "", so a blank line counts toward the exact line
  // counts the parsers demand.
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// The exact byte count checked here is what keeps the later substr and memcpy calls inside the
// decoded string.
meterlo::Result<std::string, Error> decode_line(std::string_view line, std::size_t size, const char* what) {
  auto bytes = base64::decode(line, base64::kStandard);
  if (!bytes) return error(Error::Kind::Malformed, std::string(what) + " is not Base64");
  if (bytes->size() != size) return error(Error::Kind::Malformed, std::string(what) + " has the wrong length");
  return std::move(bytes).value();
}

template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& out, std::string_view bytes) {
  // Copies exactly N bytes; callers pass views whose length is N, which the fixed lengths checked
  // in decode_line guarantee.
  std::memcpy(out.data(), bytes.data(), N);
}

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

bool ed25519_verify(const PublicKey& key, const std::uint8_t* signature, const std::uint8_t* message,
                    std::size_t size) {
  // A failure to build the key or allocate the context counts as a failed verification, not as a
  // separate error kind.
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
  MdCtx ctx(EVP_MD_CTX_new());
  if (!pkey || !ctx) return false;
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // Ed25519 is one-shot: the whole message at once.
  static const std::uint8_t kEmpty = 0;
  // An empty message gets a valid one-byte address with length 0, so no null pointer reaches
  // OpenSSL; the signature length is fixed at 64 bytes.
  return EVP_DigestVerify(ctx.get(), signature, 64, size == 0 ? &kEmpty : message, size) == 1;
}

// Unmaps on scope exit only when mmap succeeded, so every return in verify leaves nothing mapped.
struct Mapping {
  void* data = MAP_FAILED;
  std::size_t size = 0;
  ~Mapping() {
    if (data != MAP_FAILED) ::munmap(data, size);
  }
};

// Reads errno at the call, so it must run before anything else that may change errno.
std::string errno_text() {
  return std::strerror(errno);
}

// BLAKE2b-512 of the file behind `fd`, read from its start.
meterlo::Result<std::array<std::uint8_t, 64>, Error> blake2b_of(int fd) {
  MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_blake2b512(), nullptr) != 1) {
    return error(Error::Kind::Unreadable, "BLAKE2b-512 is not available");
  }
  // Reads 1 MiB pieces (1 << 20 = 1048576 bytes) at explicit offsets, retrying on EINTR, until
  // pread returns 0 at end of file.
  std::vector<char> buffer(1 << 20);
  off_t offset = 0;
  while (true) {
    const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return error(Error::Kind::Unreadable, errno_text());
    }
    if (n == 0) break;
    if (EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(n)) != 1) {
      return error(Error::Kind::Unreadable, "hashing failed");
    }
    offset += n;
  }
  std::array<std::uint8_t, 64> digest{};
  unsigned int length = 0;
  // The length check confirms the digest filled all 64 bytes before it is returned.
  if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &length) != 1 || length != digest.size()) {
    return error(Error::Kind::Unreadable, "hashing failed");
  }
  return digest;
}

}  // namespace

std::string Error::message() const {
  std::string text;
  switch (kind) {
    case Kind::NotBase64:
      text = "the signature text is not Base64";
      break;
    case Kind::Malformed:
      text = "malformed minisign data";
      break;
    case Kind::UnsupportedAlgorithm:
      text = "unsupported signature algorithm";
      break;
    case Kind::KeyIdMismatch:
      text = "signed with another key";
      break;
    case Kind::SignatureMismatch:
      text = "the signature does not match the file";
      break;
    case Kind::CommentMismatch:
      text = "the trusted comment does not match its signature";
      break;
    case Kind::Unreadable:
      text = "the signed file cannot be read";
      break;
  }
  // Example: Malformed with detail "the public key has the wrong length" gives "malformed minisign
  // data: the public key has the wrong length".
  if (!detail.empty()) text += ": " + detail;
  return text;
}

meterlo::Result<PublicKey, Error> parse_public_key_file(std::string_view text) {
  const auto lines = lines_of(text);
  // A trailing blank line makes a third line and is rejected.
  if (lines.size() != 2) return error(Error::Kind::Malformed, "a public key has two lines");
  if (lines[0].substr(0, kUntrustedPrefix.size()) != kUntrustedPrefix) {
    return error(Error::Kind::Malformed, "the public key's first line is not an untrusted comment");
  }
  // The payload is 2 + 8 + 32 = 42 bytes: algorithm tag, key id at offset 2, key at offset 10.
  auto bytes = decode_line(lines[1], 2 + 8 + 32, "the public key");
  if (!bytes) return meterlo::fail(std::move(bytes).error());
  if (bytes->substr(0, 2) != "Ed") return error(Error::Kind::UnsupportedAlgorithm, "the key is not an Ed25519 key");
  PublicKey key;
  copy_into(key.key_id, std::string_view(*bytes).substr(2, 8));
  copy_into(key.key, std::string_view(*bytes).substr(10, 32));
  return key;
}

meterlo::Result<Signature, Error> parse_signature_file(std::string_view text) {
  const auto lines = lines_of(text);
  // Lines in order: untrusted comment, signature payload, trusted comment, global signature.
  if (lines.size() != 4) return error(Error::Kind::Malformed, "a signature has four lines");
  if (lines[0].substr(0, kUntrustedPrefix.size()) != kUntrustedPrefix) {
    return error(Error::Kind::Malformed, "the signature's first line is not an untrusted comment");
  }
  if (lines[2].substr(0, kTrustedPrefix.size()) != kTrustedPrefix) {
    return error(Error::Kind::Malformed, "the signature's third line is not a trusted comment");
  }
  // The payload is 2 + 8 + 64 = 74 bytes: algorithm tag, key id at offset 2, signature at offset
  // 10.
  auto bytes = decode_line(lines[1], 2 + 8 + 64, "the signature");
  if (!bytes) return meterlo::fail(std::move(bytes).error());
  auto global = decode_line(lines[3], 64, "the global signature");
  if (!global) return meterlo::fail(std::move(global).error());
  Signature signature;
  // Both lines are decoded before the tag is checked, so a bad Base64 line is reported as
  // Malformed even when the tag is also unknown.
  const std::string_view algorithm = std::string_view(*bytes).substr(0, 2);
  if (algorithm == "ED") {
    signature.algorithm = Algorithm::prehashed;
  } else if (algorithm == "Ed") {
    signature.algorithm = Algorithm::legacy;
  } else {
    return error(Error::Kind::UnsupportedAlgorithm);
  }
  copy_into(signature.key_id, std::string_view(*bytes).substr(2, 8));
  copy_into(signature.signature, std::string_view(*bytes).substr(10, 64));
  // Keeps every byte after the prefix, spaces included, because verify signs exactly these bytes
  // after the signature.
  signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  copy_into(signature.global_signature, *global);
  return signature;
}

meterlo::Result<PublicKey, Error> parse_public_key(std::string_view base64_text) {
  auto text = base64::decode(base64_text, base64::kStandard);
  // The outer decoder's error text becomes the detail; the inner lines are decoded separately by
  // decode_line.
  if (!text) return error(Error::Kind::NotBase64, text.error());
  return parse_public_key_file(*text);
}

meterlo::Result<Signature, Error> parse_signature(std::string_view base64_text) {
  auto text = base64::decode(base64_text, base64::kStandard);
  if (!text) return error(Error::Kind::NotBase64, text.error());
  return parse_signature_file(*text);
}

meterlo::Result<void, Error> verify(const PublicKey& key, const Signature& signature, int fd) {
  // A key id mismatch is reported before any file bytes are read.
  if (key.key_id != signature.key_id) return error(Error::Kind::KeyIdMismatch);

  bool file_ok = false;
  if (signature.algorithm == Algorithm::prehashed) {
    // Prehashed: the signed message is the 64-byte digest of the file, not the file itself.
    auto digest = blake2b_of(fd);
    if (!digest) return meterlo::fail(std::move(digest).error());
    file_ok = ed25519_verify(key, signature.signature.data(), digest->data(), digest->size());
  } else {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return error(Error::Kind::Unreadable, errno_text());
    Mapping mapping;
    // A zero-length file is not mapped, since mmap rejects length 0; it verifies as an empty
    // message.
    mapping.size = static_cast<std::size_t>(info.st_size);
    if (mapping.size > 0) {
      mapping.data = ::mmap(nullptr, mapping.size, PROT_READ, MAP_PRIVATE, fd, 0);
      if (mapping.data == MAP_FAILED) return error(Error::Kind::Unreadable, errno_text());
    }
    file_ok = ed25519_verify(key, signature.signature.data(),
                             mapping.size > 0 ? static_cast<const std::uint8_t*>(mapping.data) : nullptr, mapping.size);
  }
  // The file is checked before the comment, so a changed file reports SignatureMismatch even if
  // the comment was also changed.
  if (!file_ok) return error(Error::Kind::SignatureMismatch);

  // Example: a 10-character trusted comment gives a 64 + 10 = 74-byte message.
  std::vector<std::uint8_t> signed_comment(signature.signature.begin(), signature.signature.end());
  signed_comment.insert(signed_comment.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (!ed25519_verify(key, signature.global_signature.data(), signed_comment.data(), signed_comment.size())) {
    return error(Error::Kind::CommentMismatch);
  }
  return {};
}

meterlo::Result<void, Error> verify(const PublicKey& key, const Signature& signature,
                                    const std::filesystem::path& file) {
  // Once open succeeds, the descriptor is closed on every path; the result is kept and returned
  // after close.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return error(Error::Kind::Unreadable, errno_text());
  auto result = verify(key, signature, fd);
  ::close(fd);
  return result;
}

}  // namespace meterlo::update::minisign
