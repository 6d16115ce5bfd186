/*
 * Tests base64_encode and base64_decode: fixed vectors checked both ways, round trips of every
 * byte value and of a long input, and the exact error text the decoder returns for each kind of
 * non-canonical input. Decoding returns a result that holds either the bytes or an error string,
 * so each check first asserts which of the two came back.
 */
#include "base64.h"

#include <gtest/gtest.h>

namespace haspel {
namespace {

TEST(Base64Test, EncodesAndDecodesTheStandardVectors) {
  // Each pair is raw bytes and their expected text, and both directions are checked; the last pair
  // uses byte values whose encoding includes '+' and '/'.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xfb\xff", "+/8="},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(base64_encode(bytes), text);
    auto decoded = base64_decode(text);
    // ASSERT stops the test before *decoded is read from a failed result, and prints the decoder's
    // error with the text that caused it.
    ASSERT_TRUE(decoded) << text << ": " << decoded.error();
    EXPECT_EQ(*decoded, bytes);
  }
}

TEST(Base64Test, RoundTripsEveryByteAndLongValues) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  // Longer than the encoder's internal block, and not a multiple of three.
  std::string long_value;
  for (int i = 0; i < 40001; ++i) long_value.push_back(static_cast<char>(i * 7919 % 251));
  for (const std::string& bytes : {all, long_value}) {
    const std::string text = base64_encode(bytes);
    // Padded output is four characters per started group of three bytes: the 256-byte input gives
    // (258 / 3) * 4 = 344, and the 40001-byte input gives (40003 / 3) * 4 = 53336.
    EXPECT_EQ(text.size(), (bytes.size() + 2) / 3 * 4);
    auto decoded = base64_decode(text);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, bytes);
  }
}

// Only padded standard-alphabet text is accepted, and each refusal reports its own message, with
// the offset of the first bad symbol.
TEST(Base64Test, RefusesNonCanonicalText) {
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
    auto decoded = base64_decode(text);
    ASSERT_FALSE(decoded) << text;
    EXPECT_EQ(decoded.error(), message) << text;
  }
}

}  // namespace
}  // namespace haspel
