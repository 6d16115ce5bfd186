// Signatures made by the minisign program itself, checked by our reader;
// minisign's own verdict (-V) must agree on every row.
#include "update/minisign.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "meterlo/base64.h"
#include "temp_dir.h"
#include "update/tests/test_signing.h"

namespace meterlo::update::minisign {
namespace {

using meterlo::testing::read_text;
using meterlo::testing::TempDir;
using meterlo::testing::write_text;

// Runs a shell command with its output discarded and returns its exit code, or -1 when it did not
// exit normally (killed by a signal, say).
int run(const std::string& command) {
  const int status = std::system((command + " >/dev/null 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A key pair without a password, made by minisign in `dir`.
struct KeyPair {
  std::filesystem::path public_key, secret_key;
};

// -W makes a secret key without a password, so the signing commands below need no input.
KeyPair make_key_pair(const TempDir& dir, const std::string& name) {
  KeyPair pair{dir / (name + ".pub"), dir / (name + ".key")};
  EXPECT_EQ(run("minisign -G -W -p " + pair.public_key.string() + " -s " + pair.secret_key.string()), 0);
  return pair;
}

// Rebuilds the text line by line, with the line at index (counting from 0) replaced, and gives
// every line a trailing newline. A minisign signature file's lines are the untrusted comment (0),
// the signature (1), the trusted comment (2) and the global signature (3).
std::string replace_line(const std::string& text, int index, const std::string& line) {
  std::string out;
  std::size_t at = 0;
  for (int i = 0; at < text.size(); ++i) {
    const std::size_t end = text.find('\n', at);
    out += i == index ? line : text.substr(at, end - at);
    out += '\n';
    at = end + 1;
  }
  return out;
}

// The line at index (counting from 0), without its newline.
std::string line_of(const std::string& text, int index) {
  std::size_t at = 0;
  for (int i = 0; i < index; ++i) at = text.find('\n', at) + 1;
  return text.substr(at, text.find('\n', at) - at);
}

TEST(MinisignTest, AgreesWithMinisignOnItsOwnSignatures) {
  TempDir dir;
  const KeyPair ours = make_key_pair(dir, "ours");
  const KeyPair other = make_key_pair(dir, "other");
  const auto file = dir / "meterlo";
  // The literal is split after "\x7f" so that the hex escape does not take the following "E" in;
  // 70000 bytes of 'x' follow the 19-byte head.
  write_text(file, std::string("\x7f"
                               "ELF program bytes\n",
                               19) +
                       std::string(70000, 'x'));

  // Signs the file with the given key into dir / out, always with the trusted comment "timestamp:1
  // file:meterlo"; the flag "-l" asks for the legacy algorithm.
  const auto sign = [&](const KeyPair& pair, const std::string& out, const std::string& flags) {
    EXPECT_EQ(run("minisign -S " + flags + " -s " + pair.secret_key.string() + " -m " + file.string() + " -x " +
                  (dir / out).string() + " -t 'timestamp:1 file:meterlo'"),
              0);
    return read_text(dir / out);
  };
  const std::string prehashed = sign(ours, "prehashed.minisig", "");
  const std::string legacy = sign(ours, "legacy.minisig", "-l");
  const std::string foreign = sign(other, "foreign.minisig", "");
  ASSERT_EQ(line_of(legacy, 1).substr(0, 2), "RW");     // "Ed": the legacy tag
  ASSERT_EQ(line_of(prehashed, 1).substr(0, 2), "RU");  // "ED"

  // The algorithm tag turned from "ED" to "Ed": the signature is then taken
  // over the file itself and cannot match.
  std::string retagged_bytes = *base64::decode(line_of(prehashed, 1), base64::kStandard);
  // Byte 1 of the decoded signature is the second letter of its algorithm tag; the key id and the
  // signature bytes stay as they were.
  retagged_bytes[1] = 'd';
  const std::string retagged = replace_line(prehashed, 1, base64::encode(retagged_bytes, base64::kStandard));
  // Only the trusted comment changes; the global signature still covers the old one, so
  // verification must report CommentMismatch.
  const std::string edited_comment = replace_line(prehashed, 2, "trusted comment: timestamp:2 file:meterlo");

  struct Row {
    const char* name;
    std::string signature;
    bool flip_a_byte;
    std::optional<Error::Kind> refused;
  };
  const Row rows[] = {
      {"prehashed", prehashed, false, std::nullopt},
      {"legacy", legacy, false, std::nullopt},
      {"flipped byte", prehashed, true, Error::Kind::SignatureMismatch},
      {"flipped byte, legacy", legacy, true, Error::Kind::SignatureMismatch},
      {"another key", foreign, false, Error::Kind::KeyIdMismatch},
      {"edited trusted comment", edited_comment, false, Error::Kind::CommentMismatch},
      {"changed algorithm tag", retagged, false, Error::Kind::SignatureMismatch},
  };
  const std::string original = read_text(file);
  // parse_public_key and parse_signature take the whole file's text Base64-encoded, not just the
  // Base64 line inside it.
  const auto key = parse_public_key(base64::encode(read_text(ours.public_key), base64::kStandard));
  ASSERT_TRUE(key) << key.error().message();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string bytes = original;
    // Byte 40000 lies in the run of 'x', so one bit of the signed content changes while the file
    // keeps its size.
    if (row.flip_a_byte) bytes[40000] ^= 0x01;
    write_text(file, bytes);
    // The same signature text goes to disk so that minisign -V checks exactly what our parser saw.
    write_text(dir / "row.minisig", row.signature);

    const auto signature = parse_signature(base64::encode(row.signature, base64::kStandard));
    ASSERT_TRUE(signature) << signature.error().message();
    const auto verdict = verify(*key, *signature, file);
    if (row.refused) {
      ASSERT_FALSE(verdict);
      EXPECT_EQ(verdict.error().kind, *row.refused) << verdict.error().message();
    } else {
      EXPECT_TRUE(verdict) << verdict.error().message();
    }
    // minisign always checks against our public key, so the foreign row must fail there as well.
    const int minisign_verdict = run("minisign -V -q -p " + ours.public_key.string() + " -m " + file.string() + " -x " +
                                     (dir / "row.minisig").string());
    // The two must agree both ways: minisign exits 0 exactly when our verify succeeds.
    EXPECT_EQ(minisign_verdict == 0, verdict.has_value()) << "minisign answered " << minisign_verdict;
  }
}

TEST(MinisignTest, ChecksSignaturesMadeWithOpenSsl) {
  // Signature files come from testing::TestSigner instead of the minisign program; each is parsed,
  // checked for its algorithm and verified against the file.
  const testing::TestSigner signer;
  TempDir dir;
  const std::string data = "payload";
  write_text(dir / "file", data);
  const auto key = parse_public_key(signer.public_key_base64());
  ASSERT_TRUE(key);
  for (bool legacy : {false, true}) {
    const auto signature = parse_signature_file(signer.signature_file(data, "c", legacy));
    ASSERT_TRUE(signature);
    EXPECT_EQ(signature->algorithm, legacy ? Algorithm::legacy : Algorithm::prehashed);
    EXPECT_TRUE(verify(*key, *signature, dir / "file"));
  }
  // An empty file has a signature too.
  write_text(dir / "empty", "");
  for (bool legacy : {false, true}) {
    const auto signature = parse_signature_file(signer.signature_file("", "c", legacy));
    ASSERT_TRUE(signature);
    EXPECT_TRUE(verify(*key, *signature, dir / "empty"));
  }
}

TEST(MinisignTest, RefusesWhatIsNotKeyOrSignatureText) {
  const testing::TestSigner signer;
  // Every malformed case is an edit of this one good signature file, made over "x".
  const std::string good = signer.signature_file("x");
  struct Case {
    const char* name;
    std::string text;
    Error::Kind kind;
  };
  // A signature line that decodes to 10 bytes is too short. 74 bytes (2 tag + 8 key id + 64
  // signature) with the unknown tag "XX" pass the length check and are refused as
  // UnsupportedAlgorithm. "three lines" drops the last line, the global signature.
  const Case cases[] = {
      {"empty", "", Error::Kind::Malformed},
      {"three lines", good.substr(0, good.rfind('\n', good.size() - 2) + 1), Error::Kind::Malformed},
      {"no untrusted comment", replace_line(good, 0, "comment: x"), Error::Kind::Malformed},
      {"no trusted comment", replace_line(good, 2, "comment: x"), Error::Kind::Malformed},
      {"signature not Base64", replace_line(good, 1, "!!!!"), Error::Kind::Malformed},
      {"short signature", replace_line(good, 1, base64::encode("ED12345678", base64::kStandard)),
       Error::Kind::Malformed},
      {"unknown algorithm", replace_line(good, 1, base64::encode("XX" + std::string(72, 'a'), base64::kStandard)),
       Error::Kind::UnsupportedAlgorithm},
      {"short global signature", replace_line(good, 3, base64::encode("abc", base64::kStandard)),
       Error::Kind::Malformed},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_signature_file(c.text);
    ASSERT_FALSE(parsed) << c.name;
    EXPECT_EQ(parsed.error().kind, c.kind) << c.name << ": " << parsed.error().message();
  }
  EXPECT_EQ(parse_signature("not base64!").error().kind, Error::Kind::NotBase64);
  EXPECT_EQ(parse_public_key("not base64!").error().kind, Error::Kind::NotBase64);
  const std::string key = signer.public_key_file();
  // A public key decodes to 42 bytes (2 tag + 8 key id + 32 key); "Xx" plus 40 bytes keeps that
  // length, so only the tag is wrong.
  EXPECT_EQ(parse_public_key_file(replace_line(key, 1, base64::encode("Xx" + std::string(40, 'k'), base64::kStandard)))
                .error()
                .kind,
            Error::Kind::UnsupportedAlgorithm);
  // Any line after the key file's two lines makes it malformed.
  EXPECT_EQ(parse_public_key_file(key + "extra\n").error().kind, Error::Kind::Malformed);
}

}  // namespace
}  // namespace meterlo::update::minisign
