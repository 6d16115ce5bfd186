// The updater against a fake feed and download server on loopback, with a
// signing key made in the test.
#include "update/updater.h"

#include <elf.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <optional>

#include "fake_server.h"
#include "temp_dir.h"
#include "update/tests/fake_dpkg.h"
#include "update/tests/test_archive.h"
#include "update/tests/test_signing.h"
#include "update/tests/unprivileged.h"

namespace meterlo::update {
namespace {

using meterlo::testing::FakeServer;
using meterlo::testing::read_text;
using meterlo::testing::TempDir;
using meterlo::testing::write_text;
using testing::AsTestUser;
using testing::hand_to_test_user;
using testing::program_pair_archive;
using testing::TestSigner;
using testing::write_dpkg_database;

// Builds a one-entry feed document with fixed notes and pub_date around the given version, URL and
// signature. The three strings go in unescaped, so a quote or backslash in any of them would break
// the JSON.
std::string feed_json(const std::string& version, const std::string& url, const std::string& signature) {
  return R"({"version":")" + version + R"(","notes":"n","pub_date":"2025-06-01T12:00:00Z","url":")" + url +
         R"(","signature":")" + signature + R"("})";
}

// Both paths default to places that do not exist, so a check-only test needs no installed program
// and no package database. Every feed version in these tests is compared against the running
// version set here, 0.5.4.
UpdaterOptions options_for(const std::vector<std::string>& endpoints, const std::string& key,
                           const std::filesystem::path& target = "/nonexistent/meterlo",
                           const std::filesystem::path& dpkg_admin_dir = "/nonexistent/dpkg") {
  UpdaterOptions options;
  options.dpkg_admin_dir = dpkg_admin_dir;
  options.endpoints = endpoints;
  options.public_key = key;
  options.current_version = "0.5.4";
  options.url_policy = UrlPolicy::loopback_only;
  options.user_agent = "meterlo-updater-test";
  options.target = target;
  return options;
}

// Each case gives two feed addresses, asked in order; the second matters only when the first gives
// no usable answer. For example, in "newer" the first serves 0.5.5, so the second's 500 never
// decides anything. In "first 500, second valid" the first fails and 0.5.5 comes from the second.
TEST(UpdaterCheckTest, FeedTable) {
  const TestSigner signer;
  FakeServer first, second;
  // The offer every fallback case ends on. Only check() runs in this test, so its URL is never
  // fetched and its signature is never verified.
  const std::string top = feed_json("0.5.5", "http://127.0.0.1:1/top", "c2ln");
  struct Case {
    const char* name;
    int first_status;
    std::string first_body;
    int second_status;
    std::string second_body;
    // The three outcomes map onto check()'s nested result: null means the outer Result holds an
    // error, "" means success with an empty optional, and a version string means success with that
    // version found.
    const char* found;  // version; "" none; null: the check fails
  };
  // Comparison follows semantic versioning against 0.5.4: 0.5.4-rc.1 sorts before 0.5.4 and is not
  // offered, 0.5.5-rc.1 is newer and is offered, and +build.2 is ignored, so it counts as the same
  // version. An entry that fails validation (bad pub_date, no signature, one mebibyte of notes) is
  // treated like an unusable answer, and the check fails when the second address gives nothing
  // valid either.
  const Case cases[] = {
      {"204", 204, "", 200, top, ""},
      {"same version", 200, feed_json("0.5.4", "u", "s"), 200, top, ""},
      {"older version", 200, feed_json("0.5.3", "u", "s"), 200, top, ""},
      {"newer", 200, top, 500, "", "0.5.5"},
      {"pre-release of the running version", 200, feed_json("0.5.4-rc.1", "u", "s"), 200, top, ""},
      {"pre-release of the next version", 200, feed_json("0.5.5-rc.1", "u", "s"), 200, top, "0.5.5-rc.1"},
      {"build metadata only", 200, feed_json("0.5.4+build.2", "u", "s"), 200, top, ""},
      {"bad pub_date, then nothing valid", 200,
       R"({"version":"0.5.5","pub_date":"yesterday","url":"u","signature":"s"})", 404, "", nullptr},
      {"missing signature, then nothing valid", 200, R"({"version":"0.5.5","url":"u"})", 500, "", nullptr},
      {"platform entry", 200,
       R"({"version":"0.5.6","url":"u","signature":"s","platforms":{"linux-x86_64":{"url":"p","signature":"q"}}})", 500,
       "", "0.5.6"},
      {"first 500, second valid", 500, "", 200, top, "0.5.5"},
      {"first unreadable, second valid", 200, "{not json", 200, top, "0.5.5"},
      {"first 301, second 204", 301, "", 204, "", ""},
      // Only 204 says "no update": an empty or blank 2xx document is a
      // broken answer and the next address is asked.
      {"empty 200, second valid", 200, "", 200, top, "0.5.5"},
      {"blank 200, second valid", 200, " \r\n", 200, top, "0.5.5"},
      {"empty 202, second 204", 202, "", 204, "", ""},
      {"empty 200, then nothing valid", 200, "", 500, "", nullptr},
      {"oversized feed", 200,
       R"({"version":"0.5.5","url":"u","signature":"s","notes":")" + std::string(1 << 20, 'n') + "\"}", 503, "",
       nullptr},
  };
  // A fresh Updater is built for each case after both servers' answers are set, so no offer or
  // state carries from one case into the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    first.reply("GET", "/latest.json", c.first_status, c.first_body);
    second.reply("GET", "/latest.json", c.second_status, c.second_body);
    Updater updater(options_for({first.base_url() + "/latest.json", second.base_url() + "/latest.json"},
                                signer.public_key_base64()));
    // The outer Result fails only when no address gave a usable answer; the inner optional is
    // empty when an address said there is nothing newer.
    const auto result = updater.check();
    if (c.found == nullptr) {
      EXPECT_FALSE(result);
      continue;
    }
    // ASSERT rather than EXPECT, because the dereferences below need a value; the error text is
    // printed when it fails.
    ASSERT_TRUE(result) << result.error();
    // The empty string marks a successful check that found nothing.
    if (*c.found == '\0') {
      EXPECT_FALSE(result->has_value());
    } else {
      ASSERT_TRUE(result->has_value());
      EXPECT_EQ((*result)->version, c.found);
      EXPECT_EQ((*result)->current_version, "0.5.4");
    }
  }
  // The feed is asked for as JSON, with the updater's user agent.
  const auto requests = first.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().header("Accept"), "application/json");
  EXPECT_EQ(requests.back().header("User-Agent"), "meterlo-updater-test");
}

// An empty public key turns off both check() and install, and neither one touches the network.
TEST(UpdaterCheckTest, WithoutAKeyNothingIsAsked) {
  FakeServer server;
  server.reply("GET", "/latest.json", 200, feed_json("0.5.5", "u", "s"));
  Updater updater(options_for({server.base_url() + "/latest.json"}, ""));
  const auto checked = updater.check();
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error(), kNoKeyText);
  // Rid 1 was never offered. The answer is still kNoKeyText, not kStaleUpdateText, so the key is
  // checked before the rid.
  const auto installed = updater.download_and_install(1, [](const DownloadEvent&) {});
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), kNoKeyText);
  EXPECT_TRUE(server.requests().empty());
}

