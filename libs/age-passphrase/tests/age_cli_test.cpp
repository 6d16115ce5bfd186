// Interop with the reference `age` command-line tool: files in both
// directions, and the tool's own files that we must refuse. The tool reads
// passphrases only from a terminal, so it runs under age_tty.py.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "age_passphrase/age.h"
#include "temp_dir.h"
#include "test_files.h"

// Declared for run, which copies the inherited environment into the child's.
extern char** environ;

namespace meterlo::age {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::bytes_of;
using Kind = AgeError::Kind;

// Small enough that each file in these tests derives its key quickly.
constexpr int kFastWorkFactor = 10;
// The work factor `age -p` writes.
constexpr int kAgeCliWorkFactor = 18;
const char* const kPassphraseText = "correct horse battery staple";
// Eight Hangul syllables: 24 bytes of UTF-8 typed at the terminal.
const char* const kHangulPassphrase =
    "\xEA\xB0\x80\xEB\x82\x98\xEB\x8B\xA4\xEB\x9D\xBC\xEB\xA7\x88\xEB\xB0\x94\xEC\x82\xAC\xEC\x95\x84";

// Searches each PATH entry in order for an executable file with this name.
std::optional<fs::path> find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::string_view rest(path);
  while (true) {
    const std::size_t colon = rest.find(':');
    // substr with npos takes the rest of the string, so the last entry needs no special case.
    const fs::path candidate = fs::path(rest.substr(0, colon)) / name;
    // An empty entry yields a bare name with no parent directory and is skipped, not looked up
    // relative to the working directory.
    if (!candidate.parent_path().empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened reads as empty.
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& path, std::span<const unsigned char> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

struct Outcome {
  // Stays -1 when the program could not be started.
  int status = -1;
  std::string output;  // what the program printed, for failure messages
};

// Runs `argv` with standard input from /dev/null and its output collected in
// `log`; `passphrase`, when given, is what age_tty.py types at the prompts.
Outcome run(const std::vector<std::string>& argv, const std::optional<std::string>& passphrase, const fs::path& log) {
  // Any inherited AGE_TTY_PASSPHRASE is dropped, so the child sees only the one passed here, or
  // none.
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (!std::string_view(*e).starts_with("AGE_TTY_PASSPHRASE=")) env.emplace_back(*e);
  }
  if (passphrase) env.push_back("AGE_TTY_PASSPHRASE=" + *passphrase);
  std::vector<char*> envp;
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  // Copied because posix_spawnp takes non-const char pointers into the strings.
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& arg : args) argp.push_back(arg.data());
  argp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // Created or truncated on each run, so the log holds only this program's output.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Standard error goes to the same log, so failure messages show both streams.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = 0;
  Outcome result;
  // posix_spawnp searches PATH for argp[0] and returns an error number instead of setting errno.
  const int spawned = posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    result.output = "could not start " + argv[0];
    return result;
  }
  int status = 0;
  // Retried when a signal interrupts the wait, so the child is reaped before its status is read.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by a signal reports 128 plus the signal number, so it never looks like a
  // success.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.output = testing::text_of(read_file(log));
  return result;
}

class AgeCli : public ::testing::Test {
 protected:
  // Looked up once for the whole suite; the static members are shared by every test.
  static void SetUpTestSuite() {
    age_ = find_program("age");
    age_keygen_ = find_program("age-keygen");
    python_ = find_program("python3");
  }

  void SetUp() override {
    // Every test needs all three programs, so if any is missing each test is skipped, not failed.
    if (!age_ || !age_keygen_ || !python_) GTEST_SKIP() << "the age tool (or python3) is not installed";
  }

  fs::path path(const std::string& name) const { return dir_ / name; }

  // Runs the age tool on the terminal helper.
  Outcome age(std::vector<std::string> args, const std::optional<std::string>& passphrase = std::nullopt) {
    // The helper is given age's path and the arguments, and types the passphrase at age's prompts.
    args.insert(args.begin(), {python_->string(), METERLO_AGE_TTY_HELPER, age_->string()});
    return run(args, passphrase, path("log.txt"));
  }

