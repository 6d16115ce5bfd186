/*
 * Pins the user-visible text of AgeError. The backup-facing kinds have fixed wording, and header
 * grammar failures share the prefix "Invalid age header: ". Each kind gets a distinct non-empty
 * message, and some messages embed the work factor limit or the failed operation and its reason.
 */
#include "age_passphrase/age_error.h"

#include <gtest/gtest.h>

namespace meterlo::age {
namespace {

using Kind = AgeError::Kind;

TEST(AgeError, BackupTextsAreExact) {
  EXPECT_EQ(AgeError::of(Kind::FileTooLarge).to_string(), "Backup file is too large.");
  EXPECT_EQ(AgeError::of(Kind::NotPassphraseEncrypted).to_string(), "Backup file does not use passphrase encryption.");
  EXPECT_EQ(AgeError::of(Kind::PlaintextTooLarge).to_string(), "Decrypted backup is too large.");
}

TEST(AgeError, HeaderGrammarErrorsReadAsInvalidHeader) {
  // These six kinds come from the header grammar, so each must carry the same prefix; the kind's
  // integer is streamed so a failure names which one.
  for (const Kind kind : {Kind::HeaderTruncated, Kind::MalformedStanza, Kind::UnexpectedHeaderLine, Kind::MalformedMac,
                          Kind::ScryptNotAlone, Kind::MalformedScryptStanza}) {
    EXPECT_TRUE(AgeError::of(kind).to_string().starts_with("Invalid age header: ")) << static_cast<int>(kind);
  }
}

TEST(AgeError, EveryKindHasItsOwnText) {
  std::vector<std::string> texts;
  // Walks the enum by integer value from FileTooLarge to CryptoFailure, so it relies on those
  // being the first and last kinds with no gaps; each text is compared with every earlier one.
  for (int k = static_cast<int>(Kind::FileTooLarge); k <= static_cast<int>(Kind::CryptoFailure); ++k) {
    const std::string text = AgeError::of(static_cast<Kind>(k)).to_string();
    EXPECT_FALSE(text.empty()) << k;
    for (const auto& earlier : texts) EXPECT_NE(text, earlier) << k;
    texts.push_back(text);
  }
}

TEST(AgeError, WorkFactorTextNamesTheLimit) {
  // The limit is an exponent: 22 appears as 2^22 in the text.
  const auto error = AgeError::work_factor_too_large(22);
  EXPECT_EQ(error.kind(), Kind::WorkFactorTooLarge);
  EXPECT_EQ(error.limit(), 22);
  EXPECT_EQ(error.to_string(), "The file's scrypt work factor is above the accepted maximum of 2^22.");
}

TEST(AgeError, CryptoFailureNamesTheOperationAndReason) {
  const auto error = AgeError::crypto_failure("scrypt", "memory limit exceeded");
  EXPECT_EQ(error.kind(), Kind::CryptoFailure);
  EXPECT_EQ(error.to_string(), "Cryptographic operation failed (scrypt): memory limit exceeded");
}

}  // namespace
}  // namespace meterlo::age