// Order of precedence taken from the cases: a file listed in dpkg's database gives package_manager
// even without a key and even when the folder is writable. Then a missing key gives no_key. Then
// an unwritable file or folder gives read_only. A missing file in a writable folder turns nothing
// off.
TEST(UpdaterCheckTest, ACopyThatTakesNoUpdatesSaysWhyAndAsksNothing) {
  const TestSigner signer;
  struct Case {
    const char* name;
    bool key;
    // Mode 0 is a marker here, never passed to chmod: the program file is left uncreated.
    mode_t file_mode;  // 0: no file
    mode_t folder_mode;
    bool listed;  // dpkg's database lists the file
    std::optional<UpdatesOff> off;
  };
  // For "no file at all" the check asks once and gets 204. The install then fails with
  // kStaleUpdateText, because that check left no offer to install.
  const Case cases[] = {
      {"no key", false, 0755, 0755, false, UpdatesOff::no_key},
      {"no key, a folder the user may not write", false, 0755, 0555, false, UpdatesOff::no_key},
      // A package built without a key still says where its updates come from.
      {"no key, a package's file", false, 0755, 0555, true, UpdatesOff::package_manager},
      {"a package's file in a system folder", true, 0755, 0555, true, UpdatesOff::package_manager},
      // Root on a fresh system may write /usr/bin: the package still owns the file.
      {"a package's file the user may write", true, 0755, 0755, true, UpdatesOff::package_manager},
      {"a folder the user may not write, no package's (/usr/local)", true, 0755, 0555, false, UpdatesOff::read_only},
      {"a read-only file, no package's", true, 0555, 0755, false, UpdatesOff::read_only},
      {"the user's copy (~/.local)", true, 0755, 0755, false, std::nullopt},
      {"no file at all: the check goes on, the install will say so", true, 0, 0755, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new temporary folder and server per case, so the request counts below start from zero.
    TempDir dir;
    FakeServer server;
    server.reply("GET", "/latest.json", 204, "");
    const auto target = dir / "bin" / "meterlo";
    std::filesystem::create_directories(target.parent_path());
    if (c.file_mode != 0) {
      write_text(target, "program");
      // The mode is set before the folder's, since a 0555 folder would still allow chmod on a file
      // inside it, but writing the file must happen first.
      ASSERT_EQ(::chmod(target.c_str(), c.file_mode), 0);
    }
    ASSERT_EQ(::chmod(target.parent_path().c_str(), c.folder_mode), 0);
    const auto database = dir / "dpkg";
    // The database always holds an unrelated package, so an unlisted program is judged against a
    // real, non-empty list. A listed program is listed with its folder and its file.
    std::vector<testing::FakePackage> packages{{"libc6:amd64", {"/usr", "/usr/lib"}}};
    if (c.listed) packages.push_back({"meterlo", {target.parent_path().string(), target.string()}});
    write_dpkg_database(database, packages);
    // The tree is handed to the test user, and the three calls below run inside AsTestUser, so the
    // modes set above limit that user. Root could write anywhere.
    hand_to_test_user(dir.path());
    Updater updater(
        options_for({server.base_url() + "/latest.json"}, c.key ? signer.public_key_base64() : "", target, database));
    std::optional<UpdatesOff> off;
    // Both Results start out holding a value only because they must be assigned inside the scope
    // below; every case overwrites them.
    meterlo::Result<std::optional<FoundUpdate>, std::string> checked = std::optional<FoundUpdate>();
    meterlo::Result<std::filesystem::path, std::string> installed = std::filesystem::path();
    {
      AsTestUser user;
      // updates_off(), check() and the install are called in that order by the same unprivileged
      // user, so all three judge the same files.
      off = updater.updates_off();
      checked = updater.check();
      installed = updater.download_and_install(1, [](const DownloadEvent&) {});
    }
    EXPECT_EQ(off, c.off);
    ASSERT_FALSE(installed);
    // Each reason has its own fixed text, and check() and the install must both return it without
    // sending a request.
    if (c.off) {
      const char* text = *c.off == UpdatesOff::no_key            ? kNoKeyText
                         : *c.off == UpdatesOff::package_manager ? kSystemInstallText
                                                                 : kReadOnlyInstallText;
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error(), text);
      EXPECT_EQ(installed.error(), text);
      EXPECT_TRUE(server.requests().empty());
    } else {
      ASSERT_TRUE(checked) << checked.error();
      EXPECT_FALSE(checked->has_value());
      // With nothing turned off, the 204 check left no offer, so the install fails as stale rather
      // than for the file's sake.
      EXPECT_EQ(installed.error(), kStaleUpdateText);
      EXPECT_EQ(server.requests().size(), 1u);
    }
  }
}

// The windows program adds its own limits: the updater must be able to write it as well as the
// resident. A missing windows program is fine when its folder is writable, because the install
// creates it there.
TEST(UpdaterCheckTest, TheWindowsProgramTakesNoUpdateWhereTheResidentWouldNot) {
  const TestSigner signer;
  struct Case {
    const char* name;
    // As above, mode 0 means the windows program is never created.
    mode_t file_mode;  // the windows program's; 0: none
    mode_t folder_mode;
    bool listed;  // dpkg's database lists the windows program
    std::optional<UpdatesOff> off;
  };
  const Case cases[] = {
      {"both programs the user's", 0755, 0755, false, std::nullopt},
      {"no windows program, a folder the user may write: it goes there", 0, 0755, false, std::nullopt},
      {"no windows program, a folder the user may not write", 0, 0555, false, UpdatesOff::read_only},
      {"a windows program in a folder the user may not write", 0755, 0555, false, UpdatesOff::read_only},
      {"a read-only windows program", 0555, 0755, false, UpdatesOff::read_only},
      {"a package's windows program", 0755, 0755, true, UpdatesOff::package_manager},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    FakeServer server;
    server.reply("GET", "/latest.json", 204, "");
    const auto target = dir / "bin" / "meterlo";
    const auto windows = dir / "lib" / "meterlo" / "meterlo-windows";
    std::filesystem::create_directories(target.parent_path());
    std::filesystem::create_directories(windows.parent_path());
    // The resident is always present and writable in its own folder, so any reason to turn updates
    // off comes from the windows program alone.
    write_text(target, "program");
    if (c.file_mode != 0) {
      write_text(windows, "windows program");
      ASSERT_EQ(::chmod(windows.c_str(), c.file_mode), 0);
    }
    // This chmod applies even when no windows program exists, which is how the "no windows
    // program, a folder the user may not write" case is built.
    ASSERT_EQ(::chmod(windows.parent_path().c_str(), c.folder_mode), 0);
    const auto database = dir / "dpkg";
    std::vector<testing::FakePackage> packages{{"libc6:amd64", {"/usr", "/usr/lib"}}};
    if (c.listed) packages.push_back({"meterlo", {windows.parent_path().string(), windows.string()}});
    write_dpkg_database(database, packages);
    hand_to_test_user(dir.path());
    auto options = options_for({server.base_url() + "/latest.json"}, signer.public_key_base64(), target, database);
    options.windows_target = windows;
    Updater updater(options);
    std::optional<UpdatesOff> off;
    meterlo::Result<std::optional<FoundUpdate>, std::string> checked = std::optional<FoundUpdate>();
    {
      AsTestUser user;
      off = updater.updates_off();
      checked = updater.check();
    }
    EXPECT_EQ(off, c.off);
    // A check succeeds exactly when nothing is turned off; when something is, no request reaches
    // the server.
    EXPECT_EQ(checked.has_value(), !c.off.has_value());
    EXPECT_EQ(server.requests().size(), c.off ? 0u : 1u);
  }
}

// Here the resident and the windows program share lib/meterlo and the launcher is in bin. Only the
// launcher's file, folder or dpkg listing varies, so any reason to turn updates off comes from it.
TEST(UpdaterCheckTest, TheLauncherTakesNoUpdateWhereTheResidentWouldNot) {
  const TestSigner signer;
  struct Case {
    const char* name;
    mode_t file_mode;  // the launcher's
    mode_t folder_mode;
    bool listed;  // dpkg's database lists the launcher
    std::optional<UpdatesOff> off;
  };
  const Case cases[] = {
      {"the three programs the user's", 0755, 0755, false, std::nullopt},
      {"a launcher in a folder the user may not write", 0755, 0555, false, UpdatesOff::read_only},
      {"a read-only launcher", 0555, 0755, false, UpdatesOff::read_only},
      {"a package's launcher", 0755, 0755, true, UpdatesOff::package_manager},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    FakeServer server;
    server.reply("GET", "/latest.json", 204, "");
    const auto target = dir / "lib" / "meterlo" / "meterlo";
    const auto windows = dir / "lib" / "meterlo" / "meterlo-windows";
    const auto launcher = dir / "bin" / "meterlo";
    std::filesystem::create_directories(target.parent_path());
    std::filesystem::create_directories(launcher.parent_path());
    write_text(target, "program");
    write_text(windows, "windows program");
    write_text(launcher, "launcher");
    // The launcher always exists in this test; file_mode is never 0 here.
    ASSERT_EQ(::chmod(launcher.c_str(), c.file_mode), 0);
    ASSERT_EQ(::chmod(launcher.parent_path().c_str(), c.folder_mode), 0);
    const auto database = dir / "dpkg";
    std::vector<testing::FakePackage> packages{{"libc6:amd64", {"/usr", "/usr/lib"}}};
    if (c.listed) packages.push_back({"meterlo", {launcher.parent_path().string(), launcher.string()}});
    write_dpkg_database(database, packages);
    hand_to_test_user(dir.path());
    auto options = options_for({server.base_url() + "/latest.json"}, signer.public_key_base64(), target, database);
    options.windows_target = windows;
    options.launcher_target = launcher;
    Updater updater(options);
    std::optional<UpdatesOff> off;
    {
      AsTestUser user;
      // Only updates_off() runs, as the test user, since the check itself is covered by the tests
      // above.
      off = updater.updates_off();
    }
    EXPECT_EQ(off, c.off);
  }
}

