// The Store-package steps on a fake platform.
#include "msix/migration_binary.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "logger_setup/logger.h"
#include "temp_dir.h"

namespace meterlo::msix {
namespace {

using meterlo::testing::read_text;
using meterlo::testing::TempDir;
using meterlo::testing::write_text;

// One log file for the whole test program; each test reads what it added.
class Log {
 public:
  // A function-local static, so the logger is installed once, on the first get(), and every test
  // appends to the same file.
  static Log& get() {
    static Log log;
    return log;
  }
  // Returns the text appended after the last mark(), by byte offset into the log file.
  std::string since_mark() const { return read_text(file()).substr(mark_); }
  // Call this before the code under test so since_mark() returns only that code's lines.
  void mark() { mark_ = read_text(file()).size(); }

 private:
  Log() {
    logger::LoggerSettings settings(file(), dir_ / "Meterlo.{}.log");
    settings.level = "info";
    // A logger that cannot be installed is recorded as a test failure without aborting the
    // program.
    if (auto installed = logger::init_logger(settings); !installed) ADD_FAILURE() << installed.error().to_string();
  }
  std::filesystem::path file() const { return dir_ / "Meterlo.log"; }
  TempDir dir_;
  std::size_t mark_ = 0;
};

// Records removal and shortcut calls in order and answers with preset values. By default it is not
// packaged, removal and shortcut exit 0, and the executable path holds an apostrophe to exercise
// quoting.
class FakeStorePlatform final : public StorePlatform {
 public:
  std::uint32_t identity_code = kNoPackageCode;
  meterlo::Result<ProcessOutput, std::string> removal = ProcessOutput{0, ""};
  meterlo::Result<ProcessOutput, std::string> shortcut = ProcessOutput{0, ""};
  meterlo::Result<std::filesystem::path, std::string> executable = std::filesystem::path("/opt/It's/meterlo");
  std::vector<std::string> calls;