  // Decrypts `file` with `age -d`; the plaintext when it succeeds.
  std::optional<Bytes> age_decrypt(std::span<const unsigned char> file, const std::string& passphrase) {
    write_file(path("in.age"), file);
    // Removed first so that a plaintext left by an earlier call cannot be read as this call's
    // output.
    fs::remove(path("out.bin"));
    // Kept in last_ so that assertions can print age's output.
    last_ = age({"-d", "-o", path("out.bin").string(), path("in.age").string()}, passphrase);
    if (last_.status != 0) return std::nullopt;
    return read_file(path("out.bin"));
  }

  // Encrypts `plaintext` with `age -p` (armored with `-a` when asked).
  Bytes age_encrypt(std::span<const unsigned char> plaintext, const std::string& passphrase, bool armor = false) {
    write_file(path("plain.bin"), plaintext);
    std::vector<std::string> args{"-p", "-o", path("out.age").string(), path("plain.bin").string()};
    if (armor) args.insert(args.begin(), "-a");
    last_ = age(args, passphrase);
    EXPECT_EQ(last_.status, 0) << last_.output;
    return read_file(path("out.age"));
  }

  // A new X25519 identity in `name`; returns its recipient.
  std::string new_recipient(const std::string& name) {
    // age-keygen -o writes a new identity, and -y then prints the recipient for it.
    Outcome made = run({age_keygen_->string(), "-o", path(name).string()}, std::nullopt, path("log.txt"));
    EXPECT_EQ(made.status, 0) << made.output;
    Outcome shown = run({age_keygen_->string(), "-y", path(name).string()}, std::nullopt, path("log.txt"));
    EXPECT_EQ(shown.status, 0) << shown.output;
    std::string recipient = shown.output;
    while (!recipient.empty() && (recipient.back() == '\n' || recipient.back() == '\r')) recipient.pop_back();
    EXPECT_TRUE(recipient.starts_with("age1")) << recipient;
    return recipient;
  }

  Bytes age_encrypt_to(std::span<const unsigned char> plaintext, const std::vector<std::string>& recipients,
                       bool armor = false) {
    write_file(path("plain.bin"), plaintext);
    std::vector<std::string> args{"-o", path("out.age").string()};
    if (armor) args.push_back("-a");
    // Each recipient gets its own -r flag.
    for (const auto& recipient : recipients) args.insert(args.end(), {"-r", recipient});
    args.push_back(path("plain.bin").string());
    // No passphrase is typed, since recipient files are written without a prompt.
    last_ = age(args);
    EXPECT_EQ(last_.status, 0) << last_.output;
    return read_file(path("out.age"));
  }

  static inline std::optional<fs::path> age_;
  static inline std::optional<fs::path> age_keygen_;
  static inline std::optional<fs::path> python_;
  meterlo::testing::TempDir dir_;
  Outcome last_;
};

Bytes ours(std::span<const unsigned char> plaintext, const char* passphrase = kPassphraseText,
           int work_factor = kFastWorkFactor) {
  auto file = encrypt(plaintext, SecretString(passphrase), work_factor);
  // Throws so that the table's lambdas can build files without a Result to check.
  if (!file) throw std::runtime_error(file.error().to_string());
  return std::move(*file);
}

// Copies the SecureBytes into ordinary Bytes so they compare with the plaintext.
Bytes plain_of(const SecureBytes& bytes) {
  return Bytes(bytes.begin(), bytes.end());
}

// Our files, decrypted by age.

class AgeCliSizes : public AgeCli, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(AgeCliSizes, AgeDecryptsOurFile) {
  const auto plaintext = testing::pseudo_random(GetParam(), 31);
  const auto decrypted = age_decrypt(ours(plaintext), kPassphraseText);
  ASSERT_TRUE(decrypted) << last_.output;
  EXPECT_EQ(*decrypted, plaintext);
}