// What the cases pin down: an ":amd64" architecture suffix is dropped from the package name, and
// /bin and /usr/bin are treated as one folder in both directions. Names are compared whole, with
// no prefix or glob match. "." and ".." are resolved before the lookup, while relative and empty
// paths match nothing.
TEST(PackageOwningTest, AsksDpkgWhichPackageInstalledTheFile) {
  TempDir dir;
  const auto database = dir / "dpkg";
  // A name containing "[x]" is listed, so the pattern case checks that such characters are taken
  // literally.
  write_dpkg_database(database, {{"coreutils", {"/bin", "/bin/ls", "/usr", "/usr/bin", "/usr/bin/stat"}},
                                 {"meterlo:amd64", {"/usr", "/usr/bin", "/usr/bin/meterlo", "/usr/bin/meterlo-invoke"}},
                                 {"gauge-tools", {"/opt/gauge/bin/meterlo", "/opt/gauge/bin/[x]"}}});
  struct Case {
    const char* name;
    std::filesystem::path file;
    std::optional<std::string> package;
  };
  const Case cases[] = {
      {"installed by a package of its name, of one architecture", "/usr/bin/meterlo", "meterlo"},
      {"installed by a package of another name", "/usr/bin/stat", "coreutils"},
      {"shipped as /bin/ls, found by its merged /usr name", "/usr/bin/ls", "coreutils"},
      {"shipped as /bin/ls, found by that name", "/bin/ls", "coreutils"},
      {"a longer listed name is not the file", "/usr/bin/meter", std::nullopt},
      {"a listed name's prefix is not the file", "/usr/bin/meterlo-invoke2", std::nullopt},
      {"a name dpkg would take for a pattern is the name itself", "/opt/gauge/bin/[x]", "gauge-tools"},
      {"... and matches nothing else", "/opt/gauge/bin/*", std::nullopt},
      {"a path with dots, normalised", "/usr/bin/../bin/meterlo", "meterlo"},
      {"no package's (/usr/local)", "/usr/local/bin/meterlo", std::nullopt},
      {"relative", "usr/bin/meterlo", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // package_owning returns the owning package's name, or nullopt when no listed entry is the
    // file.
    EXPECT_EQ(package_owning(c.file, database), c.package);
  }
  // A folder that holds no dpkg database: no package installed anything.
  EXPECT_EQ(package_owning("/usr/bin/meterlo", dir / "no-database"), std::nullopt);
}

// An unset variable gives an empty string. The variable is cleared afterwards so that later tests
// in this process see no database override.
TEST(PackageOwningTest, TestBuildsMayNameTheDatabase) {
  ::unsetenv("METERLO_DPKG_ADMIN_DIR");
  EXPECT_EQ(configured_dpkg_admin_dir(), "");
  ::setenv("METERLO_DPKG_ADMIN_DIR", "/tmp/fake-dpkg", 1);
  EXPECT_EQ(configured_dpkg_admin_dir(), "/tmp/fake-dpkg");
  ::unsetenv("METERLO_DPKG_ADMIN_DIR");
}

// The unreachable address is listed first; it is skipped rather than tried and failed, so exactly
// one request reaches the fake server and its 0.5.5 is found.
TEST(UpdaterCheckTest, AddressesOutsideThePolicyAreNotAsked) {
  FakeServer server;
  server.reply("GET", "/latest.json", 200, feed_json("0.5.5", "u", "s"));
  const TestSigner signer;
  // A test build asks loopback only: the outside address is skipped.
  Updater updater(options_for({"http://updates.example.invalid/latest.json", server.base_url() + "/latest.json"},
                              signer.public_key_base64()));
  const auto checked = updater.check();
  ASSERT_TRUE(checked) << checked.error();
  ASSERT_TRUE(checked->has_value());
  EXPECT_EQ(server.requests().size(), 1u);
}

// The file named by METERLO_UPDATER_PUBKEY_FILE wins over the built-in key, with surrounding
// whitespace trimmed. Without the variable, the built-in key is trimmed the same way, and an empty
// built-in key stays empty, which keeps updates off.
TEST(UpdaterCheckTest, TheKeyFileOverridesTheBuiltInKeyInTestBuilds) {
  TempDir dir;
  write_text(dir / "key", "  S0VZ\n");
  ::setenv("METERLO_UPDATER_PUBKEY_FILE", (dir / "key").c_str(), 1);
  EXPECT_EQ(configured_public_key("QlVJTFQ="), "S0VZ");
  ::unsetenv("METERLO_UPDATER_PUBKEY_FILE");
  EXPECT_EQ(configured_public_key("QlVJTFQ=\n"), "QlVJTFQ=");
  EXPECT_EQ(configured_public_key(""), "");
}

// An installed program in a temporary folder, a feed offering 0.5.5 and
// the payload the test puts up.
class UpdaterInstallTest : public ::testing::Test {
 protected:
  // The target starts as a copy of the running test executable, so it is an ELF file for this
  // machine, with a marker appended. The unusual mode 0751 makes a lost mode visible after a
  // replace. Size over 64 guarantees a whole ELF64 header is present.
  void SetUp() override {
    own_ = read_text("/proc/self/exe");
    ASSERT_GT(own_.size(), 64u);
    target_ = dir_ / "bin" / "meterlo";
    write_text(target_, own_ + "old build");
    ASSERT_EQ(::chmod(target_.c_str(), 0751), 0);
  }

  // Serves `payload` under /meterlo with `signature` (Base64 of a
  // signature file) and checks; answers the offer's rid.
  std::uint64_t offer(const std::string& payload, const std::string& signature, Updater& updater) {
    // The payload route is set before the feed that points to it, and check() must find the offer.
    // 0 is returned when it does not, which has already failed the test through the EXPECT.
    server_.reply("GET", "/meterlo", 200, payload, "application/octet-stream");
    server_.reply("GET", "/latest.json", 200, feed_json("0.5.5", server_.base_url() + "/meterlo", signature));
    auto found = updater.check();
    EXPECT_TRUE(found && found->has_value());
    // Each successful check hands out a new rid, and only that rid is accepted by
    // download_and_install.
    return found && found->has_value() ? (*found)->rid : 0;
  }

  // The download limit defaults to one gibibyte (1 << 30), far above any payload here; the failure
  // table passes a smaller one.
  std::unique_ptr<Updater> make_updater(std::uint64_t max_download = std::uint64_t{1} << 30) {
    auto options = options_for({server_.base_url() + "/latest.json"}, signer_.public_key_base64(), target_);
    options.max_download_bytes = max_download;
    return std::make_unique<Updater>(options);
  }

  // Unsorted directory order is fine here, because every caller expects exactly one entry.
  std::vector<std::string> folder_entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(target_.parent_path())) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  // Checks content, mode and that no temporary or leftover file stayed beside the target. Every
  // failure case must leave all three as SetUp made them.
  void expect_untouched() {
    EXPECT_EQ(read_text(target_), own_ + "old build");
    EXPECT_EQ(std::filesystem::status(target_).permissions(), std::filesystem::perms(0751));
    EXPECT_EQ(folder_entries(), std::vector<std::string>{"meterlo"});
  }

  TempDir dir_;
  FakeServer server_;
  TestSigner signer_;
  // Bytes of /proc/self/exe, the base of every payload so that each one passes the ELF check.
  std::string own_;
  std::filesystem::path target_;
};

TEST_F(UpdaterInstallTest, ReplacesTheFileKeepingItsMode) {
  auto updater = make_updater();
  // About 300 KB beyond the executable, so the download arrives in several pieces and Progress
  // events can be summed.
  const std::string payload = own_ + std::string(300000, 'n') + "new build";
  const std::uint64_t rid = offer(payload, signer_.signature_base64(payload), *updater);
  std::vector<DownloadEvent> events;
  // Events are collected in order, so the first and last can be checked for their kinds and the
  // middle ones summed.
  const auto installed = updater->download_and_install(rid, [&](const DownloadEvent& e) { events.push_back(e); });
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(*installed, target_);
  EXPECT_EQ(read_text(target_), payload);
  EXPECT_EQ(std::filesystem::status(target_).permissions(), std::filesystem::perms(0751));
  EXPECT_EQ(folder_entries(), std::vector<std::string>{"meterlo"});

  // Started with the size, pieces adding up to it, Finished.
  ASSERT_GE(events.size(), 3u);
  // Started carries the full length before any piece; here it equals payload.size() because the
  // fake server sends its size.
  EXPECT_EQ(events.front().kind, DownloadEvent::Kind::Started);
  EXPECT_EQ(events.front().content_length, payload.size());
  EXPECT_EQ(events.back().kind, DownloadEvent::Kind::Finished);
  std::uint64_t sum = 0;
  // Every event between the first and the last must be Progress, and their chunk lengths must add
  // up to exactly the payload size, with no byte lost or counted twice.
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i].kind, DownloadEvent::Kind::Progress);
    sum += events[i].chunk_length;
  }
  EXPECT_EQ(sum, payload.size());
  // The download is asked for as octet-stream, while the feed was asked for as JSON.
  EXPECT_EQ(server_.requests().back().header("Accept"), "application/octet-stream");

  // The offer is used up.
  EXPECT_EQ(updater->download_and_install(rid, [](const DownloadEvent&) {}).error(), kStaleUpdateText);
}

