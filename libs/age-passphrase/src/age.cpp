/*
 * Implements the public encrypt and decrypt calls by chaining the detail helpers. Encryption draws
 * a random file key, salt and payload nonce, wraps the file key in one scrypt stanza, writes the
 * MAC'd header and hands the header bytes to seal_payload. Decryption parses the header, checks
 * the set of stanzas, unwraps the file key with the passphrase, and verifies the header MAC before
 * it opens any payload. The public decrypt forwards to the detail overload with default
 * DecryptLimits, so both run the same steps.
 */
#include "age_passphrase/age.h"

#include <openssl/crypto.h>

#include <algorithm>

#include "crypto.h"
#include "decrypt_limits.h"
#include "header.h"
#include "scrypt_stanza.h"
#include "stream.h"

namespace meterlo::age {

namespace {
using Kind = AgeError::Kind;
}

Result<std::vector<unsigned char>, AgeError> encrypt(std::span<const unsigned char> plaintext,
                                                     const SecretString& passphrase, int work_factor) {
  // Both checks run before any random bytes are drawn or scrypt work is done.
  if (passphrase.empty()) return fail(AgeError::of(Kind::EmptyPassphrase));
  if (work_factor < 1 || work_factor > kMaxWorkFactor) return fail(AgeError::of(Kind::InvalidWorkFactor));

  detail::FileKey file_key;
  detail::ScryptSalt salt{};
  detail::PayloadNonce nonce{};
  // Fills the file key, salt and nonce in turn; the first failing draw returns its error and the
  // remaining buffers stay unfilled.
  for (const std::span<unsigned char> out :
       {std::span<unsigned char>(file_key.span()), std::span<unsigned char>(salt), std::span<unsigned char>(nonce)}) {
    if (auto filled = detail::random_bytes(out); !filled) return fail(std::move(filled).error());
  }

  auto stanza = detail::make_scrypt_stanza(file_key, passphrase.view(), work_factor, salt);
  if (!stanza) return fail(std::move(stanza).error());
  // The header MAC covers the stanza text, so the stanza must exist before the header can be
  // written.
  auto header = detail::write_header({std::move(*stanza)}, file_key);
  if (!header) return fail(std::move(header).error());

  // The output starts as a copy of the header text; seal_payload receives that vector to add the
  // payload.
  std::vector<unsigned char> file(header->begin(), header->end());
  if (auto sealed = detail::seal_payload(file_key, nonce, plaintext, file); !sealed) {
    return fail(std::move(sealed).error());
  }
  return file;
}

Result<SecureBytes, AgeError> decrypt(std::span<const unsigned char> file, const SecretString& passphrase,
                                      int max_work_factor) {
  return detail::decrypt(file, passphrase, max_work_factor, detail::DecryptLimits{});
}

}  // namespace meterlo::age

namespace meterlo::age::detail {

Result<SecureBytes, AgeError> decrypt(std::span<const unsigned char> file, const SecretString& passphrase,
                                      int max_work_factor, const DecryptLimits& limits) {
  // The size check comes before parse_header, so an oversized input is refused without being
  // parsed.
  if (file.size() > limits.max_file) return fail(AgeError::of(Kind::FileTooLarge));

  auto header = parse_header(file);
  if (!header) return fail(std::move(header).error());

  // age forbids a scrypt stanza next to any other, which makes that a header
  // error; without one the file was made for other kinds of recipients.
  const auto& stanzas = header->stanzas;
  const auto scrypt_stanzas =
      std::count_if(stanzas.begin(), stanzas.end(), [](const Stanza& s) { return s.type == kScryptType; });
  // Example: stanzas scrypt and X25519 give a count of 1 and a size of 2, so ScryptNotAlone;
  // X25519 alone gives a count of 0, so NotPassphraseEncrypted.
  if (scrypt_stanzas > 0 && stanzas.size() != 1) return fail(AgeError::of(Kind::ScryptNotAlone));
  if (scrypt_stanzas == 0) return fail(AgeError::of(Kind::NotPassphraseEncrypted));
  // Here the only stanza is the scrypt one. Its form is checked before the passphrase, so a
  // malformed stanza is reported even with an empty passphrase.
  if (auto form = scrypt_work_factor(stanzas.front()); !form) return fail(std::move(form).error());

  if (passphrase.empty()) return fail(AgeError::of(Kind::EmptyPassphrase));
  // Example: a caller limit of 30 becomes 22 and one of -5 becomes 0.
  const int limit = std::clamp(max_work_factor, 0, kMaxWorkFactor);
  auto file_key = unwrap_scrypt_stanza(stanzas.front(), passphrase.view(), limit);
  if (!file_key) return fail(std::move(file_key).error());

  // The MAC key comes from the file key, so this check can only follow the unwrap. The covered
  // bytes run up to and including "---".
  const auto mac = header_mac(*file_key, file.first(header->mac_input_size));
  if (!mac) return fail(mac.error());
  // CRYPTO_memcmp takes the same time wherever the bytes differ. Both buffers hold 32 bytes.
  if (CRYPTO_memcmp(mac->data(), header->mac.data(), mac->size()) != 0) {
    return fail(AgeError::of(Kind::HeaderMacMismatch));
  }

  // The payload starts right after the newline that ends the MAC line.
  return open_payload(*file_key, file.subspan(header->size), limits.max_plaintext);
}

}  // namespace meterlo::age::detail
