/*
 * Exercises the opencode file helpers against a temporary home folder. It checks the path built
 * from a headless shell, the shape of the exported credential, and reading and writing auth.json
 * in each state it can be found in. Write tests compare the exact indented text and the permission
 * bits of the file and its folders, and check that no staging entry is left beside the file.
 * Failure cases check that the reader and the writer report the same text and that the file's
 * bytes and mode stay unchanged.
 */
#include "integration/opencode_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>

#include "app/headless_shell.h"
#include "meterlo/strict_json.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using meterlo::integration::compact_json_text;
using meterlo::integration::JsonValue;
using meterlo::integration::opencode::opencode_auth_path;
using meterlo::integration::opencode::opencode_auth_value;
using meterlo::integration::opencode::read_opencode_entry;
using meterlo::integration::opencode::write_opencode_entry;
using meterlo::testing::read_text;
using meterlo::testing::TempDir;
using meterlo::testing::write_text;
using tessun::AuthCredential;
using tessun::AuthCredentialType;
using tessun::ProviderKind;

AuthCredential openai_credential() {
  // The fields are, in order: provider, type, access, refresh, expires and account id, as the
  // expected texts below confirm.
  return AuthCredential{ProviderKind::openai, AuthCredentialType::oauth, "at-1", "rt-1", 1700000000000, "acct-9"};
}

JsonValue openai_value() {
  return opencode_auth_value(openai_credential());
}

// Names in a folder, to see that no staging file or folder is left behind.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// Permission bits of a file or folder (not following a final link).
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  // When lstat fails, 07777 is returned, which matches none of the expected modes, so a missing
  // entry fails the check.
  if (::lstat(path.c_str(), &info) != 0) return 07777;
  return info.st_mode & 07777;
}

// A home folder of its own; the opencode file in it.
class OpencodeFileTest : public ::testing::Test {
 protected:
  // Mirrors the path opencode_auth_path builds from the same home, so tests can reach the file
  // without a shell.
  fs::path opencode_dir() const { return home_ / ".local" / "share" / "opencode"; }
  fs::path auth_file() const { return opencode_dir() / "auth.json"; }

  TempDir home_;
};

TEST_F(OpencodeFileTest, PathLiesUnderTheShellsHomeFolder) {
  // The callback is ignored; only the home folder setting matters. An empty home and a relative
  // home each give their own text.
  meterlo::app::HeadlessShell shell([](std::string_view, std::string_view) {});
  shell.set_home_dir(home_.path());
  auto path = opencode_auth_path(shell);
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, home_.path() / ".local" / "share" / "opencode" / "auth.json");

  shell.set_home_dir("");
  EXPECT_EQ(opencode_auth_path(shell).error(), "Failed to get home directory: no home folder is known");
  shell.set_home_dir("relative/home");
  EXPECT_EQ(opencode_auth_path(shell).error(), "Failed to get home directory: the home folder is not an absolute path");
}

TEST_F(OpencodeFileTest, ExportedValueDropsProviderAndSortsKeys) {
  // Covers a credential with an account id, one without, and a negative expiry that stays an
  // integer.
  const std::pair<AuthCredential, std::string> cases[] = {
      {openai_credential(),
       R"({"access":"at-1","accountId":"acct-9","expires":1700000000000,"refresh":"rt-1","type":"oauth"})"},
      {AuthCredential{ProviderKind::z_ai, AuthCredentialType::api_key, "zk", "", 0, std::nullopt},
       R"({"access":"zk","expires":0,"refresh":"","type":"api_key"})"},
      {AuthCredential{ProviderKind::anthropic, AuthCredentialType::oauth, "a", "r", -1, std::nullopt},
       R"({"access":"a","expires":-1,"refresh":"r","type":"oauth"})"},
  };
  for (const auto& [credential, text] : cases) EXPECT_EQ(compact_json_text(opencode_auth_value(credential)), text);
}

TEST_F(OpencodeFileTest, ExportCreatesPrivateFoldersAndFile) {
  // ".local" exists already and keeps its mode; the folders below it are new.
  fs::create_directory(home_.path() / ".local");
  fs::permissions(home_.path() / ".local", static_cast<fs::perms>(0755));

  // Nothing below .local exists yet, so share and opencode are both created before the file is
  // written.
  ASSERT_TRUE(write_opencode_entry(auth_file(), "openai", openai_value()));

  EXPECT_EQ(read_text(auth_file()),
            "{\n"
            "  \"openai\": {\n"
            "    \"access\": \"at-1\",\n"
            "    \"accountId\": \"acct-9\",\n"
            "    \"expires\": 1700000000000,\n"
            "    \"refresh\": \"rt-1\",\n"
            "    \"type\": \"oauth\"\n"
            "  }\n"
            "}");
  EXPECT_EQ(mode_of(auth_file()), 0600u);
  EXPECT_EQ(mode_of(opencode_dir()), 0700u);
  EXPECT_EQ(mode_of(home_.path() / ".local" / "share"), 0700u);
  EXPECT_EQ(mode_of(home_.path() / ".local"), 0755u);
  // Only auth.json remains, so the atomic write left no staging file behind.
  EXPECT_EQ(names_in(opencode_dir()), std::set<std::string>{"auth.json"});

  auto entry = read_opencode_entry(auth_file(), "openai");
  ASSERT_TRUE(entry) << entry.error();
  ASSERT_TRUE(entry->has_value());
  EXPECT_EQ(compact_json_text(**entry), compact_json_text(openai_value()));
}