// Each case changes one thing about a signed offer; the install must fail with a message
// containing error_part and leave the old program as it was.
TEST_F(UpdaterInstallTest, AFailedInstallLeavesTheProgramAsItWas) {
  const TestSigner other;
  const std::string payload = own_ + "new build";
  std::string foreign_machine = payload;
  // EI_NIDENT + 2 and + 3 are e_machine in an ELF header. The low byte is swapped between
  // EM_X86_64 and EM_AARCH64 and the high byte is cleared, so the file names the other
  // architecture whichever of the two runs the test. Its signature is made over these changed
  // bytes, so only the machine check can reject it.
  foreign_machine[EI_NIDENT + 2] =
      static_cast<char>(foreign_machine[EI_NIDENT + 2] == EM_X86_64 ? EM_AARCH64 : EM_X86_64);
  foreign_machine[EI_NIDENT + 3] = 0;
  // A validly signed payload that is not ELF at all, rejected as not a program for this machine.
  const std::string script = "#!/bin/sh\nrm -rf ~\n";
  struct Case {
    const char* name;
    // When set, serve runs after offer() and changes the /meterlo answer that offer() just set.
    std::function<void(FakeServer&)> serve;  // replaces the plain payload when set
    std::string signature;
    std::uint64_t max_download;
    const char* error_part;
  };
  const Case cases[] = {
      {"another key's signature", nullptr, other.signature_base64(payload), 1u << 30, "signature"},
      {"signature of other bytes", nullptr, signer_.signature_base64(payload + "x"), 1u << 30, "signature"},
      {"not Base64 signature", nullptr, "%%%", 1u << 30, "signature"},
      {"a script, signed", [&](FakeServer& s) { s.reply("GET", "/meterlo", 200, script, "application/octet-stream"); },
       signer_.signature_base64(script), 1u << 30, "not a program for this machine"},
      {"another machine, signed",
       [&](FakeServer& s) { s.reply("GET", "/meterlo", 200, foreign_machine, "application/octet-stream"); },
       signer_.signature_base64(foreign_machine), 1u << 30, "another machine"},
      {"truncated answer",
       [&](FakeServer& s) {
         // The provider announces the full size but writes only the first half. It returns false
         // on the next call, which ends the response short of its length.
         s.on("GET", "/meterlo", [&](const httplib::Request&, httplib::Response& response) {
           response.set_content_provider(payload.size(), "application/octet-stream",
                                         [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                           if (offset > 0) return false;  // breaks off after the first half
                                           sink.write(payload.data(), payload.size() / 2);
                                           return true;
                                         });
         });
       },
       signer_.signature_base64(payload), 1u << 30, "download"},
      {"oversized answer", nullptr, signer_.signature_base64(payload), 1000, "too large"},
      {"404", [](FakeServer& s) { s.reply("GET", "/meterlo", 404, "gone", "text/plain"); },
       signer_.signature_base64(payload), 1u << 30, "HTTP 404"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh updater per case, built with that case's download limit.
    auto updater = make_updater(c.max_download);
    const std::uint64_t rid = offer(payload, c.signature, *updater);
    if (c.serve) c.serve(server_);
    const auto installed = updater->download_and_install(rid, [](const DownloadEvent&) {});
    ASSERT_FALSE(installed);
    EXPECT_NE(installed.error().find(c.error_part), std::string::npos) << installed.error();
    // Every failure path, whether signature, format, transfer or size, must leave the program's
    // bytes, mode and folder exactly as before.
    expect_untouched();
  }
}

// Each check hands out a new rid, and only the latest one is live. An older rid is refused without
// any download request.
TEST_F(UpdaterInstallTest, OnlyTheLatestCheckOffersAnInstall) {
  auto updater = make_updater();
  const std::string payload = own_ + "new build";
  const std::uint64_t first = offer(payload, signer_.signature_base64(payload), *updater);
  const std::uint64_t second = offer(payload, signer_.signature_base64(payload), *updater);
  EXPECT_NE(first, second);
  // Requests are cleared here, so the single request counted below is the 204 check, and neither
  // refused install fetched anything.
  server_.clear_requests();
  EXPECT_EQ(updater->download_and_install(first, [](const DownloadEvent&) {}).error(), kStaleUpdateText);
  // A later check that finds nothing withdraws the offer too.
  server_.reply("GET", "/latest.json", 204, "");
  // The 204 check succeeds with nothing found, and that alone makes the second rid stale.
  ASSERT_TRUE(updater->check());
  EXPECT_EQ(updater->download_and_install(second, [](const DownloadEvent&) {}).error(), kStaleUpdateText);
  EXPECT_EQ(server_.requests().size(), 1u);  // the check only
  expect_untouched();
}

TEST_F(UpdaterInstallTest, AFileTheUserMayNotWriteFailsBeforeAnyRequest) {
  // Root ignores the folder's 0555 mode, so the check this test depends on cannot fail for it.
  if (::geteuid() == 0) GTEST_SKIP() << "root may write anywhere";
  auto updater = make_updater();
  const std::string payload = own_ + "new build";
  const std::uint64_t rid = offer(payload, signer_.signature_base64(payload), *updater);
  // The folder becomes read-only only after the offer, so the limit is found at install time and
  // before the download starts.
  ASSERT_EQ(::chmod(target_.parent_path().c_str(), 0555), 0);
  server_.clear_requests();
  const auto installed = updater->download_and_install(rid, [](const DownloadEvent&) {});
  ::chmod(target_.parent_path().c_str(), 0755);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), kReadOnlyInstallText);
  EXPECT_TRUE(server_.requests().empty());
  expect_untouched();
}

// A copy as `cmake --install` lays it out, resident in bin/ and the windows
// program in lib/meterlo/, and a feed offering 0.5.5 as the archive of both.
class UpdaterPairInstallTest : public UpdaterInstallTest {
 protected:
  // The windows program gets mode 0750, different from the resident's 0751, so a mode taken from
  // the wrong file shows.
  void SetUp() override {
    UpdaterInstallTest::SetUp();
    windows_ = dir_ / "lib" / "meterlo" / "meterlo-windows";
    std::filesystem::create_directories(windows_.parent_path());
    write_text(windows_, own_ + "old windows build");
    ASSERT_EQ(::chmod(windows_.c_str(), 0750), 0);
    // The ELF check reads the header only: new programs of a few pages keep the archives small.
    head_ = own_.substr(0, 4096);
  }

  // rename_file is the call that moves each new file into place. Tests pass a wrapper that fails
  // one chosen destination, to test putting back.
  std::unique_ptr<Updater> make_pair_updater(std::function<int(const char*, const char*)> rename_file = ::rename) {
    auto options = options_for({server_.base_url() + "/latest.json"}, signer_.public_key_base64(), target_);
    options.windows_target = windows_;
    options.rename_file = std::move(rename_file);
    return std::make_unique<Updater>(options);
  }

