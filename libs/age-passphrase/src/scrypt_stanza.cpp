/*
 * Wraps and unwraps the file key in an scrypt stanza. make_scrypt_stanza seals the key under
 * scrypt of the passphrase and labelled salt. unwrap_scrypt_stanza first runs scrypt_work_factor
 * to check the stanza's form, then derives the same key and opens the body.
 */
#include "scrypt_stanza.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base64.h"

namespace meterlo::age::detail {

namespace {

using Kind = AgeError::Kind;

constexpr std::string_view kSaltLabel = "age-encryption.org/v1/scrypt";
constexpr AeadNonce kZeroNonce{};

// The label comes first and the 16 salt bytes follow, so sealing and unwrapping derive from the
// same buffer.
std::vector<unsigned char> labelled_salt(std::span<const unsigned char> salt) {
  std::vector<unsigned char> out(kSaltLabel.size() + salt.size());
  std::memcpy(out.data(), kSaltLabel.data(), kSaltLabel.size());
  std::memcpy(out.data() + kSaltLabel.size(), salt.data(), salt.size());
  return out;
}

}  // namespace

Result<Stanza, AgeError> make_scrypt_stanza(const FileKey& file_key, std::string_view passphrase, int work_factor,
                                            const ScryptSalt& salt) {
  auto key = scrypt(passphrase, labelled_salt(salt), work_factor);
  if (!key) return fail(std::move(key).error());
  Stanza stanza;
  stanza.type = kScryptType;
  stanza.args = {base64_encode(salt), std::to_string(work_factor)};
  // Room for the sealed key plus its tag, so seal writes the whole body in place.
  stanza.body.resize(FileKey::size() + kTagSize);
  ChaChaPoly aead(key->span());
  if (auto sealed = aead.seal(kZeroNonce, file_key.span(), stanza.body); !sealed) return fail(sealed.error());
  return stanza;
}

Result<int, AgeError> scrypt_work_factor(const Stanza& stanza) {
  const auto malformed = [] { return fail(AgeError::of(Kind::MalformedScryptStanza)); };
  if (stanza.args.size() != 2 || stanza.body.size() != FileKey::size() + kTagSize) return malformed();
  const auto salt = base64_decode(stanza.args[0]);
  if (!salt || salt->size() != kScryptSaltSize) return malformed();
  const std::string& digits = stanza.args[1];
  // A leading zero is refused, which also refuses "0" itself, so the value is at least 1.
  if (digits.empty() || digits[0] == '0' ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return malformed();
  }
  // Two digits cannot overflow stoi: "18" gives 18, while "100" gives 99.
  if (digits.size() > 2) return 99;
  return std::stoi(digits);
}

Result<FileKey, AgeError> unwrap_scrypt_stanza(const Stanza& stanza, std::string_view passphrase, int limit) {
  auto work_factor = scrypt_work_factor(stanza);
  if (!work_factor) return fail(std::move(work_factor).error());
  // Checked before scrypt runs, so an oversized factor costs no derivation.
  if (*work_factor > limit) return fail(AgeError::work_factor_too_large(limit));
  // scrypt_work_factor has already decoded this salt.
  const auto salt = base64_decode(stanza.args[0]);
  auto key = scrypt(passphrase, labelled_salt(*salt), *work_factor);
  if (!key) return fail(std::move(key).error());
  FileKey file_key;
  ChaChaPoly aead(key->span());
  auto opened = aead.open(kZeroNonce, stanza.body, file_key.span());
  if (!opened) return fail(std::move(opened).error());
  // The AEAD call worked but the tag did not match, which is reported as the wrong passphrase.
  if (!*opened) return fail(AgeError::of(Kind::IncorrectPassphrase));
  return file_key;
}

}  // namespace meterlo::age::detail
