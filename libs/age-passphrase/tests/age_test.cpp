/*
 * Exercises passphrase encryption and decryption of age files end to end. It covers round trips
 * across chunk boundaries and the exact header shape encrypt writes. Decrypt must refuse wrong
 * passphrases, excessive work factors, altered bits, truncation, trailing data, bad stanza sets,
 * non-age input and oversized input, and must read a file written by the age tool. Files come from
 * encrypt or, when a test needs a malformed but correctly keyed file, from the testing helpers'
 * stanza, payload and file builders. The helpers encrypted and refusal throw on the unexpected
 * outcome, so tests compare plain values.
 */
#include "age_passphrase/age.h"

#include <gtest/gtest.h>

#include <regex>

#include "base64.h"
#include "decrypt_limits.h"
#include "scrypt_stanza.h"
#include "test_files.h"

namespace meterlo::age {
namespace {

using testing::Bytes;
using testing::bytes_of;
using testing::text_of;
using Kind = AgeError::Kind;

// Low work factors keep these tests fast; the format is the same at any N.
constexpr int kFastWorkFactor = 2;
const SecretString kPassphrase("correct horse battery staple");

// Copies the decrypted SecureBytes into plain Bytes so EXPECT_EQ can compare them with the test's
// plaintext.
Bytes plain_of(const SecureBytes& bytes) {
  return Bytes(bytes.begin(), bytes.end());
}

Bytes encrypted(std::span<const unsigned char> plaintext, const SecretString& passphrase = kPassphrase,
                int work_factor = kFastWorkFactor) {
  // Any failure becomes an exception carrying the error text, so a setup problem aborts the test
  // instead of yielding an empty file.
  auto file = encrypt(plaintext, passphrase, work_factor);
  if (!file) throw std::runtime_error(file.error().to_string());
  return std::move(*file);
}

Kind refusal(std::span<const unsigned char> file, const SecretString& passphrase = kPassphrase,
             int max_work_factor = kMaxWorkFactor) {
  // Defaults to kMaxWorkFactor so the caller's limit plays no part unless a test passes one.
  const auto plaintext = decrypt(file, passphrase, max_work_factor);
  // A success means the file was accepted when it should not be, so it is turned into an exception
  // rather than a kind.
  if (plaintext) throw std::runtime_error("decrypted a file that should have been refused");
  return plaintext.error().kind();
}

class RoundTrip : public ::testing::TestWithParam<std::size_t> {};

TEST_P(RoundTrip, DecryptsWhatItEncrypts) {
  // The decrypt limit equals the encrypt work factor, the tightest limit that still accepts the
  // file.
  const auto plaintext = testing::pseudo_random(GetParam(), 3);
  const auto file = encrypted(plaintext);
  const auto decrypted = decrypt(file, kPassphrase, kFastWorkFactor);
  ASSERT_TRUE(decrypted) << decrypted.error().to_string();
  EXPECT_EQ(plain_of(*decrypted), plaintext);
}

// 65535, 65536 and 65537 sit on either side of one 64 KiB chunk, 131072 is exactly two chunks, and
// 0 checks that an empty plaintext still round-trips.
INSTANTIATE_TEST_SUITE_P(Sizes, RoundTrip, ::testing::Values(0, 1, 1000, 65535, 65536, 65537, 131072, 300000));

TEST(Encrypt, WritesOneScryptStanzaAndTheChunkedPayload) {
  // 150000 bytes split as 65536 + 65536 + 18928, so the payload is a 16-byte nonce plus three
  // chunks, each followed by a 16-byte tag.
  const auto plaintext = testing::pseudo_random(150000, 4);
  const auto file = encrypted(plaintext, kPassphrase, 9);
  const std::size_t header_size = testing::header_size(file);
  const std::string header = text_of(std::span(file).first(header_size));
  // The 16-byte salt takes 22 unpadded Base64 characters whose last one carries two data bits, so
  // it must be A, Q, g or w. The 32-byte wrapped key and MAC take 43 characters whose last one
  // carries four data bits, leaving the sixteen listed. The trailing 9 is the work factor passed
  // above.
  static const std::regex kHeader(
      "age-encryption\\.org/v1\n"
      "-> scrypt [A-Za-z0-9+/]{21}[AQgw] 9\n"
      "[A-Za-z0-9+/]{42}[AEIMQUYcgkosw048]\n"
      "--- [A-Za-z0-9+/]{42}[AEIMQUYcgkosw048]\n");
  EXPECT_TRUE(std::regex_match(header, kHeader)) << header;
  // Nonce, two full chunks and a short one, each with its tag.
  EXPECT_EQ(file.size(), header_size + 16 + plaintext.size() + 3 * 16);
}

TEST(Encrypt, UsesFreshSaltFileKeyAndNonceEachTime) {
  const auto plaintext = bytes_of("same plaintext");
  const auto first = encrypted(plaintext);
  const auto second = encrypted(plaintext);
  // parse_header yields the header size, so the 16 bytes right after it are the payload nonce
  // compared below.
  const auto first_header = detail::parse_header(first);
  const auto second_header = detail::parse_header(second);
  ASSERT_TRUE(first_header && second_header);
  EXPECT_NE(first_header->stanzas[0].args[0], second_header->stanzas[0].args[0]);  // salt
  EXPECT_NE(first_header->stanzas[0].body, second_header->stanzas[0].body);        // wrapped file key
  EXPECT_NE(Bytes(first.begin() + first_header->size, first.begin() + first_header->size + 16),
            Bytes(second.begin() + second_header->size, second.begin() + second_header->size + 16));
}

TEST(Encrypt, WorksAboveOpenSslsDefaultScryptMemoryLimit) {
  // 2^15 and 2^16 need 32 and 64 MiB, past OpenSSL's default maxmem.
  for (const int work_factor : {15, 16}) {
    const auto plaintext = bytes_of("needs maxmem");
    const auto file = encrypted(plaintext, kPassphrase, work_factor);
    // Decrypt must also succeed at these factors, not only encrypt.
    const auto decrypted = decrypt(file, kPassphrase, work_factor);
    ASSERT_TRUE(decrypted) << work_factor << ": " << decrypted.error().to_string();
    EXPECT_EQ(plain_of(*decrypted), plaintext);
  }
}

TEST(Encrypt, RefusesAnEmptyPassphraseAndWorkFactorsOutOfRange) {
  const auto plaintext = bytes_of("x");
  EXPECT_EQ(encrypt(plaintext, SecretString(), 10).error().kind(), Kind::EmptyPassphrase);
  // -1 and 0 fall below the valid range, kMaxWorkFactor + 1 is just above it, and 64 is far above
  // it.
  for (const int work_factor : {-1, 0, kMaxWorkFactor + 1, 64}) {
    const auto file = encrypt(plaintext, kPassphrase, work_factor);
    ASSERT_FALSE(file) << work_factor;
    EXPECT_EQ(file.error().kind(), Kind::InvalidWorkFactor) << work_factor;
  }
}

TEST(Decrypt, TakesMultiByteCharactersAsTheirUtf8Bytes) {
  const SecretString hangul(
      "\xEA\xB0\x80\xEB\x82\x98\xEB\x8B\xA4\xEB\x9D\xBC\xEB\xA7\x88\xEB\xB0\x94\xEC\x82\xAC"
      "\xEC\x95\x84");  // eight syllables, 24 bytes
  const auto plaintext = bytes_of("{\"formatVersion\":1}");
  const auto file = encrypted(plaintext, hangul);
  const auto decrypted = decrypt(file, hangul, kFastWorkFactor);
  ASSERT_TRUE(decrypted) << decrypted.error().to_string();
  EXPECT_EQ(plain_of(*decrypted), plaintext);
  // The first syllable alone is a three-byte prefix of the passphrase and must not match.
  EXPECT_EQ(refusal(file, SecretString("\xEA\xB0\x80")), Kind::IncorrectPassphrase);
}

TEST(Decrypt, RefusesAWrongPassphrase) {
  const auto file = encrypted(bytes_of("secret"));
  // Each candidate differs by a dropped character, a trailing space, a capital letter, or
  // entirely, so no trimming or case folding is applied.
  for (const char* wrong :
       {"correct horse battery stapl", "correct horse battery staple ", "Correct horse battery staple", "x"}) {
    // The limit is kMaxWorkFactor, above the file's, so the refusal can only come from the
    // passphrase.
    const auto result = decrypt(file, SecretString(wrong), kMaxWorkFactor);
    ASSERT_FALSE(result) << wrong;
    EXPECT_EQ(result.error().kind(), Kind::IncorrectPassphrase) << wrong;
    EXPECT_EQ(result.error().to_string(), "Incorrect passphrase.");
  }
}

TEST(Decrypt, RefusesAnEmptyPassphrase) {
  EXPECT_EQ(refusal(encrypted(bytes_of("x")), SecretString()), Kind::EmptyPassphrase);
}

// A file whose stanza line is replaced; the MAC no longer matters because the
// work factor check comes first.
Bytes with_stanza_line(const Bytes& file, const std::string& line) {
  // Finds the first stanza line, which follows the version line, and replaces its text up to the
  // newline; body and MAC lines are left as they were.
  std::string text = text_of(file);
  const std::size_t start = text.find("\n-> ") + 1;
  const std::size_t end = text.find('\n', start);
  text.replace(start, end - start, line);
  return bytes_of(text);
}

TEST(Decrypt, RefusesWorkFactorsAboveTheCallersLimit) {
  // The file uses work factor 10, so a limit of 10 accepts it and 9 refuses it, with the error
  // reporting the caller's limit.
  const auto file = encrypted(bytes_of("x"), kPassphrase, 10);
  EXPECT_TRUE(decrypt(file, kPassphrase, 10));
  const auto refused = decrypt(file, kPassphrase, 9);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), Kind::WorkFactorTooLarge);
  EXPECT_EQ(refused.error().limit(), 9);
  // A limit of zero or below refuses every file, and a negative limit is reported as 0.
  EXPECT_EQ(refusal(file, kPassphrase, 0), Kind::WorkFactorTooLarge);
  EXPECT_EQ(refusal(file, kPassphrase, -5), Kind::WorkFactorTooLarge);
  EXPECT_EQ(decrypt(file, kPassphrase, -5).error().limit(), 0);
}