  // Sorted, so that folders holding several names compare the same on every run.
  static std::vector<std::string> entries_of(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // Covers the resident through expect_untouched, plus the windows program's bytes, its mode and
  // its folder's single entry.
  void expect_pair_untouched() {
    expect_untouched();
    EXPECT_EQ(read_text(windows_), own_ + "old windows build");
    EXPECT_EQ(std::filesystem::status(windows_).permissions(), std::filesystem::perms(0750));
    EXPECT_EQ(entries_of(windows_.parent_path()), std::vector<std::string>{"meterlo-windows"});
  }

  std::filesystem::path windows_;
  std::string head_;
};

TEST_F(UpdaterPairInstallTest, ReplacesBothProgramsKeepingTheirModes) {
  // The same install is run from a plain tar and from a gzip-compressed one.
  for (const bool gzip : {false, true}) {
    SCOPED_TRACE(gzip ? "gzip" : "plain tar");
    // Both programs are rewritten to their old contents, because the previous iteration installed
    // the new ones.
    write_text(target_, own_ + "old build");
    write_text(windows_, own_ + "old windows build");
    auto updater = make_pair_updater();
    const std::string resident = head_ + "new build", windows = head_ + "new windows build";
    const std::string archive = program_pair_archive(resident, windows, gzip);
    const std::uint64_t rid = offer(archive, signer_.signature_base64(archive), *updater);
    const auto installed = updater->download_and_install(rid, [](const DownloadEvent&) {});
    ASSERT_TRUE(installed) << installed.error();
    // The path returned is the resident's, even though two files were replaced.
    EXPECT_EQ(*installed, target_);
    EXPECT_EQ(read_text(target_), resident);
    EXPECT_EQ(read_text(windows_), windows);
    EXPECT_EQ(std::filesystem::status(target_).permissions(), std::filesystem::perms(0751));
    EXPECT_EQ(std::filesystem::status(windows_).permissions(), std::filesystem::perms(0750));
    // No download, unpacked file or old file left beside either.
    EXPECT_EQ(folder_entries(), std::vector<std::string>{"meterlo"});
    EXPECT_EQ(entries_of(windows_.parent_path()), std::vector<std::string>{"meterlo-windows"});
  }
}

// Without a windows program at install time, the new one is created at windows_target rather than
// being refused.
TEST_F(UpdaterPairInstallTest, AMissingWindowsProgramIsPutWhereItWasLookedFor) {
  std::filesystem::remove(windows_);
  auto updater = make_pair_updater();
  const std::string archive = program_pair_archive(head_ + "new build", head_ + "new windows build");
  const std::uint64_t rid = offer(archive, signer_.signature_base64(archive), *updater);
  const auto installed = updater->download_and_install(rid, [](const DownloadEvent&) {});
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(read_text(windows_), head_ + "new windows build");
  // It takes the resident's mode.
  EXPECT_EQ(std::filesystem::status(windows_).permissions(), std::filesystem::perms(0751));
}

// fail_on wraps rename so that it fails with EIO whenever the destination is the given path, and
// passes every other rename through. Whatever fails, both programs must end as SetUp made them.
TEST_F(UpdaterPairInstallTest, AFailedInstallLeavesBothOldPrograms) {
  const TestSigner other;
  const std::string good = program_pair_archive(head_ + "new build", head_ + "new windows build");
  const std::string script_windows = program_pair_archive(head_ + "new build", "#!/bin/sh\nrm -rf ~\n");
  const std::string one_program = head_ + "new build";
  // "../meterlo" is an entry beyond the two expected names; it is rejected by name as unexpected
  // before anything is written.
  const std::string extra = testing::make_archive(
      {{"meterlo", head_ + "new build"}, {"meterlo-windows", head_ + "new windows build"}, {"../meterlo", "x"}});
  // The comparison builds a path from the C string, so it matches only when the destination string
  // equals the chosen target exactly.
  const auto fail_on = [](std::filesystem::path failing) {
    return [failing](const char* from, const char* to) {
      if (failing == to) {
        errno = EIO;
        return -1;
      }
      return ::rename(from, to);
    };
  };
  struct Case {
    const char* name;
    std::string payload;
    std::string signature;
    std::function<int(const char*, const char*)> rename_file;
    const char* error_part;
  };
  // The single-program case shows that once a windows target is set, a bare program (the older
  // feed format) is refused, so the resident is never updated without its pair.
  const Case cases[] = {
      {"another key's signature", good, other.signature_base64(good), ::rename, "signature does not hold"},
      {"a signature of another archive", good, signer_.signature_base64(script_windows), ::rename,
       "signature does not hold"},
      {"a windows program that is a script", script_windows, signer_.signature_base64(script_windows), ::rename,
       "meterlo-windows is not a program for this machine"},
      {"one program, as a feed for older releases offers", one_program, signer_.signature_base64(one_program), ::rename,
       "a single program, not the archive"},
      {"an entry outside the two", extra, signer_.signature_base64(extra), ::rename, "unexpected entry: ../meterlo"},
      {"the resident's rename fails", good, signer_.signature_base64(good), fail_on(target_),
       "cannot put the new program in place"},
      // The resident is already replaced by then: it is put back.
      {"the windows program's rename fails", good, signer_.signature_base64(good), fail_on(windows_),
       "cannot put the new windows program in place"},
  };
  // A fresh updater per case, with that case's rename behavior.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto updater = make_pair_updater(c.rename_file);
    const std::uint64_t rid = offer(c.payload, c.signature, *updater);
    const auto installed = updater->download_and_install(rid, [](const DownloadEvent&) {});
    ASSERT_FALSE(installed);
    EXPECT_NE(installed.error().find(c.error_part), std::string::npos) << installed.error();
    expect_pair_untouched();
  }
}

// The limit is one byte below the archive, so it fits either program but not both. The failure
// shows that the whole download is counted, not each entry.
TEST_F(UpdaterPairInstallTest, TheArchiveCountsAgainstTheDownloadLimitWhole) {
  const std::string archive = program_pair_archive(head_ + "new build", head_ + "new windows build");
  auto options = options_for({server_.base_url() + "/latest.json"}, signer_.public_key_base64(), target_);
  options.windows_target = windows_;
  // Room for either program, not for both.
  options.max_download_bytes = archive.size() - 1;
  Updater updater(options);
  const std::uint64_t rid = offer(archive, signer_.signature_base64(archive), updater);
  const auto installed = updater.download_and_install(rid, [](const DownloadEvent&) {});
  ASSERT_FALSE(installed);
  EXPECT_NE(installed.error().find("too large"), std::string::npos) << installed.error();
  expect_pair_untouched();
}

// The files of `folder` whose names start with `prefix`.
std::vector<std::filesystem::path> named(const std::filesystem::path& folder, std::string_view prefix) {
  std::vector<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with(prefix)) found.push_back(entry.path());
  }
  return found;
}

// The install run by a process of its own (update_install_probe.cpp) that
// ends itself at one of its renames; what it leaves is then taken up as
// the next start does (main.cpp): the install's record, then the leftovers
// beside both programs.
TEST_F(UpdaterPairInstallTest, AnInstallCutOffBetweenItsRenamesEndsInOneVersionAtTheNextStart) {
  // Shared by every case: the new pair as the archive and its old counterparts as SetUp wrote
  // them.
  const std::string resident = head_ + "new build", windows = head_ + "new windows build";
  const std::string old_resident = own_ + "old build", old_windows = own_ + "old windows build";
  const std::string archive = program_pair_archive(resident, windows);
  server_.reply("GET", "/meterlo", 200, archive, "application/octet-stream");
  server_.reply("GET", "/latest.json", 200,
                feed_json("0.5.5", server_.base_url() + "/meterlo", signer_.signature_base64(archive)));
  const auto bin = target_.parent_path(), lib = windows_.parent_path();
  // none leaves the probe's state alone, drop_new_windows_program removes the unpacked new windows
  // program, and cut_record halves the install record.
  enum class Before { none, drop_new_windows_program, cut_record };
  struct Case {
    const char* name;
    int fail_at, die_at;  // renames of the probe: 1 the resident's, 2 the windows program's, 3 a put-back
    Before before;        // what else happens before the next start
    bool mixed;           // what the end left: the new resident beside the old windows program
    bool new_version;     // what the next start leaves
  };
  // Outcomes traced from the cases: with nothing renamed the next start undoes everything, and so
  // it does when the record is cut short. After the first rename, if the new windows program still
  // exists the install is finished, and if it is gone the old resident is put back. The fail_at 2,
  // die_at 3 case dies while undoing, and the next start still finishes it forward because the new
  // windows program remains.
  const Case cases[] = {
      {"before the first rename", 0, 1, Before::none, false, false},
      {"between the renames", 0, 2, Before::none, true, true},
      {"between the renames, the new windows program lost since", 0, 2, Before::drop_new_windows_program, true, false},
      {"putting the old resident back after the windows program's rename failed", 2, 3, Before::none, true, true},
      {"before the first rename, the record cut off", 0, 1, Before::cut_record, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both files and their modes are reset, since the previous case may have replaced them.
    write_text(target_, old_resident);
    write_text(windows_, old_windows);
    for (const auto& [file, mode] : {std::pair{target_, 0751}, std::pair{windows_, 0750}}) {
      ASSERT_EQ(::chmod(file.c_str(), static_cast<mode_t>(mode)), 0);
    }

    pid_t pid = 0;
    const std::string feed = server_.base_url() + "/latest.json", key = signer_.public_key_base64();
    const std::string fail_at = std::to_string(c.fail_at), die_at = std::to_string(c.die_at);
    // The probe is given the feed, the key, both targets and the renames at which to fail and to
    // die. 0 means no failing rename.
    const char* argv[] = {METERLO_UPDATE_INSTALL_PROBE,
                          feed.c_str(),
                          key.c_str(),
                          target_.c_str(),
                          windows_.c_str(),
                          fail_at.c_str(),
                          die_at.c_str(),
                          nullptr};
    // The test's own environment is passed on, so the probe runs under the same settings.
    ASSERT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char* const*>(argv), environ), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // Only a SIGKILL counts, so a probe that ran to completion or exited in any other way fails
    // the case here.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;

    // What the end left: the fault was that this stayed for good.
    EXPECT_EQ(read_text(target_), c.mixed ? resident : old_resident);
    EXPECT_EQ(read_text(windows_), old_windows);
    // An interrupted install leaves exactly one record in the resident's folder, and recovery
    // works from it.
    const auto records = named(bin, ".meterlo-install-");
    ASSERT_EQ(records.size(), 1u);
    switch (c.before) {
      case Before::none:
        break;
      case Before::drop_new_windows_program:
        // Beside it is the old windows program's second name.
        for (const auto& file : named(lib, ".meterlo-update-")) {
          // The unpacked new windows program is found by its content and removed, leaving the old
          // program's second name as the only hidden file.
          if (read_text(file) == windows) std::filesystem::remove(file);
        }
        ASSERT_EQ(named(lib, ".meterlo-update-").size(), 1u);
        break;
      case Before::cut_record:
        // Half of the record is cut off, so its end mark is lost.
        std::filesystem::resize_file(records[0], std::filesystem::file_size(records[0]) / 2);
        break;
    }

    // Taken after the probe died, so the record's modification time lies before this start and it
    // is handled as left by an earlier run.
    const auto started = std::filesystem::file_time_type::clock::now();
    // The empty third path means the install has no launcher. One record is handled and none stays
    // pending, so the sweep below may remove every leftover.
    const auto installs = finish_interrupted_installs({target_, windows_, {}}, started);
    EXPECT_EQ(installs.handled, 1u);
    EXPECT_TRUE(installs.pending.empty());
    // Passing pending lets the sweep spare files that an install still waiting to be finished
    // would need.
    for (const auto& folder : {bin, lib}) remove_interrupted_downloads(folder, started, installs.pending);

    // The outcome is all new or all old, never mixed, and both modes survive either way.
    EXPECT_EQ(read_text(target_), c.new_version ? resident : old_resident);
    EXPECT_EQ(read_text(windows_), c.new_version ? windows : old_windows);
    EXPECT_EQ(std::filesystem::status(target_).permissions(), std::filesystem::perms(0751));
    EXPECT_EQ(std::filesystem::status(windows_).permissions(), std::filesystem::perms(0750));
    EXPECT_EQ(entries_of(bin), std::vector<std::string>{"meterlo"});
    EXPECT_EQ(entries_of(lib), std::vector<std::string>{"meterlo-windows"});
  }
}