// Sizes around the 65536-byte chunk. 65535 is one short chunk and 65536 exactly one full last
// chunk. 65537 is a full chunk and a one-byte last chunk, and 131072 is two full chunks.
INSTANTIATE_TEST_SUITE_P(Sizes, AgeCliSizes, ::testing::Values(0, 1, 1000, 65535, 65536, 65537, 131072, 300000));

TEST_F(AgeCli, AgeDecryptsOurFileWithAMultiBytepassphrase) {
  const auto plaintext = bytes_of("{\"formatVersion\":1,\"appVersion\":\"0.5.4\"}");
  const auto decrypted = age_decrypt(ours(plaintext, kHangulPassphrase), kHangulPassphrase);
  ASSERT_TRUE(decrypted) << last_.output;
  EXPECT_EQ(*decrypted, plaintext);
}

TEST_F(AgeCli, AgeDecryptsOurFileAtItsOwnWorkFactor) {
  const auto plaintext = bytes_of("written at 2^18");
  // 2^18 is what age -p itself writes, so age must accept it from us as well.
  const auto decrypted = age_decrypt(ours(plaintext, kPassphraseText, kAgeCliWorkFactor), kPassphraseText);
  ASSERT_TRUE(decrypted) << last_.output;
  EXPECT_EQ(*decrypted, plaintext);
}

TEST_F(AgeCli, AgeDecryptsAFileAssembledByTheTestHelpers) {
  // Checks the helpers that build the hostile files below.
  const auto key = testing::file_key(0x42);
  // 70000 bytes span a full chunk and a 4464-byte last chunk.
  const auto plaintext = testing::pseudo_random(70000, 32);
  const auto file = testing::file({testing::scrypt_stanza(key, kPassphraseText, kFastWorkFactor)}, key,
                                  testing::payload(key, testing::chunks_of(plaintext)));
  const auto decrypted = age_decrypt(file, kPassphraseText);
  ASSERT_TRUE(decrypted) << last_.output;
  EXPECT_EQ(*decrypted, plaintext);
}

// Files that both age and we refuse.

struct SharedRefusal {
  const char* name;
  std::function<Bytes()> make;
  Kind kind;
};

// Lets gtest name each case by its name field in its output.
void PrintTo(const SharedRefusal& param, std::ostream* os) {
  *os << param.name;
}

class AgeCliRefusals : public AgeCli, public ::testing::WithParamInterface<SharedRefusal> {};

TEST_P(AgeCliRefusals, BothRefuse) {
  const Bytes file = GetParam().make();
  // The limit is kMaxWorkFactor, so no refusal here comes from the work factor.
  const auto ours_result = decrypt(file, SecretString(kPassphraseText), kMaxWorkFactor);
  ASSERT_FALSE(ours_result);
  EXPECT_EQ(ours_result.error().kind(), GetParam().kind) << ours_result.error().to_string();
  EXPECT_FALSE(age_decrypt(file, kPassphraseText)) << "age accepted it";
  EXPECT_NE(last_.status, 0);
}

Bytes flip(Bytes file, std::size_t from_end) {
  // Flips the low bit of the byte from_end places before the end; from_end 1 is the last byte,
  // inside the last chunk's tag.
  file.at(file.size() - from_end) ^= 0x01;
  return file;
}

Bytes built(const std::vector<testing::Chunk>& chunks, bool with_x25519 = false) {
  const auto key = testing::file_key(0x24);
  std::vector<detail::Stanza> stanzas{testing::scrypt_stanza(key, kPassphraseText, kFastWorkFactor)};
  if (with_x25519) {
    stanzas.push_back(testing::other_stanza("X25519", {"TiF6JYDM8xp4hwj4Ts3t7h5JPYJjm2hfGZmMBhOWQ1s"}, 32));
  }
  return testing::file(stanzas, key, testing::payload(key, chunks));
}

const Bytes kSmall = testing::pseudo_random(1000, 33);
const Bytes kChunk = testing::pseudo_random(65536, 34);