TEST_F(OpencodeFileTest, ExportKeepsOtherEntriesAndReordersKeys) {
  // Unknown providers and members, another key order, floats and spacing.
  write_text(auth_file(),
             R"({ "zeta" : {"type":"wellknown","key":"k","extra":[1, 2.5, {"b":null,"a":1e21}]},
                  "openai": {"type":"oauth","access":"old","note":"gone after export"},
                  "anthropic": {"type":"oauth","refresh":"ar","access":"aa","expires":5} })"
             "\n");
  fs::permissions(auth_file(), static_cast<fs::perms>(0644));

  // The openai entry is replaced whole, so its note member goes. Anthropic and zeta are only
  // re-sorted and re-indented, with their numbers kept as written.
  ASSERT_TRUE(write_opencode_entry(auth_file(), "openai", openai_value()));

  EXPECT_EQ(read_text(auth_file()),
            "{\n"
            "  \"anthropic\": {\n"
            "    \"access\": \"aa\",\n"
            "    \"expires\": 5,\n"
            "    \"refresh\": \"ar\",\n"
            "    \"type\": \"oauth\"\n"
            "  },\n"
            "  \"openai\": {\n"
            "    \"access\": \"at-1\",\n"
            "    \"accountId\": \"acct-9\",\n"
            "    \"expires\": 1700000000000,\n"
            "    \"refresh\": \"rt-1\",\n"
            "    \"type\": \"oauth\"\n"
            "  },\n"
            "  \"zeta\": {\n"
            "    \"extra\": [\n"
            "      1,\n"
            "      2.5,\n"
            "      {\n"
            "        \"a\": 1e21,\n"
            "        \"b\": null\n"
            "      }\n"
            "    ],\n"
            "    \"key\": \"k\",\n"
            "    \"type\": \"wellknown\"\n"
            "  }\n"
            "}");
  // A file that opencode created readable for others is narrowed as well.
  EXPECT_EQ(mode_of(auth_file()), 0600u);
  EXPECT_EQ(names_in(opencode_dir()), std::set<std::string>{"auth.json"});
}

TEST_F(OpencodeFileTest, EntryIsReadWhateverItsTypeAndAbsentWhenNothingIsThere) {
  // With no folder at all, stat fails, and the read reports an empty result rather than an error.
  auto missing_file = read_opencode_entry(auth_file(), "openai");
  ASSERT_TRUE(missing_file) << missing_file.error();
  EXPECT_FALSE(missing_file->has_value());
  EXPECT_FALSE(fs::exists(opencode_dir()));  // reading creates nothing

  // Any JSON type under the key is returned as it is, including null and a fractional expiry. An
  // array root or a string root holds no entry.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {R"({"openai":"text","google":{}})", R"("text")"},
      {R"({"openai":null})", "null"},
      {R"({"openai":{"expires":1.0}})", R"({"expires":1.0})"},
      {R"({"google":{}})", std::nullopt},
      {R"([{"openai":{}}])", std::nullopt},
      {R"("openai")", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    write_text(auth_file(), text);
    auto entry = read_opencode_entry(auth_file(), "openai");
    ASSERT_TRUE(entry) << text << ": " << entry.error();
    ASSERT_EQ(entry->has_value(), expected.has_value()) << text;
    if (expected) {
      EXPECT_EQ(compact_json_text(**entry), *expected) << text;
    }
  }
}

// The array root is discarded rather than kept under some key, so the result holds only the new
// entry.
TEST_F(OpencodeFileTest, ANonObjectRootIsReplacedByTheEntry) {
  write_text(auth_file(), "[1, 2, 3]");
  ASSERT_TRUE(write_opencode_entry(auth_file(), "openai", openai_value()));
  auto root = meterlo::json::parse_strict(read_text(auth_file()));
  ASSERT_TRUE(root);
  EXPECT_EQ(compact_json_text(*root), R"({"openai":)" + compact_json_text(openai_value()) + "}");
}