// A record younger than this start is taken for an install still running in another copy, so it is
// neither finished nor undone.
TEST_F(UpdaterPairInstallTest, TheRecordOfAnInstallGoingOnNowIsLeftAlone) {
  const std::string archive = program_pair_archive(head_ + "new build", head_ + "new windows build");
  server_.reply("GET", "/meterlo", 200, archive, "application/octet-stream");
  server_.reply("GET", "/latest.json", 200,
                feed_json("0.5.5", server_.base_url() + "/meterlo", signer_.signature_base64(archive)));
  // This start began before the other copy's install wrote its record.
  const auto started = std::filesystem::file_time_type::clock::now() - std::chrono::seconds(5);
  pid_t pid = 0;
  const std::string feed = server_.base_url() + "/latest.json", key = signer_.public_key_base64();
  const char* argv[] = {
      METERLO_UPDATE_INSTALL_PROBE, feed.c_str(), key.c_str(), target_.c_str(), windows_.c_str(), "0", "2", nullptr};
  ASSERT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char* const*>(argv), environ), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // Only a signal is required here, since this test looks at what recovery does rather than how
  // the probe ended.
  ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
  const auto installs = finish_interrupted_installs({target_, windows_, {}}, started);
  // Nothing is handled: the record stays, and the new resident still sits beside the old windows
  // program.
  EXPECT_EQ(installs.handled, 0u);
  EXPECT_EQ(named(target_.parent_path(), ".meterlo-install-").size(), 1u);
  EXPECT_EQ(read_text(target_), head_ + "new build");
  EXPECT_EQ(read_text(windows_), own_ + "old windows build");
}

// A record of an install as the updater writes it beside the resident
// (updater.cpp): NUL-separated fields, a header, for each file its target,
// new file, the new file's "device:inode" and the old file's second name,
// then an end mark.
struct RecordedFile {
  std::filesystem::path target;
  std::filesystem::path new_file;
  std::string new_id;  // "device:inode"
  std::filesystem::path aside;
};

// Header, four fields per file, then the end mark, each one ended by a NUL. Appending the char
// '\0' keeps the NUL in the string, while a literal with an embedded "\0" would stop at it.
std::string install_record(const std::vector<RecordedFile>& files) {
  std::string text = std::string("meterlo install 1") + '\0';
  for (const RecordedFile& file : files) {
    for (const std::string& field : {file.target.string(), file.new_file.string(), file.new_id, file.aside.string()}) {
      text += field + '\0';
    }
  }
  return text + "end" + '\0';
}

// The device and inode that the record format uses to identify a file. The helper aborts when
// lstat fails, since every file given to it is created by the test.
std::string id_of(const std::filesystem::path& file) {
  struct stat info {};
  // lstat rather than stat, so a symbolic link is identified itself rather than its target.
  if (::lstat(file.c_str(), &info) != 0) std::abort();
  return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
}