TEST(Decrypt, NeverAcceptsMoreThan2To22WhateverTheCallerAllows) {
  const auto file = encrypted(bytes_of("x"));
  const std::string salt = detail::parse_header(file)->stanzas[0].args[0];
  // The twenty-digit value does not fit in 64 bits. Each factor is refused with the library cap as
  // the reported limit, even though the caller allows 1000.
  for (const char* work_factor : {"23", "30", "64", "99999999999999999999"}) {
    const auto hostile = with_stanza_line(file, "-> scrypt " + salt + " " + work_factor);
    const auto refused = decrypt(hostile, kPassphrase, 1000);
    ASSERT_FALSE(refused) << work_factor;
    EXPECT_EQ(refused.error().kind(), Kind::WorkFactorTooLarge) << work_factor;
    EXPECT_EQ(refused.error().limit(), kMaxWorkFactor);
  }
}

TEST(Decrypt, RefusesAByteChangedInTheStanzaBodyOrSalt) {
  // Builds the file from parts so the stanza can be altered while the payload stays encrypted
  // under the same file key.
  const auto key = testing::file_key(9);
  auto stanza = testing::scrypt_stanza(key, kPassphrase.view(), kFastWorkFactor);
  const auto payload = testing::payload(key, testing::chunks_of(bytes_of("x")));
  ASSERT_TRUE(decrypt(testing::file({stanza}, key, payload), kPassphrase, kMaxWorkFactor));

  auto body_changed = stanza;
  // Flips the top bit of body byte 3; the body stays 32 bytes, so the grammar accepts it and the
  // failure must come from unwrapping.
  body_changed.body[3] ^= 0x80;
  EXPECT_EQ(refusal(testing::file({body_changed}, key, payload)), Kind::IncorrectPassphrase);

  auto salt_changed = stanza;
  // The salt is decoded, its first byte's low bit flipped and the result re-encoded, so it stays
  // valid 16-byte Base64 and only the derived key changes.
  auto salt = *detail::base64_decode(stanza.args[0]);
  salt[0] ^= 0x01;
  salt_changed.args[0] = detail::base64_encode(salt);
  EXPECT_EQ(refusal(testing::file({salt_changed}, key, payload)), Kind::IncorrectPassphrase);
}