TEST_F(OpencodeFileTest, UnparsableFilesAreRefusedAndLeftUntouched) {
  const std::string format = "Invalid Opencode auth file format: ";
  // Each case pairs file text with the reader's error; positions are the reader's line and column.
  // 200 nested brackets exceed the reader's depth limit. The two duplicate cases give the same
  // bare text whatever the key.
  const std::pair<std::string, std::string> cases[] = {
      {"", format + "EOF while parsing a value at line 1 column 1"},
      {R"({"openai":{"access":"sk-secret-value")", format + "EOF while parsing a value at line 1 column 38"},
      {R"({"openai":{"access":"sk-secret-value"}} trailing)", format + "trailing characters at line 1 column 43"},
      {R"({"openai":{"access":sk-secret-value}})", format + "syntax error at line 1 column 21"},
      // The duplicate key is a piece of the file and stays out of the text.
      {R"({"openai":1,"openai":2})", format + "duplicate field"},
      {R"({"sk-secret-value":1,"sk-secret-value":2})", format + "duplicate field"},
      {std::string(200, '[') + std::string(200, ']'), format + "recursion limit exceeded"},
      {"{\"openai\":\"\xff\"}", "Failed to read Opencode auth file: stream did not contain valid UTF-8"},
  };
  for (const auto& [text, error] : cases) {
    write_text(auth_file(), text);
    fs::permissions(auth_file(), static_cast<fs::perms>(0644));

    auto read = read_opencode_entry(auth_file(), "openai");
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error(), error);

    // The writer must fail with the same text before touching anything. The bytes and the 0644
    // mode stay, and no staging file appears.
    auto written = write_opencode_entry(auth_file(), "openai", openai_value());
    ASSERT_FALSE(written) << text;
    EXPECT_EQ(written.error(), read.error());
    EXPECT_EQ(read_text(auth_file()), text);
    EXPECT_EQ(mode_of(auth_file()), 0644u);
    EXPECT_EQ(names_in(opencode_dir()), std::set<std::string>{"auth.json"});
  }
}

TEST_F(OpencodeFileTest, UnreadableEntriesAreNeverReplaced) {
  // A folder where the file should be cannot be read.
  fs::create_directories(auth_file() / "inside");
  // stat succeeds on the folder, so both calls try to read it and fail with EISDIR's text. The
  // writer never falls back to an empty object here.
  auto read = read_opencode_entry(auth_file(), "openai");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "Failed to read Opencode auth file: Is a directory");
  auto written = write_opencode_entry(auth_file(), "openai", openai_value());
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "Failed to read Opencode auth file: Is a directory");
  EXPECT_TRUE(fs::is_directory(auth_file() / "inside"));
}

TEST_F(OpencodeFileTest, AnEntryThatCannotBeLookedAtIsNoEntryForTheComparisonButStopsTheExport) {
  // "opencode" is a file, so nothing can be looked up beneath it.
  write_text(opencode_dir(), "not a folder");
  // stat of a path beneath a file fails with ENOTDIR. The reader treats that as absence, but the
  // writer refuses because the failure is not ENOENT.
  auto read = read_opencode_entry(auth_file(), "openai");
  ASSERT_TRUE(read) << read.error();
  EXPECT_FALSE(read->has_value());

  auto written = write_opencode_entry(auth_file(), "openai", openai_value());
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "Failed to read Opencode auth file: Not a directory");
  EXPECT_EQ(read_text(opencode_dir()), "not a folder");
}

TEST_F(OpencodeFileTest, FolderCreationFailureIsReported) {
  // The upward walk counts the .local file as existing, so mkdir of share beneath it reports
  // ENOTDIR.
  write_text(home_.path() / ".local", "a file in the way");
  auto written = write_opencode_entry(auth_file(), "openai", openai_value());
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "Failed to create Opencode directory: Not a directory");
  // A bare file name has no parent path and is refused before any file system access.
  EXPECT_EQ(write_opencode_entry("auth.json", "openai", openai_value()).error(), "Invalid Opencode path");
}

TEST_F(OpencodeFileTest, AFileBehindALinkIsReplacedWhereTheLinkPoints) {
  const fs::path real = home_.path() / "dotfiles" / "opencode-auth.json";
  write_text(real, R"({"google":{"access":"g"}})");
  fs::create_directories(opencode_dir());
  fs::create_symlink(real, auth_file());

  // auth.json is a link into another folder of the home, holding only a google entry.
  ASSERT_TRUE(write_opencode_entry(auth_file(), "openai", openai_value()));

  // The link stays, and its target takes the new content with mode 0600 while keeping the google
  // entry. No staging file is left in the target's folder.
  EXPECT_TRUE(fs::is_symlink(auth_file()));
  EXPECT_EQ(mode_of(real), 0600u);
  auto entry = read_opencode_entry(auth_file(), "google");
  ASSERT_TRUE(entry && entry->has_value());
  EXPECT_EQ(compact_json_text(**entry), R"({"access":"g"})");
  EXPECT_EQ(names_in(real.parent_path()), std::set<std::string>{"opencode-auth.json"});
}

}  // namespace