INSTANTIATE_TEST_SUITE_P(
    Table, AgeCliRefusals,
    ::testing::Values(SharedRefusal{"WrongPassphrase", [] { return ours(kSmall, "not the passphrase"); },
                                    Kind::IncorrectPassphrase},
                      SharedRefusal{"FlippedPayloadByte", [] { return flip(ours(kSmall), 100); }, Kind::PayloadDamaged},
                      SharedRefusal{"FlippedTagByte", [] { return flip(ours(kSmall), 1); }, Kind::PayloadDamaged},
                      SharedRefusal{"FlippedMacCharacter",
                                    [] {
                                      Bytes file = ours(kSmall);
                                      const std::string text = testing::text_of(file);
                                      // Five past "\n--- " is the first character of the MAC.
                                      const std::size_t at = text.find("\n--- ") + 5;
                                      // Swapping between A and B always changes the character
                                      // while keeping it Base64.
                                      file[at] = file[at] == 'A' ? 'B' : 'A';
                                      return file;
                                    },
                                    Kind::HeaderMacMismatch},
                      SharedRefusal{"TruncatedLastChunk",
                                    [] {
                                      Bytes file = ours(kSmall);
                                      // Dropping the final byte leaves the last chunk's tag short,
                                      // so the tag check fails.
                                      file.pop_back();
                                      return file;
                                    },
                                    Kind::PayloadDamaged},
                      SharedRefusal{"MissingLastChunk",
                                    [] {
                                      Bytes file = ours(testing::pseudo_random(100000, 35));
                                      // 100000 bytes seal as a 65536-byte chunk and a 34464-byte
                                      // last chunk. Keeping the header, the 16-byte nonce and one
                                      // sealed full chunk removes the last chunk entirely. The
                                      // stream then ends on a chunk not marked last.
                                      file.resize(testing::header_size(file) + 16 + 65536 + 16);
                                      return file;
                                    },
                                    Kind::PayloadTruncated},
                      SharedRefusal{"TrailingByteAfterFullLastChunk",
                                    [] {
                                      Bytes file = ours(kChunk);
                                      // The full sealed chunk is followed by one more byte. That
                                      // chunk opens only with the last-chunk nonce, and data is
                                      // left after it.
                                      file.push_back(0);
                                      return file;
                                    },
                                    Kind::TrailingData},
                      SharedRefusal{"EmptyLastChunkAfterFullChunk",
                                    [] {
                                      // A full chunk followed by an empty last chunk, where the
                                      // full chunk should itself have been the last.
                                      return built({{kChunk, false}, {{}, true}});
                                    },
                                    Kind::EmptyLastChunk},
                      SharedRefusal{"FullChunkNotMarkedLast",
                                    [] {
                                      // A single full chunk not marked last, with nothing after
                                      // it, reads as a stream whose end was cut off.
                                      return built({{kChunk, false}});
                                    },
                                    Kind::PayloadTruncated},
                      SharedRefusal{"ScryptNextToX25519",
                                    [] {
                                      // Adds a recipient stanza beside the scrypt one, which a
                                      // passphrase file must not have.
                                      return built({{kSmall, true}}, true);
                                    },
                                    Kind::ScryptNotAlone}),
    [](const auto& test) { return std::string(test.param.name); });

// Files written by age, read by us.

TEST_F(AgeCli, WeDecryptAgeFilesOfEverySize) {
  // 0 gives an empty last chunk, 65536 one full chunk, and 150000 three chunks.
  for (const std::size_t size : {std::size_t{0}, std::size_t{65536}, std::size_t{150000}}) {
    const auto plaintext = testing::pseudo_random(size, 36);
    const auto file = age_encrypt(plaintext, kPassphraseText);
    // age writes at 2^18, so that is enough as the limit.
    const auto decrypted = decrypt(file, SecretString(kPassphraseText), kAgeCliWorkFactor);
    ASSERT_TRUE(decrypted) << size << ": " << decrypted.error().to_string();
    EXPECT_EQ(plain_of(*decrypted), plaintext) << size;
  }
}