TEST(Decrypt, RefusesAHeaderMacMadeWithAnotherKey) {
  const auto key = testing::file_key(9);
  const auto stanza = testing::scrypt_stanza(key, kPassphrase.view(), kFastWorkFactor);
  const auto payload = testing::payload(key, testing::chunks_of(bytes_of("x")));
  // The stanza wraps file key 9 but the file is assembled with key 8, so unwrapping succeeds and
  // the header MAC check is what fails.
  EXPECT_EQ(refusal(testing::file({stanza}, testing::file_key(8), payload)), Kind::HeaderMacMismatch);
}

TEST(Decrypt, RefusesAChangedMacLine) {
  auto file = encrypted(bytes_of("x"));
  const std::string text = text_of(file);
  const std::size_t mac_at = text.find("\n--- ") + 5;
  // The first MAC character carries six full data bits, so swapping A and B keeps the line valid
  // Base64 and the change reaches the MAC comparison.
  file[mac_at] = file[mac_at] == 'A' ? 'B' : 'A';
  EXPECT_EQ(refusal(file), Kind::HeaderMacMismatch);
}

// Every single-bit change and every shortening of a small file is refused.
TEST(Decrypt, RefusesEveryFlippedBit) {
  // Work factor 1 keeps this cheap, since every byte of the file is decrypted twice.
  const auto plaintext = testing::pseudo_random(100, 5);
  const auto file = encrypted(plaintext, kPassphrase, 1);
  for (std::size_t at = 0; at < file.size(); ++at) {
    // The low and high bit of each byte cover header characters and payload bytes alike.
    for (const unsigned char bit : {0x01, 0x80}) {
      Bytes changed = file;
      changed[at] ^= bit;
      EXPECT_FALSE(decrypt(changed, kPassphrase, kMaxWorkFactor)) << "byte " << at << " bit " << int{bit};
    }
  }
}