// A record planted beside the programs may name any file as a target: the
// next start must neither replace it (finishing the install) nor delete it
// or put another file in its place (undoing it). Only the program's own
// files at their places may be named; the record is dropped.
TEST_F(UpdaterPairInstallTest, ARecordNamingAnotherFileChangesNothing) {
  // Each case plants a record pairing the real resident with another file; recovery must refuse it
  // as a whole and delete it.
  const auto bin = target_.parent_path(), lib = windows_.parent_path();
  enum class Way { forward, undo_removing, undo_putting_back };
  struct Case {
    const char* name;
    std::filesystem::path file;  // the file the record names besides the resident
    Way way;                     // what finishing the record would do to it
  };
  // Three ways to misuse the record against a user's file, one against a file named like the
  // windows program but elsewhere, and one against a file beside the resident that is not a
  // program.
  const Case cases[] = {
      {"a user's file, replaced by finishing", dir_ / "home" / "notes", Way::forward},
      {"a user's file, removed by undoing", dir_ / "home" / "notes", Way::undo_removing},
      {"a user's file, given another's content by undoing", dir_ / "home" / "notes", Way::undo_putting_back},
      {"a file named like the windows program, not at its place", dir_ / "other" / "meterlo-windows", Way::forward},
      {"a file beside the resident", bin / "meterlo-helper", Way::undo_removing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(target_, own_ + "old build");
    write_text(c.file, "the user's text");
    const auto planted = c.file.parent_path() / ".meterlo-update-Plant1";
    write_text(planted, "planted text");
    // The resident's new file named in the record is never created, so its id matches no file.
    const std::string missing_id = "0:0";
    // By default neither file counts as already replaced: the resident's new file does not exist,
    // and the other's id is the planted file's own.
    RecordedFile resident{target_, bin / ".meterlo-update-NewRes", missing_id, {}};
    RecordedFile other{c.file, planted, id_of(planted), {}};
    switch (c.way) {
      case Way::forward:
        // The resident replaced, the other file not yet: finishing renames the planted file over it.
        resident.new_id = id_of(target_);
        break;
      case Way::undo_removing:
        // The other file "replaced", the resident's new file gone: undoing removes it.
        other.new_id = id_of(c.file);
        break;
      case Way::undo_putting_back:
        other.new_id = id_of(c.file);
        // With an aside named as well, undoing would rename the planted file over the user's file.
        other.aside = planted;
        break;
    }
    const auto record = bin / ".meterlo-install-Plant1";
    write_text(record, install_record({resident, other}));
    const auto started = std::filesystem::file_time_type::clock::now();
    // Dated a minute before this start, so the record is handled as left by an earlier run rather
    // than left alone as a running install.
    std::filesystem::last_write_time(record, started - std::chrono::minutes(1));

    const auto installs = finish_interrupted_installs({target_, windows_, {}}, started);
    for (const auto& folder : {bin, lib}) remove_interrupted_downloads(folder, started, installs.pending);

    EXPECT_EQ(read_text(c.file), "the user's text");
    EXPECT_EQ(read_text(target_), own_ + "old build");
    EXPECT_EQ(read_text(windows_), own_ + "old windows build");
    // The record counts as handled and is deleted, even though none of its steps was carried out.
    EXPECT_EQ(installs.handled, 1u);
    EXPECT_TRUE(installs.pending.empty());
    EXPECT_FALSE(std::filesystem::exists(record));
    // The same user file and planted file are used again by later cases, so both are removed here.
    std::filesystem::remove(c.file);
    std::filesystem::remove(planted);
  }
}

// An install with a launcher (the bin/meterlo users start): the three
// programs of one build go in together, or none does.
class UpdaterLauncherInstallTest : public UpdaterPairInstallTest {
 protected:
  // The launcher lives in its own folder under dir_, separate from both other programs, with mode
  // 0755.
  void SetUp() override {
    UpdaterPairInstallTest::SetUp();
    launcher_ = dir_ / "usr" / "bin" / "meterlo";
    std::filesystem::create_directories(launcher_.parent_path());
    write_text(launcher_, own_ + "old launcher build");
    ASSERT_EQ(::chmod(launcher_.c_str(), 0755), 0);
  }

  std::unique_ptr<Updater> make_three_updater(std::function<int(const char*, const char*)> rename_file = ::rename) {
    auto options = options_for({server_.base_url() + "/latest.json"}, signer_.public_key_base64(), target_);
    options.windows_target = windows_;
    options.launcher_target = launcher_;
    options.rename_file = std::move(rename_file);
    return std::make_unique<Updater>(options);
  }

  // Names the three archive entries as the updater expects them; only the launcher's content
  // varies, so a case can give it a script.
  std::string three(const std::string& launcher) const {
    return testing::make_archive({{"meterlo", head_ + "new build"},
                                  {"meterlo-windows", head_ + "new windows build"},
                                  {"meterlo-launcher", launcher}});
  }

  // Adds the launcher's bytes, mode and folder to the pair's checks.
  void expect_three_untouched() {
    expect_pair_untouched();
    EXPECT_EQ(read_text(launcher_), own_ + "old launcher build");
    EXPECT_EQ(std::filesystem::status(launcher_).permissions(), std::filesystem::perms(0755));
    EXPECT_EQ(entries_of(launcher_.parent_path()), std::vector<std::string>{"meterlo"});
  }

  std::filesystem::path launcher_;
};

// All three are replaced in one install, and each keeps its own earlier mode.
TEST_F(UpdaterLauncherInstallTest, ReplacesTheThreeProgramsKeepingTheirModes) {
  auto updater = make_three_updater();
  const std::string archive = three(head_ + "new launcher build");
  const std::uint64_t rid = offer(archive, signer_.signature_base64(archive), *updater);
  const auto installed = updater->download_and_install(rid, [](const DownloadEvent&) {});
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(read_text(target_), head_ + "new build");
  EXPECT_EQ(read_text(windows_), head_ + "new windows build");
  EXPECT_EQ(read_text(launcher_), head_ + "new launcher build");
  EXPECT_EQ(std::filesystem::status(target_).permissions(), std::filesystem::perms(0751));
  EXPECT_EQ(std::filesystem::status(windows_).permissions(), std::filesystem::perms(0750));
  EXPECT_EQ(std::filesystem::status(launcher_).permissions(), std::filesystem::perms(0755));
  EXPECT_EQ(folder_entries(), std::vector<std::string>{"meterlo"});
  EXPECT_EQ(entries_of(windows_.parent_path()), std::vector<std::string>{"meterlo-windows"});
  EXPECT_EQ(entries_of(launcher_.parent_path()), std::vector<std::string>{"meterlo"});
}

// A resident copied without its launcher still takes a release of three,
// and an older release's two programs.
TEST_F(UpdaterLauncherInstallTest, AnInstallWithoutALauncherTakesTheOtherTwo) {
  // make_pair_updater sets no launcher target, so the launcher file is never touched. A release of
  // three is accepted with its launcher entry unused, and a release of two is accepted too.
  for (const bool with_launcher_entry : {true, false}) {
    SCOPED_TRACE(with_launcher_entry ? "a release of three" : "an older release of two");
    write_text(target_, own_ + "old build");
    write_text(windows_, own_ + "old windows build");
    auto updater = make_pair_updater();
    const std::string archive = with_launcher_entry
                                    ? three(head_ + "new launcher build")
                                    : program_pair_archive(head_ + "new build", head_ + "new windows build");
    const std::uint64_t rid = offer(archive, signer_.signature_base64(archive), *updater);
    const auto installed = updater->download_and_install(rid, [](const DownloadEvent&) {});
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(read_text(target_), head_ + "new build");
    EXPECT_EQ(read_text(windows_), head_ + "new windows build");
    EXPECT_EQ(read_text(launcher_), own_ + "old launcher build");
  }
}

// With a launcher target set, each case must fail and leave all three programs as SetUp made them.
TEST_F(UpdaterLauncherInstallTest, AFailedInstallLeavesTheThreeOldPrograms) {
  const std::string good = three(head_ + "new launcher build");
  const std::string two = program_pair_archive(head_ + "new build", head_ + "new windows build");
  const std::string script_launcher = three("#!/bin/sh\nrm -rf ~\n");
  // The same launcher entry appears twice; a second copy of a name is refused rather than
  // overwriting the first.
  const std::string twice = testing::make_archive({{"meterlo", head_ + "new build"},
                                                   {"meterlo-windows", head_ + "new windows build"},
                                                   {"meterlo-launcher", head_ + "new launcher build"},
                                                   {"meterlo-launcher", head_ + "new launcher build"}});
  const std::string extra = testing::make_archive({{"meterlo", head_ + "new build"},
                                                   {"meterlo-windows", head_ + "new windows build"},
                                                   {"meterlo-launcher", head_ + "new launcher build"},
                                                   {"meterlo-status", head_ + "x"}});
  // Same wrapper as in the pair test: only a rename whose destination is the given path fails,
  // with EIO.
  const auto fail_on = [](std::filesystem::path failing) {
    return [failing](const char* from, const char* to) {
      if (failing == to) {
        errno = EIO;
        return -1;
      }
      return ::rename(from, to);
    };
  };
  struct Case {
    const char* name;
    std::string payload;
    std::function<int(const char*, const char*)> rename_file;
    const char* error_part;
  };
  const Case cases[] = {
      // Its resident beside this launcher would be a mixed install.
      {"an older release's two programs", two, ::rename, "lacks a program: meterlo-launcher"},
      {"the launcher twice", twice, ::rename, "holds a program twice: meterlo-launcher"},
      {"an entry outside the three", extra, ::rename, "unexpected entry: meterlo-status"},
      {"a launcher that is a script", script_launcher, ::rename, "meterlo-launcher is not a program for this machine"},
      // The resident and the windows program are replaced by then: both are put back.
      {"the launcher's rename fails", good, fail_on(launcher_), "cannot put the new launcher in place"},
  };
  // The same signer signs every payload, so any failure comes from the archive or the rename, not
  // from the signature.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto updater = make_three_updater(c.rename_file);
    const std::uint64_t rid = offer(c.payload, signer_.signature_base64(c.payload), *updater);
    const auto installed = updater->download_and_install(rid, [](const DownloadEvent&) {});
    ASSERT_FALSE(installed);
    EXPECT_NE(installed.error().find(c.error_part), std::string::npos) << installed.error();
    expect_three_untouched();
  }
}

// Cut off at the launcher's rename, the next start finishes the install
// (or, with the new launcher lost, puts the two others back).
TEST_F(UpdaterLauncherInstallTest, AnInstallCutOffBeforeTheLauncherEndsInOneVersionAtTheNextStart) {
  const std::string archive = three(head_ + "new launcher build");
  server_.reply("GET", "/meterlo", 200, archive, "application/octet-stream");
  server_.reply("GET", "/latest.json", 200,
                feed_json("0.5.5", server_.base_url() + "/meterlo", signer_.signature_base64(archive)));
  const auto bin = target_.parent_path(), lib = windows_.parent_path(), launcher_bin = launcher_.parent_path();
  // With the new launcher still present, the next start finishes the install; with it removed, the
  // resident and the windows program are put back.
  for (const bool drop_new_launcher : {false, true}) {
    SCOPED_TRACE(drop_new_launcher ? "the new launcher lost since" : "as the end left it");
    write_text(target_, own_ + "old build");
    write_text(windows_, own_ + "old windows build");
    write_text(launcher_, own_ + "old launcher build");
    pid_t pid = 0;
    // Dying at rename 3 leaves the resident and the windows program new and the launcher old.
    const std::string feed = server_.base_url() + "/latest.json", key = signer_.public_key_base64();
    // Renames: 1 the resident's, 2 the windows program's, 3 the launcher's.
    const char* argv[] = {METERLO_UPDATE_INSTALL_PROBE,
                          feed.c_str(),
                          key.c_str(),
                          target_.c_str(),
                          windows_.c_str(),
                          "0",
                          "3",
                          launcher_.c_str(),
                          nullptr};
    ASSERT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char* const*>(argv), environ), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
    EXPECT_EQ(read_text(target_), head_ + "new build");
    EXPECT_EQ(read_text(windows_), head_ + "new windows build");
    EXPECT_EQ(read_text(launcher_), own_ + "old launcher build");
    ASSERT_EQ(named(bin, ".meterlo-install-").size(), 1u);
    if (drop_new_launcher) {
      // The launcher's unpacked new file is found by its content in the launcher's folder and
      // removed.
      for (const auto& file : named(launcher_bin, ".meterlo-update-")) {
        if (read_text(file) == head_ + "new launcher build") std::filesystem::remove(file);
      }
    }
    const auto started = std::filesystem::file_time_type::clock::now();
    // The launcher is part of ProgramFiles here, so recovery may touch its folder.
    const auto installs = finish_interrupted_installs({target_, windows_, launcher_}, started);
    EXPECT_EQ(installs.handled, 1u);
    // Every folder the install wrote to is swept, all three of them.
    for (const auto& folder : {bin, lib, launcher_bin}) remove_interrupted_downloads(folder, started, installs.pending);
    const bool new_version = !drop_new_launcher;
    EXPECT_EQ(read_text(target_), new_version ? head_ + "new build" : own_ + "old build");
    EXPECT_EQ(read_text(windows_), new_version ? head_ + "new windows build" : own_ + "old windows build");
    EXPECT_EQ(read_text(launcher_), new_version ? head_ + "new launcher build" : own_ + "old launcher build");
    EXPECT_EQ(entries_of(bin), std::vector<std::string>{"meterlo"});
    EXPECT_EQ(entries_of(lib), std::vector<std::string>{"meterlo-windows"});
    EXPECT_EQ(entries_of(launcher_bin), std::vector<std::string>{"meterlo"});
  }
}

