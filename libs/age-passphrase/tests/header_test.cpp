/*
 * Tests the age header grammar. parse_header must split stanzas, arguments, bodies and the MAC,
 * and report the header size and the byte count the MAC covers. write_header and
 * header_without_mac must produce text that parses back to the same stanzas, with a MAC matching
 * header_mac. A table maps malformed headers to the error kind the grammar reports. Parsing covers
 * the grammar only; which stanzas are allowed is left to decryption.
 */
#include "header.h"

#include <gtest/gtest.h>

#include "base64.h"
#include "test_files.h"

namespace meterlo::age::detail {
namespace {

using testing::bytes_of;
using Kind = AgeError::Kind;

// 42 B's and a final A: 43 characters whose two spare bits are zero, decoding to 32 bytes.
const std::string kBody43 = std::string(42, 'B') + "A";  // 32 bytes of Base64
// 43 characters, the unpadded length of a 32-byte MAC.
const std::string kMac43 = "Erqs4OTVefnWpsdkaDw/Pj1pLRbm1XM3vuM3U7geauA";
const std::string kVersion = "age-encryption.org/v1\n";
const std::string kMacLine = "--- " + kMac43 + "\n";

std::string with_stanza(const std::string& stanza_lines) {
  return kVersion + stanza_lines + kMacLine;
}

TEST(ParseHeader, ReadsStanzasMacAndBoundaries) {
  // The second body is 64 C's then "CA", 66 characters: 48 bytes from the full line plus one from
  // "CA", whose last four bits are zero, giving the 49 checked below.
  const std::string header = kVersion + "-> X25519 abc\n" + kBody43 + "\n" + "-> grease-1 a b=c\n" +
                             std::string(64, 'C') + "\n" + "CA\n" + kMacLine;
  // The trailing "PAYLOAD" checks that parsing stops after the MAC line and reports only the
  // header's size.
  const auto file = bytes_of(header + "PAYLOAD");
  const auto parsed = parse_header(file);
  ASSERT_TRUE(parsed) << parsed.error().to_string();
  ASSERT_EQ(parsed->stanzas.size(), 2u);
  EXPECT_EQ(parsed->stanzas[0].type, "X25519");
  EXPECT_EQ(parsed->stanzas[0].args, std::vector<std::string>{"abc"});
  EXPECT_EQ(parsed->stanzas[0].body.size(), 32u);
  EXPECT_EQ(parsed->stanzas[1].type, "grease-1");
  EXPECT_EQ(parsed->stanzas[1].args, (std::vector<std::string>{"a", "b=c"}));
  EXPECT_EQ(parsed->stanzas[1].body.size(), 49u);
  EXPECT_EQ(std::vector<unsigned char>(parsed->mac.begin(), parsed->mac.end()), *base64_decode(kMac43));
  EXPECT_EQ(parsed->size, header.size());
  // The MAC input runs through "---", so three bytes of the MAC line are added back to the size
  // before it.
  EXPECT_EQ(parsed->mac_input_size, header.size() - kMacLine.size() + 3);
  EXPECT_EQ(header.substr(parsed->mac_input_size - 3, 3), "---");
}

TEST(ParseHeader, AcceptsAnEmptyBody) {
  // A stanza with no arguments and a body of one empty line.
  const auto parsed = parse_header(bytes_of(with_stanza("-> empty\n\n")));
  ASSERT_TRUE(parsed) << parsed.error().to_string();
  ASSERT_EQ(parsed->stanzas.size(), 1u);
  EXPECT_TRUE(parsed->stanzas[0].args.empty());
  EXPECT_TRUE(parsed->stanzas[0].body.empty());
}

TEST(ParseHeader, AcceptsAHeaderWithoutStanzas) {
  // The stanza rules are the decryption's business, not the grammar's.
  const auto parsed = parse_header(bytes_of(kVersion + kMacLine));
  ASSERT_TRUE(parsed) << parsed.error().to_string();
  EXPECT_TRUE(parsed->stanzas.empty());
}

TEST(WriteHeader, ParsesBackToTheSameStanzasAndMac) {
  const auto key = testing::file_key(3);
  // Body sizes 32, 48 and 100 cover a single line, a body ending exactly at 64 columns, and a body
  // wrapped over three lines.
  const std::vector<Stanza> stanzas{testing::other_stanza("X25519", {"abc"}, 32),
                                    testing::other_stanza("long", {"x", "y"}, 48),
                                    testing::other_stanza("longer", {}, 100)};
  const auto header = write_header(stanzas, key);
  ASSERT_TRUE(header);
  const auto file = bytes_of(*header);
  const auto parsed = parse_header(file);
  ASSERT_TRUE(parsed) << parsed.error().to_string();
  ASSERT_EQ(parsed->stanzas.size(), 3u);
  for (std::size_t i = 0; i < stanzas.size(); ++i) {
    EXPECT_EQ(parsed->stanzas[i].type, stanzas[i].type);
    EXPECT_EQ(parsed->stanzas[i].args, stanzas[i].args);
    EXPECT_EQ(parsed->stanzas[i].body, stanzas[i].body);
  }
  EXPECT_EQ(parsed->size, file.size());
  // The text before the MAC must equal header_without_mac, so writing and MAC computation cover
  // the same bytes.
  EXPECT_EQ(header->substr(0, parsed->mac_input_size), header_without_mac(stanzas));
  // Recomputing the MAC with the same key over mac_input_size bytes must give the MAC the writer
  // emitted.
  const auto mac = header_mac(key, std::span(file).first(parsed->mac_input_size));
  ASSERT_TRUE(mac);
  EXPECT_EQ(*mac, parsed->mac);
}

TEST(WriteHeader, WrapsA48ByteBodyWithAnEmptyLastLine) {
  const std::vector<Stanza> stanzas{Stanza{"t", {}, std::vector<unsigned char>(48, 0)}};
  // 48 bytes fill exactly 64 columns, so an empty line ends the body before "---".
  EXPECT_EQ(header_without_mac(stanzas), kVersion + "-> t\n" + std::string(64, 'A') + "\n\n---");
}

struct RefusedHeader {
  const char* name;
  std::string text;
  Kind kind;
};

void PrintTo(const RefusedHeader& param, std::ostream* os) {
  *os << param.name;
}

class ParseHeaderRefuses : public ::testing::TestWithParam<RefusedHeader> {};

TEST_P(ParseHeaderRefuses, Input) {
  const auto parsed = parse_header(bytes_of(GetParam().text));
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().kind(), GetParam().kind) << parsed.error().to_string();
}

// A well-formed scrypt stanza line reused by rows that need one.
const std::string kScryptLine = "-> scrypt AViXDqbTNJ8+dCdKIES8PA 18\n";

// Input not starting with the exact version line is NotAgeFile, except armor, which is found even
// after leading whitespace. Input ending before a complete MAC line is HeaderTruncated. Bad stanza
// lines or bodies are MalformedStanza, including CRLF, 65-column lines, padding, nonzero spare
// bits, or a full last line with no short line after it. A line that is neither "-> " nor starts
// with "---" is UnexpectedHeaderLine. A "---" line with wrong spacing, length, padding or trailing
// text is MalformedMac.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseHeaderRefuses,
    ::testing::Values(
        RefusedHeader{"Empty", "", Kind::NotAgeFile}, RefusedHeader{"PlainText", "hello world\n", Kind::NotAgeFile},
        RefusedHeader{"VersionWithoutNewline", "age-encryption.org/v1", Kind::NotAgeFile},
        RefusedHeader{"OtherVersion", "age-encryption.org/v2\n" + kScryptLine + kBody43 + "\n" + kMacLine,
                      Kind::NotAgeFile},
        RefusedHeader{"UpperCaseVersion", "AGE-ENCRYPTION.ORG/V1\n" + kMacLine, Kind::NotAgeFile},
        RefusedHeader{"CrlfVersionLine", "age-encryption.org/v1\r\n" + kMacLine, Kind::NotAgeFile},
        RefusedHeader{"LeadingSpaceBeforeVersion", " " + kVersion + kMacLine, Kind::NotAgeFile},
        RefusedHeader{"Armored", "-----BEGIN AGE ENCRYPTED FILE-----\nYWdl\n-----END AGE ENCRYPTED FILE-----\n",
                      Kind::Armored},
        RefusedHeader{"ArmoredAfterWhiteSpace", "\r\n \t-----BEGIN AGE ENCRYPTED FILE-----\nYWdl\n", Kind::Armored},
        RefusedHeader{"OnlyVersionLine", kVersion, Kind::HeaderTruncated},
        RefusedHeader{"StanzaWithoutBody", kVersion + kScryptLine, Kind::HeaderTruncated},
        RefusedHeader{"BodyWithoutNewline", kVersion + kScryptLine + kBody43, Kind::HeaderTruncated},
        RefusedHeader{"NoMacLine", kVersion + kScryptLine + kBody43 + "\n", Kind::HeaderTruncated},
        RefusedHeader{"MacLineWithoutNewline", kVersion + kScryptLine + kBody43 + "\n--- " + kMac43,
                      Kind::HeaderTruncated},
        RefusedHeader{"EmptyStanzaType", with_stanza("-> \n" + kBody43 + "\n"), Kind::MalformedStanza},
        RefusedHeader{"DoubleSpace", with_stanza("-> scrypt  AViXDqbTNJ8+dCdKIES8PA 18\n" + kBody43 + "\n"),
                      Kind::MalformedStanza},
        RefusedHeader{"TrailingSpace", with_stanza("-> scrypt AViXDqbTNJ8+dCdKIES8PA 18 \n" + kBody43 + "\n"),
                      Kind::MalformedStanza},
        RefusedHeader{"TabInArgument", with_stanza("-> scrypt\tx 18\n" + kBody43 + "\n"), Kind::MalformedStanza},
        RefusedHeader{"NonAsciiArgument", with_stanza("-> scrypt \xC3\xA9 18\n" + kBody43 + "\n"),
                      Kind::MalformedStanza},
        RefusedHeader{"CrlfStanzaLine", with_stanza("-> scrypt AViXDqbTNJ8+dCdKIES8PA 18\r\n" + kBody43 + "\n"),
                      Kind::MalformedStanza},
        RefusedHeader{"BodyLineOf65Columns", with_stanza(kScryptLine + std::string(65, 'A') + "\n"),
                      Kind::MalformedStanza},
        RefusedHeader{"PaddedBody", with_stanza(kScryptLine + std::string(42, 'A') + "=\n"), Kind::MalformedStanza},
        RefusedHeader{"NonCanonicalBody", with_stanza(kScryptLine + std::string(42, 'A') + "B\n"),
                      Kind::MalformedStanza},
        RefusedHeader{"BodyNotEndedByShortLine", kVersion + kScryptLine + std::string(64, 'A') + "\n" + kMacLine,
                      Kind::MalformedStanza},
        RefusedHeader{"CrlfBodyLine", with_stanza(kScryptLine + kBody43 + "\r\n"), Kind::MalformedStanza},
        RefusedHeader{"ArrowWithoutSpace", with_stanza("->scrypt x 18\n" + kBody43 + "\n"), Kind::UnexpectedHeaderLine},
        RefusedHeader{"StrayLine", with_stanza("hello\n"), Kind::UnexpectedHeaderLine},
        RefusedHeader{"EmptyLineBeforeMac", with_stanza(kScryptLine + kBody43 + "\n\n"), Kind::UnexpectedHeaderLine},
        RefusedHeader{"ShortMac", kVersion + "--- " + kMac43.substr(1) + "\n", Kind::MalformedMac},
        RefusedHeader{"LongMac", kVersion + "--- " + kMac43 + "AAAA\n", Kind::MalformedMac},
        RefusedHeader{"PaddedMac", kVersion + "--- " + kMac43 + "=\n", Kind::MalformedMac},
        RefusedHeader{"MacWithoutSpace", kVersion + "---" + kMac43 + "\n", Kind::MalformedMac},
        RefusedHeader{"MacAfterTwoSpaces", kVersion + "---  " + kMac43 + "\n", Kind::MalformedMac},
        RefusedHeader{"MacWithTrailingText", kVersion + "--- " + kMac43 + " x\n", Kind::MalformedMac},
        RefusedHeader{"EmptyMac", kVersion + "---\n", Kind::MalformedMac},
        RefusedHeader{"CrlfMacLine", kVersion + "--- " + kMac43 + "\r\n", Kind::MalformedMac}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace meterlo::age::detail