TEST(Decrypt, RefusesEveryTruncation) {
  const auto file = encrypted(testing::pseudo_random(100, 6), kPassphrase, 1);
  for (std::size_t size = 0; size < file.size(); ++size) {
    // Every proper prefix, including the empty one, must fail; the full size is left out.
    EXPECT_FALSE(decrypt(std::span(file).first(size), kPassphrase, kMaxWorkFactor)) << size;
  }
}

TEST(Decrypt, RefusesTrailingData) {
  // 65536 bytes fill exactly one chunk, so the file ends on a chunk boundary and anything after it
  // is extra rather than part of a short chunk.
  const auto full = encrypted(testing::pseudo_random(65536, 7));
  // The extras are one zero byte, 16 zero bytes, and a whole second copy of the file.
  for (const Bytes& extra : {Bytes{0}, Bytes(16, 0), full}) {
    Bytes changed = full;
    changed.insert(changed.end(), extra.begin(), extra.end());
    EXPECT_EQ(refusal(changed), Kind::TrailingData);
  }
  // After a short last chunk the extra byte makes that chunk fail.
  Bytes short_last = encrypted(testing::pseudo_random(1000, 7));
  // 1000 bytes leave a single short chunk, so the newline is read as part of it and its tag no
  // longer matches.
  short_last.push_back('\n');
  EXPECT_EQ(refusal(short_last), Kind::PayloadDamaged);
}

