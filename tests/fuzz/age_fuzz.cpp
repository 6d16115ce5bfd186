// The age v1 reader (age::decrypt): header, scrypt stanza, header MAC and the
// payload stream, for the passphrase "fuzz-passphrase". Work factors above 2
// are refused before any derivation, so each input stays quick; the corpus
// holds a real file of work factor 1 whose payload the fuzzer can mutate.
#include <cstddef>
#include <cstdint>
#include <span>

#include "age_passphrase/age.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const meterlo::age::SecretString passphrase("fuzz-passphrase");
  const auto plaintext = meterlo::age::decrypt(std::span<const unsigned char>(data, size), passphrase, 2);
  if (plaintext) {
    FUZZ_CHECK(plaintext->size() <= meterlo::age::kMaxPlaintextSize);
    FUZZ_CHECK(plaintext->size() < size);
  } else {
    FUZZ_CHECK(!plaintext.error().to_string().empty());
  }
  return 0;
}