TEST_F(AgeCli, WeDecryptAnAgeFileWithAMultiBytePassphrase) {
  const auto plaintext = bytes_of("typed in Hangul");
  const auto file = age_encrypt(plaintext, kHangulPassphrase);
  const auto decrypted = decrypt(file, SecretString(kHangulPassphrase), kAgeCliWorkFactor);
  ASSERT_TRUE(decrypted) << decrypted.error().to_string();
  EXPECT_EQ(plain_of(*decrypted), plaintext);
}

TEST_F(AgeCli, WeRefuseDamagedAgeFiles) {
  const auto file = age_encrypt(testing::pseudo_random(150000, 37), kPassphraseText);
  const SecretString passphrase(kPassphraseText);
  const auto kind_of = [&](std::span<const unsigned char> input, const SecretString& with, int max) {
    const auto result = decrypt(input, with, max);
    return result ? std::optional<Kind>() : std::optional<Kind>(result.error().kind());
  };
  EXPECT_EQ(kind_of(file, SecretString("wrong passphrase"), kMaxWorkFactor), Kind::IncorrectPassphrase);
  // 17 is below the 18 in age's stanza, so the file is refused before any derivation.
  EXPECT_EQ(kind_of(file, passphrase, kAgeCliWorkFactor - 1), Kind::WorkFactorTooLarge);
  // 150000 bytes seal as 65552, 65552 and 18944 bytes. 70000 from the end passes the last chunk
  // and lands in the second one.
  EXPECT_EQ(kind_of(flip(file, 70000), passphrase, kMaxWorkFactor), Kind::PayloadDamaged);
  // One byte short shortens the last chunk, and its tag then fails.
  EXPECT_EQ(kind_of(std::span(file).first(file.size() - 1), passphrase, kMaxWorkFactor), Kind::PayloadDamaged);
  const std::size_t header_size = testing::header_size(file);
  // Ends exactly after two full sealed chunks. Neither opens as last, so the stream runs out at a
  // chunk boundary.
  EXPECT_EQ(kind_of(std::span(file).first(header_size + 16 + 2 * (65536 + 16)), passphrase, kMaxWorkFactor),
            Kind::PayloadTruncated);
  Bytes longer = file;
  longer.push_back(0);
  // The extra byte makes the last chunk 18945 bytes, still short, so it is opened as last and its
  // tag fails. The result is PayloadDamaged, not TrailingData.
  EXPECT_EQ(kind_of(longer, passphrase, kMaxWorkFactor), Kind::PayloadDamaged);
}

TEST_F(AgeCli, WeRefuseX25519Files) {
  const std::string first = new_recipient("key1.txt");
  const std::string second = new_recipient("key2.txt");
  // One and two recipients, so a header with several recipient stanzas is refused too.
  for (const auto& recipients : {std::vector<std::string>{first}, std::vector<std::string>{first, second}}) {
    const auto file = age_encrypt_to(bytes_of("for a key, not a passphrase"), recipients);
    const auto result = decrypt(file, SecretString(kPassphraseText), kMaxWorkFactor);
    ASSERT_FALSE(result) << recipients.size();
    EXPECT_EQ(result.error().kind(), Kind::NotPassphraseEncrypted);
    // The user-facing message is checked as well as the kind.
    EXPECT_EQ(result.error().to_string(), "Backup file does not use passphrase encryption.");
  }
}

TEST_F(AgeCli, WeRefuseArmoredFiles) {
  const auto armored = age_encrypt(bytes_of("armored"), kPassphraseText, true);
  ASSERT_TRUE(testing::text_of(armored).starts_with("-----BEGIN AGE ENCRYPTED FILE-----"));
  const auto result = decrypt(armored, SecretString(kPassphraseText), kMaxWorkFactor);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), Kind::Armored);

  // An armored recipient file is also expected to give Armored rather than NotPassphraseEncrypted.
  const auto armored_x25519 = age_encrypt_to(bytes_of("armored"), {new_recipient("key.txt")}, true);
  const auto x25519_result = decrypt(armored_x25519, SecretString(kPassphraseText), kMaxWorkFactor);
  ASSERT_FALSE(x25519_result);
  EXPECT_EQ(x25519_result.error().kind(), Kind::Armored);
}

}  // namespace
}  // namespace meterlo::age