TEST(Decrypt, RefusesAnEmptyLastChunkAfterData) {
  const auto key = testing::file_key(4);
  const auto stanza = testing::scrypt_stanza(key, kPassphrase.view(), kFastWorkFactor);
  // One full chunk not marked last, then an empty chunk marked last; the zero-size round trip
  // shows an empty chunk is accepted when it is the only one.
  const auto payload = testing::payload(key, {{testing::pseudo_random(65536, 1), false}, {{}, true}});
  EXPECT_EQ(refusal(testing::file({stanza}, key, payload)), Kind::EmptyLastChunk);
}

TEST(Decrypt, RefusesATruncatedPayload) {
  // 100000 bytes make one full 65536-byte chunk and a last chunk of 34464.
  const auto file = encrypted(testing::pseudo_random(100000, 8));
  const std::size_t header_size = testing::header_size(file);
  // The cuts are the header alone, the header plus nonce, and the header plus nonce plus the first
  // full chunk and its tag, each ending where more payload is required. The last cut drops one
  // byte of the final tag, so that chunk fails authentication instead.
  EXPECT_EQ(refusal(std::span(file).first(header_size)), Kind::PayloadTruncated);
  EXPECT_EQ(refusal(std::span(file).first(header_size + 16)), Kind::PayloadTruncated);
  EXPECT_EQ(refusal(std::span(file).first(header_size + 16 + 65536 + 16)), Kind::PayloadTruncated);
  EXPECT_EQ(refusal(std::span(file).first(file.size() - 1)), Kind::PayloadDamaged);
}

struct RefusedStanzas {
  const char* name;
  std::vector<detail::Stanza> stanzas;
  Kind kind;
};

// One file key and scrypt stanza shared by the table, so each row's payload is encrypted under the
// key the scrypt stanza wraps.
const detail::FileKey kStanzaKey = testing::file_key(5);
const detail::Stanza kScrypt = testing::scrypt_stanza(kStanzaKey, kPassphrase.view(), kFastWorkFactor);
// A stanza of another recipient type with a 32-byte body.
const detail::Stanza kX25519 = testing::other_stanza("X25519", {"TiF6JYDM8xp4hwj4Ts3t7h5JPYJjm2hfGZmMBhOWQ1s"}, 32);

detail::Stanza scrypt_with(std::vector<std::string> args, std::size_t body_size = 32) {
  // Starts from the valid scrypt stanza so only the replaced arguments and the body length differ.
  detail::Stanza stanza = kScrypt;
  stanza.args = std::move(args);
  stanza.body.resize(body_size);
  return stanza;
}

// Lets gtest print a row by its name instead of dumping the struct.
void PrintTo(const RefusedStanzas& param, std::ostream* os) {
  *os << param.name;
}

class DecryptRefusesStanzas : public ::testing::TestWithParam<RefusedStanzas> {};

TEST_P(DecryptRefusesStanzas, Header) {
  const auto payload = testing::payload(kStanzaKey, testing::chunks_of(bytes_of("x")));
  const auto result = decrypt(testing::file(GetParam().stanzas, kStanzaKey, payload), kPassphrase, kMaxWorkFactor);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), GetParam().kind) << result.error().to_string();
}

// The encoded salt of kScrypt, reused by rows that change only the work factor or body.
const std::string kSalt = kScrypt.args[0];

