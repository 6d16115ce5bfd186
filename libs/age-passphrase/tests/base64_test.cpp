/*
 * Checks the unpadded Base64 codec and stanza body wrapping. Encoding is tested against known
 * vectors, and round trips at every length from 0 to 69 bytes. Decoding must refuse padding, stray
 * characters, the URL alphabet and nonzero trailing bits. Bodies must wrap at 64 columns, ending
 * with a short or empty line.
 */
#include "base64.h"

#include <gtest/gtest.h>

#include "test_files.h"

namespace meterlo::age::detail {
namespace {

using testing::bytes_of;

TEST(Base64, EncodesWithoutPadding) {
  // RFC 4648 test vectors with the padding left off.
  EXPECT_EQ(base64_encode(bytes_of("")), "");
  EXPECT_EQ(base64_encode(bytes_of("f")), "Zg");
  EXPECT_EQ(base64_encode(bytes_of("fo")), "Zm8");
  EXPECT_EQ(base64_encode(bytes_of("foo")), "Zm9v");
  EXPECT_EQ(base64_encode(bytes_of("foob")), "Zm9vYg");
  EXPECT_EQ(base64_encode(bytes_of("fooba")), "Zm9vYmE");
  EXPECT_EQ(base64_encode(bytes_of("foobar")), "Zm9vYmFy");
  const std::vector<unsigned char> high{0xFB, 0xFF, 0xBF};
  // These bytes map to indices 62, 63, 62, 63, checking the standard + and / rather than URL-safe
  // characters.
  EXPECT_EQ(base64_encode(high), "+/+/");
}

TEST(Base64, DecodesWhatItEncodes) {
  // Lengths 0 to 69 hit every remainder mod 3 many times, each length with its own seed.
  for (std::size_t size = 0; size < 70; ++size) {
    const auto data = testing::pseudo_random(size, static_cast<unsigned>(size));
    const auto decoded = base64_decode(base64_encode(data));
    ASSERT_TRUE(decoded.has_value()) << size;
    EXPECT_EQ(*decoded, data) << size;
  }
}

struct RefusedText {
  const char* name;
  const char* text;
};

void PrintTo(const RefusedText& param, std::ostream* os) {
  *os << param.name;
}

class Base64Refuses : public ::testing::TestWithParam<RefusedText> {};

TEST_P(Base64Refuses, Text) {
  EXPECT_FALSE(base64_decode(GetParam().text).has_value());
}

// "Zh" and "Zm9" carry nonzero bits past the last whole byte, so they are non-canonical; a length
// of 4k+1 leaves a last character that completes no byte.
INSTANTIATE_TEST_SUITE_P(Table, Base64Refuses,
                         ::testing::Values(RefusedText{"Padding", "Zg=="}, RefusedText{"OnePadding", "Zm8="},
                                           RefusedText{"LengthFourKPlusOne", "Zm9vY"},
                                           RefusedText{"SingleCharacter", "Z"}, RefusedText{"UrlAlphabetMinus", "-_8"},
                                           RefusedText{"UrlAlphabetUnderscore", "Zm_v"}, RefusedText{"Space", "Zm9 v"},
                                           RefusedText{"Newline", "Zm9v\n"}, RefusedText{"CarriageReturn", "Zm9v\r"},
                                           RefusedText{"NonCanonicalTwoChars", "Zh"},
                                           RefusedText{"NonCanonicalThreeChars", "Zm9"},
                                           RefusedText{"HighByte", "Zm\xC3\xA9v"}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(Base64, AcceptsCanonicalTrailingBits) {
  // Zg and Zm8 have zero spare bits, the canonical spellings for one and two bytes.
  EXPECT_EQ(base64_decode("Zg"), std::optional(bytes_of("f")));
  EXPECT_EQ(base64_decode("Zm8"), std::optional(bytes_of("fo")));
}

TEST(StanzaBody, ShortBodyIsOneLine) {
  const std::vector<unsigned char> body(32, 0);
  // 32 bytes encode to 43 characters, under one 64-column line.
  EXPECT_EQ(wrap_stanza_body(body), std::string(43, 'A') + "\n");
}

TEST(StanzaBody, EmptyBodyIsAnEmptyLine) {
  EXPECT_EQ(wrap_stanza_body({}), "\n");
}

TEST(StanzaBody, FullLastLineIsFollowedByAnEmptyLine) {
  const std::vector<unsigned char> body(48, 0);  // exactly 64 columns
  // A full 64-column line cannot end the body, so an empty line follows it.
  EXPECT_EQ(wrap_stanza_body(body), std::string(64, 'A') + "\n\n");
}

TEST(StanzaBody, LongBodyWrapsAt64Columns) {
  const std::vector<unsigned char> body(100, 0);  // 134 columns
  // 134 = 64 + 64 + 6, so the third line is the short one that ends the body.
  EXPECT_EQ(wrap_stanza_body(body), std::string(64, 'A') + "\n" + std::string(64, 'A') + "\n" + "AAAAAA\n");
}

}  // namespace
}  // namespace meterlo::age::detail
