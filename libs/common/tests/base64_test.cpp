/*
 * Tests the base64 encoder and decoder in three forms: standard with padding, standard without
 * padding, and the URL alphabet without padding. The tests check known encodings in both
 * directions, and round-trip every byte value and a long input against a length formula. They also
 * check the exact error text for non-canonical input: wrong length, misplaced padding, set unused
 * bits, and symbols from the other alphabet.
 */
#include "meterlo/base64.h"

#include <gtest/gtest.h>

#include <optional>

namespace meterlo::base64 {
namespace {

TEST(Base64Test, EncodesAndDecodesTheStandardVectorsInEachForm) {
  struct Case {
    std::string bytes;
    std::string standard;   // kStandard
    std::string unpadded;   // kStandardUnpadded
    std::string url;        // kUrlUnpadded
  };
  // The last two rows differ between forms only in the two symbols that the URL alphabet swaps.
  const Case cases[] = {
      {"", "", "", ""},
      {"f", "Zg==", "Zg", "Zg"},
      {"fo", "Zm8=", "Zm8", "Zm8"},
      {"foo", "Zm9v", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy", "Zm9vYmFy"},
      {"\xfb\xff", "+/8=", "+/8", "-_8"},
      {"\xfb\xff\xbf", "+/+/", "+/+/", "-_-_"},
  };
  for (const Case& c : cases) {
    const std::pair<Form, const std::string*> forms[] = {
        {kStandard, &c.standard}, {kStandardUnpadded, &c.unpadded}, {kUrlUnpadded, &c.url}};
    for (const auto& [form, text] : forms) {
      EXPECT_EQ(encode(c.bytes, form), *text);
      auto decoded = decode(*text, form);
      ASSERT_TRUE(decoded) << *text << ": " << decoded.error();
      EXPECT_EQ(*decoded, c.bytes);
    }
  }
}

TEST(Base64Test, RoundTripsEveryByteAndLongValues) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  std::string long_value;
  // 256 bytes leave one byte after the last full group of three, and 40001 bytes leave two, so
  // both short tails are covered.
  for (int i = 0; i < 40001; ++i) long_value.push_back(static_cast<char>(i * 7919 % 251));
  for (const Form form : {kStandard, kStandardUnpadded, kUrlUnpadded}) {
    for (const std::string& bytes : {all, long_value}) {
      const std::string text = encode(bytes, form);
      // Padded text has 4 characters per started group of 3 bytes, and unpadded text drops the
      // padding. For 256 bytes that is 344 padded and 342 unpadded.
      EXPECT_EQ(text.size(), form.padding == Padding::Padded ? (bytes.size() + 2) / 3 * 4 : (bytes.size() * 4 + 2) / 3);
      auto decoded = decode(text, form);
      ASSERT_TRUE(decoded);
      EXPECT_EQ(*decoded, bytes);
    }
  }
}

TEST(Base64Test, RefusesNonCanonicalPaddedText) {
  // As these cases show, a length that is not a multiple of 4 is reported before any bad symbol.
  // Offsets count characters from 0.
  const std::pair<std::string, std::string> cases[] = {
      {"Zg", "invalid input length"},  // padding left out
      {"Zg=", "invalid input length"},
      {"Zm9v\n", "invalid input length"},
      {"Zh==", "invalid last symbol at offset 1"},  // unused bits set
      {"Zm9=", "invalid last symbol at offset 2"},
      {"Z===", "invalid padding at offset 1"},
      {"====", "invalid padding at offset 0"},
      {"Zg==Zg==", "invalid padding at offset 2"},  // padding before the end
      {"Zg=A", "invalid padding at offset 2"},
      {"Zm-v", "invalid symbol at offset 2"},  // URL-safe alphabet
      {"Zm_v", "invalid symbol at offset 2"},
      {"Zm9v Zg=", "invalid symbol at offset 4"},
  };
  for (const auto& [text, message] : cases) {
    auto decoded = decode(text, kStandard);
    ASSERT_FALSE(decoded) << text;
    EXPECT_EQ(decoded.error(), message) << text;
  }
}

TEST(Base64Test, RefusesNonCanonicalUnpaddedText) {
  struct Case {
    Form form;
    std::string text;
    std::string message;
  };
  // Any '=' is refused when unpadded. "Zm9vY" and "Z" leave one symbol over, which no byte count
  // produces. A non-ASCII byte is reported as an invalid symbol at its byte offset.
  const Case cases[] = {
      {kStandardUnpadded, "Zg==", "invalid padding at offset 2"},
      {kStandardUnpadded, "Zm8=", "invalid padding at offset 3"},
      {kStandardUnpadded, "Zm9vY", "invalid input length"},
      {kStandardUnpadded, "Z", "invalid input length"},
      {kStandardUnpadded, "-_8", "invalid symbol at offset 0"},
      {kStandardUnpadded, "Zm9 ", "invalid symbol at offset 3"},
      {kStandardUnpadded, "Zh", "invalid last symbol at offset 1"},
      {kStandardUnpadded, "Zm9", "invalid last symbol at offset 2"},
      {kUrlUnpadded, "+/8", "invalid symbol at offset 0"},
      {kUrlUnpadded, "Zm9vYg==", "invalid padding at offset 6"},
      {kUrlUnpadded, "Zm9vYh", "invalid last symbol at offset 5"},
      {kUrlUnpadded, "Zm\xC3\xA9", "invalid symbol at offset 2"},
  };
  for (const Case& c : cases) {
    auto decoded = decode(c.text, c.form);
    ASSERT_FALSE(decoded) << c.text;
    EXPECT_EQ(decoded.error(), c.message) << c.text;
  }
}

// The payload piece of a JSON Web Token, as the OpenAI sign-in reads it.
TEST(Base64Test, UrlUnpaddedDecodingIsStrict) {
  struct Case {
    const char* text;
    std::optional<std::string> bytes;
  };
  // The empty text decodes to empty bytes, and "AAAA" gives three zero bytes.
  const Case cases[] = {
      {"", std::string()},
      {"YQ", std::string("a")},
      {"YWI", std::string("ab")},
      {"YWJj", std::string("abc")},
      {"-_8", std::string("\xfb\xff")},
      {"AAAA", std::string(3, '\0')},
      {"YQ==", std::nullopt},  // padding
      {"YWI=", std::nullopt},
      {"+/8", std::nullopt},    // standard alphabet
      {"YWJjZ", std::nullopt},  // no unpadded Base64 has this length
      {"YR", std::nullopt},     // unused bits set
      {"YWK", std::nullopt},
      {"YW J", std::nullopt},
      {"YWJj\n", std::nullopt},
  };
  for (const auto& c : cases) {
    auto decoded = decode(c.text, kUrlUnpadded);
    // A failed decode compares as nullopt, so each case checks both whether decoding succeeds and
    // the exact bytes.
    EXPECT_EQ(decoded ? std::optional<std::string>(*decoded) : std::nullopt, c.bytes) << c.text;
  }
}

}  // namespace
}  // namespace meterlo::base64