// Stanza types compare case-sensitively, so "Scrypt" counts as no scrypt stanza. Any stanza beside
// scrypt is refused. The salt must decode to exactly 16 bytes, and the work factor must be plain
// positive decimal with no sign, prefix or leading zero. The body must be exactly 32 bytes.
INSTANTIATE_TEST_SUITE_P(
    Table, DecryptRefusesStanzas,
    ::testing::Values(
        RefusedStanzas{"OneX25519", {kX25519}, Kind::NotPassphraseEncrypted},
        RefusedStanzas{"TwoX25519", {kX25519, kX25519}, Kind::NotPassphraseEncrypted},
        RefusedStanzas{"NoStanza", {}, Kind::NotPassphraseEncrypted},
        RefusedStanzas{
            "UpperCaseScrypt", {detail::Stanza{"Scrypt", kScrypt.args, kScrypt.body}}, Kind::NotPassphraseEncrypted},
        RefusedStanzas{"ScryptThenX25519", {kScrypt, kX25519}, Kind::ScryptNotAlone},
        RefusedStanzas{"X25519ThenScrypt", {kX25519, kScrypt}, Kind::ScryptNotAlone},
        RefusedStanzas{"TwoScrypt", {kScrypt, kScrypt}, Kind::ScryptNotAlone},
        RefusedStanzas{"ScryptAndGrease", {kScrypt, testing::other_stanza("x-grease", {"a"}, 7)}, Kind::ScryptNotAlone},
        RefusedStanzas{"OneArgument", {scrypt_with({kSalt})}, Kind::MalformedScryptStanza},
        RefusedStanzas{"ThreeArguments", {scrypt_with({kSalt, "2", "2"})}, Kind::MalformedScryptStanza},
        RefusedStanzas{
            "SaltOf15Bytes", {scrypt_with({detail::base64_encode(Bytes(15, 1)), "2"})}, Kind::MalformedScryptStanza},
        RefusedStanzas{
            "SaltOf17Bytes", {scrypt_with({detail::base64_encode(Bytes(17, 1)), "2"})}, Kind::MalformedScryptStanza},
        RefusedStanzas{"SaltNotBase64", {scrypt_with({"AViXDqbTNJ8-dCdKIES8PA", "2"})}, Kind::MalformedScryptStanza},
        RefusedStanzas{"WorkFactorWithLeadingZero", {scrypt_with({kSalt, "02"})}, Kind::MalformedScryptStanza},
        RefusedStanzas{"WorkFactorZero", {scrypt_with({kSalt, "0"})}, Kind::MalformedScryptStanza},
        RefusedStanzas{"NegativeWorkFactor", {scrypt_with({kSalt, "-1"})}, Kind::MalformedScryptStanza},
        RefusedStanzas{"PlusSignWorkFactor", {scrypt_with({kSalt, "+2"})}, Kind::MalformedScryptStanza},
        RefusedStanzas{"HexWorkFactor", {scrypt_with({kSalt, "0x2"})}, Kind::MalformedScryptStanza},
        RefusedStanzas{"BodyOf31Bytes", {scrypt_with({kSalt, "2"}, 31)}, Kind::MalformedScryptStanza},
        RefusedStanzas{"BodyOf33Bytes", {scrypt_with({kSalt, "2"}, 33)}, Kind::MalformedScryptStanza},
        RefusedStanzas{"EmptyBody", {scrypt_with({kSalt, "2"}, 0)}, Kind::MalformedScryptStanza}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(Decrypt, RefusesInputsThatAreNotBinaryAgeFiles) {
  // Empty and JSON input are not age files; armored text is recognised by its BEGIN line and
  // refused as Armored rather than decoded.
  EXPECT_EQ(refusal(bytes_of("")), Kind::NotAgeFile);
  EXPECT_EQ(refusal(bytes_of("{\"formatVersion\":1}")), Kind::NotAgeFile);
  EXPECT_EQ(refusal(bytes_of("-----BEGIN AGE ENCRYPTED FILE-----\nYWdlLWVuY3J5cHRpb24ub3JnL3YxCg\n"
                             "-----END AGE ENCRYPTED FILE-----\n")),
            Kind::Armored);
}

TEST(Decrypt, ChecksTheInputSizeBeforeAnythingElse) {
  // Exactly kMaxFileSize bytes pass the size check and fail as not age; one byte more is refused
  // before parsing.
  Bytes input(kMaxFileSize, 'x');
  EXPECT_EQ(refusal(input), Kind::NotAgeFile);  // at the limit: parsed, and not age
  input.push_back('x');
  EXPECT_EQ(refusal(input), Kind::FileTooLarge);
  const auto refused = decrypt(input, kPassphrase, kMaxWorkFactor);
  EXPECT_EQ(refused.error().to_string(), "Backup file is too large.");
}

TEST(Decrypt, ChecksTheInputSizeAgainstTheLimitGiven) {
  const auto file = encrypted(bytes_of("sized"));
  // detail::decrypt takes a limits struct; fields not named in the designated initializer keep
  // their defaults, so only max_file changes.
  EXPECT_TRUE(detail::decrypt(file, kPassphrase, kMaxWorkFactor, {.max_file = file.size()}));
  // One byte under the file's size refuses it, so a file exactly at max_file is allowed.
  const auto refused = detail::decrypt(file, kPassphrase, kMaxWorkFactor, {.max_file = file.size() - 1});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), Kind::FileTooLarge);
}

