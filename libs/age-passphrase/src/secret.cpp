/*
 * Wipes memory through OPENSSL_cleanse, and moves a passphrase from a std::string into a
 * SecretString, then wipes and clears the source.
 */
#include "age_passphrase/secret.h"

#include <openssl/crypto.h>

namespace meterlo::age {

void secure_wipe(void* data, std::size_t size) noexcept {
  if (data != nullptr && size != 0) OPENSSL_cleanse(data, size);
}

SecretString SecretString::take(std::string& text) {
  SecretString secret(text);
  secure_wipe(text.data(), text.size());
  text.clear();
  return secret;
}

}  // namespace meterlo::age