  std::uint32_t package_identity_code() override { return identity_code; }
  meterlo::Result<ProcessOutput, std::string> remove_store_package(std::string_view name) override {
    calls.push_back("remove " + std::string(name));
    return removal;
  }
  meterlo::Result<ProcessOutput, std::string> create_start_menu_shortcut(const std::filesystem::path& exe) override {
    calls.push_back("shortcut " + exe.string());
    return shortcut;
  }
  meterlo::Result<std::filesystem::path, std::string> current_executable() override { return executable; }
};

using Failure = meterlo::Failure<std::string>;

// Each row sets the identity code, the removal and shortcut answers, the settings text and the
// auto-start flag. It then checks the calls, the auto-start switches, the resulting language and
// the log lines. Codes 0 and 122 mean packaged, so nothing runs, and any other code such as 87 is
// logged and nothing runs. 15700 leads to removal, and only exit 0 goes on to the shortcut,
// auto-start off then on, and the language reset to fr.
TEST(StoreMigrationTest, Steps) {
  struct Case {
    const char* name;
    std::uint32_t identity;
    meterlo::Result<ProcessOutput, std::string> removal;
    std::string settings;  // empty: no file
    bool flag;
    meterlo::Result<ProcessOutput, std::string> shortcut;
    std::vector<std::string> calls;
    std::vector<std::string> auto_start;  // set_auto_start calls
    std::optional<std::string> language;  // settings' language afterwards
    std::vector<std::string> log;         // lines the log must hold
  };
  const std::string settings = R"({"language": "de", "startInTray": true, "autoStartOnBoot": true})";
  // The calls after a completed removal: removal first, then the shortcut to the fake's
  // executable.
  const std::vector<std::string> both = {"remove Vornak.Meterlo", "shortcut /opt/It's/meterlo"};
  // In the removal-fails row the invalid byte appears replaced in the log, and the leading space
  // and trailing CR LF are trimmed. With no settings file only the message prefix is matched. An
  // array root leaves the file unchanged while auto-start still runs.
  const Case cases[] = {
      {"inside the package",
       kPackagedCode,
       ProcessOutput{0, ""},
       settings,
       true,
       ProcessOutput{0, ""},
       {},
       {},
       "de",
       {}},
      {"inside the package, buffer code",
       kInsufficientBufferCode,
       ProcessOutput{0, ""},
       settings,
       true,
       ProcessOutput{0, ""},
       {},
       {},
       "de",
       {}},
      {"identity unknown",
       87,
       ProcessOutput{0, ""},
       settings,
       true,
       ProcessOutput{0, ""},
       {},
       {},
       "de",
       {"has_current_package_identity - Failed to resolve current package identity(error: 87)"}},
      {"not installed (exit 2)",
       kNoPackageCode,
       ProcessOutput{2, ""},
       settings,
       true,
       ProcessOutput{0, ""},
       {"remove Vornak.Meterlo"},
       {},
       "de",
       {}},
      {"removal fails",
       kNoPackageCode,
       ProcessOutput{1, " Access\xff denied\r\n"},
       settings,
       true,
       ProcessOutput{0, ""},
       {"remove Vornak.Meterlo"},
       {},
       "de",
       {"remove_store_package - Store package cleanup failed(packageName: Vornak.Meterlo, stderr: Access\xef\xbf\xbd "
        "denied)"}},
      {"removal cannot start",
       kNoPackageCode,
       Failure{"not found"},
       settings,
       true,
       ProcessOutput{0, ""},
       {"remove Vornak.Meterlo"},
       {},
       "de",
       {"remove_store_package - Failed to run Store package cleanup(packageName: Vornak.Meterlo, error: not found)"}},
      {"removed",
       kNoPackageCode,
       ProcessOutput{0, ""},
       settings,
       true,
       ProcessOutput{0, ""},
       both,
       {"false", "true"},
       "fr",
       {"remove_store_package - Store package cleanup completed(packageName: Vornak.Meterlo)",
        "create_start_menu_shortcut - Start Menu shortcut created(packageName: Vornak.Meterlo)"}},
      {"removed, flag false",
       kNoPackageCode,
       ProcessOutput{0, ""},
       settings,
       false,
       ProcessOutput{0, ""},
       both,
       {},
       "fr",
       {}},
      {"removed, settings an array",
       kNoPackageCode,
       ProcessOutput{0, ""},
       R"(["de"])",
       true,
       ProcessOutput{0, ""},
       both,
       {"false", "true"},
       std::nullopt,
       {"run - Failed to update settings language after Store package removal(error: settings root must be an "
        "object)"}},
      {"removed, no settings file",
       kNoPackageCode,
       ProcessOutput{0, ""},
       "",
       true,
       ProcessOutput{0, ""},
       both,
       {"false", "true"},
       std::nullopt,
       {"Failed to update settings language after Store package removal(error: "}},
      {"removed, shortcut fails",
       kNoPackageCode,
       ProcessOutput{0, ""},
       settings,
       true,
       ProcessOutput{1, "denied\n"},
       both,
       {"false", "true"},
       "fr",
       {"create_start_menu_shortcut - Failed to create Start Menu shortcut(stderr: denied)"}},
      {"removed, shortcut cannot start",
       kNoPackageCode,
       ProcessOutput{0, ""},
       settings,
       true,
       Failure{"gone"},
       both,
       {"false", "true"},
       "fr",
       {"create_start_menu_shortcut - Failed to run Start Menu shortcut creation(error: gone)"}},
  };
  // Every row gets a fresh folder, platform and auto-start record; SCOPED_TRACE prefixes failures
  // with the row name.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // An empty settings string means the file is not created.
    if (!c.settings.empty()) write_text(dir / "settings.json", c.settings);
    FakeStorePlatform platform;
    platform.identity_code = c.identity;
    platform.removal = c.removal;
    platform.shortcut = c.shortcut;
    std::vector<std::string> auto_start;
    Log::get().mark();
    // The language passed is fr, so a reset shows as fr instead of the file's de.
    run(
        platform,
        [&](bool enabled) -> meterlo::Result<void, std::string> {
          auto_start.push_back(enabled ? "true" : "false");
          return {};
        },
        c.flag, dir / "settings.json", "fr");
    EXPECT_EQ(platform.calls, c.calls);
    EXPECT_EQ(auto_start, c.auto_start);
    // With an expected language the file is parsed and compared; without one, an existing file
    // must be unchanged byte for byte.
    if (c.language) {
      const auto parsed = nlohmann::json::parse(read_text(dir / "settings.json"));
      EXPECT_EQ(parsed.at("language"), *c.language);
      EXPECT_EQ(parsed.at("startInTray"), true);  // every other member kept
    } else if (!c.settings.empty()) {
      EXPECT_EQ(read_text(dir / "settings.json"), c.settings);
    }
    const std::string log = Log::get().since_mark();
    for (const auto& line : c.log) {
      EXPECT_NE(log.find(line), std::string::npos) << line << "\nin:\n" << log;
    }
    // A row expecting no log lines must produce no line at WARN level.
    if (c.log.empty()) {
      EXPECT_EQ(log.find(" WARN "), std::string::npos) << log;
    }
  }
}

// The rewrite sorts keys at every depth, indents by two spaces and adds no trailing newline. The
// flag is false, so no auto-start is switched.
TEST(StoreMigrationTest, TheLanguageResetKeepsMembersInKeyOrderWithTwoSpaces) {
  TempDir dir;
  write_text(dir / "settings.json", R"({"zeta":1,"language":"de","alpha":{"b":2,"a":1}})");
  FakeStorePlatform platform;
  run(
      platform, [](bool) -> meterlo::Result<void, std::string> { return {}; }, false, dir / "settings.json", "ko");
  EXPECT_EQ(read_text(dir / "settings.json"),
            "{\n  \"alpha\": {\n    \"a\": 1,\n    \"b\": 2\n  },\n  \"language\": \"ko\",\n  \"zeta\": 1\n}");
}

// The executable cannot be found, so no shortcut is attempted, and re-enabling auto-start fails.
// Both are logged while run returns normally, with no settings file present.
TEST(StoreMigrationTest, AFailedAutoStartIsLoggedAndTheRestStands) {
  TempDir dir;
  FakeStorePlatform platform;
  platform.executable = Failure{"no file"};
  Log::get().mark();
  run(
      platform,
      [](bool enabled) -> meterlo::Result<void, std::string> {
        if (enabled) return meterlo::fail(std::string("read-only config"));
        return {};
      },
      true, dir / "settings.json", "en");
  EXPECT_EQ(platform.calls, std::vector<std::string>{"remove Vornak.Meterlo"});
  const std::string log = Log::get().since_mark();
  EXPECT_NE(log.find("Failed to resolve current executable path for Start Menu shortcut"), std::string::npos) << log;
  EXPECT_NE(log.find("migrate_auto_start - Failed to re-register auto start on boot(error: read-only config)"),
            std::string::npos)
      << log;
}

// On Linux, make_store_platform gives the platform that reports no package and answers removal
// with exit 2, not installed.
TEST(StoreMigrationTest, OnLinuxThereIsNoStorePackage) {
  auto platform = make_store_platform();
  EXPECT_EQ(platform->package_identity_code(), kNoPackageCode);
  const auto removal = platform->remove_store_package(kStorePackageName);
  ASSERT_TRUE(removal);
  EXPECT_EQ(removal->exit_code, 2);
}

TEST(StoreMigrationTest, ScriptsQuoteForPowerShell) {
  EXPECT_EQ(powershell_single_quote("C:\\Program Files\\It's\\meterlo.exe"), "'C:\\Program Files\\It''s\\meterlo.exe'");
  // Each of the two quotes is doubled to four, and the wrapping adds two more, giving six.
  EXPECT_EQ(powershell_single_quote("''"), "''''''");
  // The shortcut script embeds the executable path quoted this way, along with the shortcut file
  // name. The removal script names the package and contains the text NOT_INSTALLED and exit 2.
  const std::string shortcut = start_menu_shortcut_script("/opt/It's/meterlo");
  EXPECT_NE(shortcut.find("$target = '/opt/It''s/meterlo'"), std::string::npos) << shortcut;
  EXPECT_NE(shortcut.find("'Meterlo.lnk'"), std::string::npos);
  const std::string removal = remove_store_package_script(kStorePackageName);
  EXPECT_NE(removal.find("'Vornak.Meterlo'"), std::string::npos);
  EXPECT_NE(removal.find("NOT_INSTALLED"), std::string::npos);
  EXPECT_NE(removal.find("exit 2"), std::string::npos);
}

}  // namespace
}  // namespace meterlo::msix