TEST(Decrypt, RefusesAPlaintextAboveTheLimitGiven) {
  // 70000 bytes span two chunks, and a limit of 69999 still exceeds the first chunk, so the limit
  // applies to the running total.
  const auto plaintext = testing::pseudo_random(70000, 9);
  const auto file = encrypted(plaintext);
  EXPECT_TRUE(detail::decrypt(file, kPassphrase, kMaxWorkFactor, {.max_plaintext = plaintext.size()}));
  const auto refused = detail::decrypt(file, kPassphrase, kMaxWorkFactor, {.max_plaintext = plaintext.size() - 1});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), Kind::PlaintextTooLarge);
  EXPECT_EQ(refused.error().to_string(), "Decrypted backup is too large.");
}

// Written by age 1.1.1 (`age -p`, work factor 18) with the passphrase
// "correct horse battery staple".
const std::string kAgeVectorHeader =
    "age-encryption.org/v1\n"
    "-> scrypt WgoATCYmPR+0k+WiNhPtDQ 18\n"
    "z3r+EtkE9O0EszpiiJPucBO2I1X8tDlhSkBuKdUFz/g\n"
    "--- YQf/unENLz7kth4G/jM9izs6wOSNl1DvXzDweTL3zbY\n";
// The payload bytes, written as hex digits.
const std::string kAgeVectorPayloadHex =
    "6c9bf0a7d4ceeccfa0067c085b43c7ea98e12aa6ccc88e399834a16feb519d9378180f5aee3657cb2554a8be3470f453e08f4462d47fec84"
    "fdc2b27e56ca9f701fbfc5ed";

Bytes age_vector() {
  Bytes file = bytes_of(kAgeVectorHeader);
  // Each pair of hex digits is parsed in base 16 and appended as one byte after the header text.
  for (std::size_t i = 0; i < kAgeVectorPayloadHex.size(); i += 2) {
    file.push_back(static_cast<unsigned char>(std::stoi(kAgeVectorPayloadHex.substr(i, 2), nullptr, 16)));
  }
  return file;
}

TEST(Decrypt, ReadsAFileWrittenByAge) {
  // The limit equals the work factor in the header line, the lowest that accepts this file.
  const auto decrypted = decrypt(age_vector(), kPassphrase, 18);
  ASSERT_TRUE(decrypted) << decrypted.error().to_string();
  EXPECT_EQ(text_of(*decrypted), "Meterlo settings backup test vector\n");
}

TEST(Decrypt, RefusesTheAgeFileAboveTheLimitGiven) {
  // One below the file's factor refuses it, and the text names 2^17.
  const auto refused = decrypt(age_vector(), kPassphrase, 17);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), Kind::WorkFactorTooLarge);
  EXPECT_EQ(refused.error().to_string(), "The file's scrypt work factor is above the accepted maximum of 2^17.");
}

}  // namespace
}  // namespace meterlo::age