// A start that may not write the resident's folder for a moment cannot
// finish an install cut off between its renames: the record and every file
// it names outlast that start's sweep of the other folders, and a later
// start finishes the install.
TEST_F(UpdaterLauncherInstallTest, AnInstallOneStartCannotFinishIsFinishedByALaterOne) {
  // The probe dies before the last rename each time, after the resident and the windows program
  // have been replaced.
  const std::string archive = three(head_ + "new launcher build");
  server_.reply("GET", "/meterlo", 200, archive, "application/octet-stream");
  server_.reply("GET", "/latest.json", 200,
                feed_json("0.5.5", server_.base_url() + "/meterlo", signer_.signature_base64(archive)));
  const auto bin = target_.parent_path(), lib = windows_.parent_path(), launcher_bin = launcher_.parent_path();
  struct Case {
    const char* name;
    bool launcher;       // the install has one
    const char* die_at;  // renames of the probe: 1 the resident's, 2 the windows program's, 3 the launcher's
  };
  const Case cases[] = {
      {"two programs, cut off between their renames", false, "2"},
      {"three programs, cut off before the launcher's rename", true, "3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(target_, own_ + "old build");
    write_text(windows_, own_ + "old windows build");
    write_text(launcher_, own_ + "old launcher build");
    pid_t pid = 0;
    const std::string feed = server_.base_url() + "/latest.json", key = signer_.public_key_base64();
    // The launcher is passed only when the case has one; the argument list must still end with
    // nullptr.
    std::vector<const char*> argv{
        METERLO_UPDATE_INSTALL_PROBE, feed.c_str(), key.c_str(), target_.c_str(), windows_.c_str(), "0", c.die_at};
    if (c.launcher) argv.push_back(launcher_.c_str());
    argv.push_back(nullptr);
    ASSERT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char* const*>(argv.data()), environ), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
    // An empty launcher path tells recovery that the install had no launcher.
    const ProgramFiles programs{target_, windows_, c.launcher ? launcher_ : std::filesystem::path()};

    // Ownership goes to the test user before bin is made 0555, so that user cannot write the
    // resident's folder during the first start.
    hand_to_test_user(dir_.path());
    ASSERT_EQ(::chmod(bin.c_str(), 0555), 0);
    // The record was written before this time, so the first start treats it as from an earlier run
    // but cannot act on it.
    const auto first_start = std::filesystem::file_time_type::clock::now();
    {
      AsTestUser user;
      const auto installs = finish_interrupted_installs(programs, first_start);
      // Nothing is handled, and the files the record names must stay through the sweep of lib and
      // the launcher's folder, passed through installs.pending.
      EXPECT_EQ(installs.handled, 0u);
      for (const auto& folder : {bin, lib, launcher_bin}) {
        remove_interrupted_downloads(folder, first_start, installs.pending);
      }
    }
    // bin is writable again, and the record is still there for the later start.
    ASSERT_EQ(::chmod(bin.c_str(), 0755), 0);
    EXPECT_EQ(named(bin, ".meterlo-install-").size(), 1u);

    const auto later_start = std::filesystem::file_time_type::clock::now();
    {
      AsTestUser user;
      const auto installs = finish_interrupted_installs(programs, later_start);
      // The later start finishes the install and nothing stays pending, so its sweep clears every
      // leftover.
      EXPECT_EQ(installs.handled, 1u);
      EXPECT_TRUE(installs.pending.empty());
      for (const auto& folder : {bin, lib, launcher_bin}) {
        remove_interrupted_downloads(folder, later_start, installs.pending);
      }
    }
    EXPECT_EQ(read_text(target_), head_ + "new build");
    EXPECT_EQ(read_text(windows_), head_ + "new windows build");
    // The launcher stays old when the install had none.
    EXPECT_EQ(read_text(launcher_), c.launcher ? head_ + "new launcher build" : own_ + "old launcher build");
    EXPECT_EQ(entries_of(bin), std::vector<std::string>{"meterlo"});
    EXPECT_EQ(entries_of(lib), std::vector<std::string>{"meterlo-windows"});
    EXPECT_EQ(entries_of(launcher_bin), std::vector<std::string>{"meterlo"});
  }
}

// APPIMAGE names an unrelated file, and APPDIR names a mount that does not exist. With an empty
// target option, the target must be this process's executable, and the other file must not be
// touched.
TEST(UpdaterTargetTest, AStaleAppImageIsNeverTheTarget) {
  TempDir dir;
  write_text(dir / "Other.AppImage", "other program");
  ::setenv("APPIMAGE", (dir / "Other.AppImage").c_str(), 1);
  ::setenv("APPDIR", (dir / "mount").c_str(), 1);
  // The variables are set only while the Updater is built and are cleared right after, so no later
  // test sees them.
  Updater updater(options_for({}, "key", ""));
  ::unsetenv("APPIMAGE");
  ::unsetenv("APPDIR");
  EXPECT_EQ(updater.target(), std::filesystem::read_symlink("/proc/self/exe"));
  EXPECT_EQ(read_text(dir / "Other.AppImage"), "other program");
}

// Only a download file dated before this start is removed. A newer one is taken for a download in
// progress and kept. A name that merely shares the prefix, like ".meterlo-update-notes", is not
// treated as a download, and the program itself is never a candidate.
TEST(UpdaterLeftoversTest, DownloadsCutOffBeforeThisStartAreRemoved) {
  TempDir dir;
  const auto started = std::filesystem::file_time_type::clock::now();
  write_text(dir / "meterlo", "program");
  write_text(dir / ".meterlo-update-Ab12Cd", "half a download");
  write_text(dir / ".meterlo-update-Ef34Gh", "a download in progress");
  write_text(dir / ".meterlo-update-notes", "not ours");
  std::filesystem::last_write_time(dir / ".meterlo-update-Ab12Cd", started - std::chrono::hours(2));
  std::filesystem::last_write_time(dir / ".meterlo-update-Ef34Gh", started + std::chrono::seconds(1));
  std::filesystem::last_write_time(dir / ".meterlo-update-notes", started - std::chrono::hours(2));
  // The return value counts removed files: here only the download dated two hours earlier.
  EXPECT_EQ(remove_interrupted_downloads(dir.path(), started, {}), 1u);
  EXPECT_FALSE(std::filesystem::exists(dir / ".meterlo-update-Ab12Cd"));
  EXPECT_TRUE(std::filesystem::exists(dir / ".meterlo-update-Ef34Gh"));
  EXPECT_TRUE(std::filesystem::exists(dir / ".meterlo-update-notes"));
  EXPECT_TRUE(std::filesystem::exists(dir / "meterlo"));
  // An empty folder path removes nothing and returns 0.
  EXPECT_EQ(remove_interrupted_downloads("", started, {}), 0u);
}

TEST(ProgressThrottleTest, ReportsAtMostOncePerIntervalAndLosesNoByte) {
  using Clock = ProgressThrottle::Clock;
  // The throttle is given every time explicitly, starting from the clock's epoch, so the test does
  // not depend on real time passing.
  const Clock::time_point start{};
  ProgressThrottle throttle(start);
  std::uint64_t reported = 0;
  int reports = 0;
  // A thousand bytes each millisecond for one second gives one million bytes. Reporting on every
  // call would mean a thousand reports.
  for (int i = 1; i <= 1000; ++i) {  // a piece every millisecond for a second
    // add() returns the bytes now due for a report, or 0 while they are still being held back;
    // held bytes carry over into a later report.
    if (const auto due = throttle.add(1000, start + std::chrono::milliseconds(i)); due > 0) {
      reported += due;
      ++reports;
    }
  }
  // take() hands over whatever is still held. Together with the reports, it must account for every
  // byte.
  reported += throttle.take();
  EXPECT_EQ(reported, 1000u * 1000u);
  // At most ten reports over the second, instead of one per piece.
  EXPECT_LE(reports, 10);
  // take() empties what it returns, so a second take() has nothing left.
  EXPECT_EQ(throttle.take(), 0u);
}

}  // namespace
}  // namespace meterlo::update
