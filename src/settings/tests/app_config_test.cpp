/*
 * Tests the YAML application config in two layers. parse_app_config turns text into an AppConfig,
 * or into an error message that ends in a line and column. load_or_create_app_config writes the
 * first-start template when the file is absent, parses the file, and on any failure prints one
 * line to stderr and returns the defaults. The template is rebuilt here byte for byte so the
 * written file can be compared exactly, and small builders make expected records that differ from
 * the defaults in one section. Loader tests run inside a fresh temporary folder and capture stderr
 * around each call.
 */
#include "settings/app_config.h"
#include "temp_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace meterlo::settings {
namespace {

namespace fs = std::filesystem;

using meterlo::testing::TempDir;

std::string read_bytes(const fs::path& path) {
  // Binary mode keeps line endings exactly as stored, so byte comparisons with the template are
  // exact.
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_bytes(const fs::path& path, std::string_view text) {
  // Truncation matters because looping tests reuse one path: a shorter case must not keep the tail
  // of the previous, longer one.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// The first-start file, line by line.
std::string expected_template() {
  // Each entry is one line without its newline; the loop below appends one after every entry, so
  // the text always ends in a newline. Entries holding two spaces are kept as written, because the
  // loader's file must contain those trailing spaces too.
  const char* lines[] = {
      "# Meterlo Configuration",
      "",
      "logger:",
      "  # Log level: trace, debug, info, warn, error",
      "  level: info",
      "  ",
      "  # Enable stdout logging",
      "  enable_stdout: true",
      "",
      "  # Number of startup log backups to retain",
      "  max_backup_files: 5",
      "",
      "watcher:",
      "  # File watcher interval in seconds (default: 60)",
      "  # Changes to this config file will be detected and applied",
      "  interval_secs: 60",
      "  ",
      "  # Enable/disable config file watching (default: true)",
      "  enabled: true",
      "",
      "windows:",
      "  # Seconds the windows process stays after its last window hid (then it ends; the next show starts it again).",
      "  grace_secs: 60",
  };
  // A line added or dropped here fails the build instead of showing up later as an unexplained
  // byte mismatch.
  static_assert(std::size(lines) == 23);
  std::string text;
  for (const char* line : lines) text.append(line).append("\n");
  return text;
}

// The default backup count and stdout flag match AppConfig's own defaults, so with_logger("debug")
// differs from AppConfig{} only in the level.
AppConfig with_logger(std::string level, std::uint32_t backups = 5, bool stdout_on = true) {
  AppConfig config;
  // The brace list is assigned in the logger members' declaration order, which these tests take to
  // be level, backup count and stdout flag.
  config.logger = {std::move(level), backups, stdout_on};
  return config;
}

AppConfig with_watcher(std::uint64_t interval, bool enabled) {
  AppConfig config;
  // Same ordering rule: the interval first, then the enabled flag.
  config.watcher = {interval, enabled};
  return config;
}

AppConfig with_grace(std::uint64_t grace_secs) {
  AppConfig config;
  config.windows.grace_secs = grace_secs;
  return config;
}

// The first-start file as it was written before the windows section existed.
std::string template_without_windows() {
  // find returns the first of the two newlines before "windows:", and +1 keeps it. The result
  // therefore ends in "enabled: true\n" and drops both the blank line and the whole windows block.
  const std::string text = expected_template();
  return text.substr(0, text.find("\n\nwindows:\n") + 1);
}

// The template spells out these same values, which is why the template cases below expect
// AppConfig{}.
TEST(ParseAppConfigTest, Defaults) {
  AppConfig config;
  EXPECT_EQ(config.logger.level, "info");
  EXPECT_EQ(config.logger.max_backup_files, 5u);
  EXPECT_TRUE(config.logger.enable_stdout);
  EXPECT_EQ(config.watcher.interval_secs, 60u);
  EXPECT_TRUE(config.watcher.enabled);
  EXPECT_EQ(config.windows.grace_secs, 60u);
}

// Each document must parse and equal its record exactly. Omitted sections and keys keep their
// defaults, and null or empty sections count as omitted. Unknown keys are ignored at any depth,
// even when repeated, as colour is, and even a complex key. Counts accept the hex, octal,
// plus-signed and !!int-tagged forms shown here.
TEST(ParseAppConfigTest, AcceptsValidDocuments) {
  struct Case {
    const char* name;
    std::string yaml;
    AppConfig expected;
  };
  const Case cases[] = {
      {"template", expected_template(), AppConfig{}},
      {"template without the windows section", template_without_windows(), AppConfig{}},
      {"only logger level", "logger:\n  level: debug\n", with_logger("debug")},
      {"empty sections", "logger:\nwatcher:\nwindows:\n", AppConfig{}},
      {"null sections", "logger: ~\nwatcher: null\nwindows: ~\n", AppConfig{}},
      {"empty maps", "{}", AppConfig{}},
      {"every key",
       "logger:\n  level: WARN\n  max_backup_files: 0\n  enable_stdout: false\n"
       "watcher:\n  interval_secs: 0\n  enabled: false\nwindows:\n  grace_secs: 0\n",
       [] {
         // Zero is accepted for every count and false for every flag, so zero is inside each
         // range, including grace_secs.
         AppConfig c = with_logger("WARN", 0, false);
         c.watcher = {0, false};
         c.windows.grace_secs = 0;
         return c;
       }()},
      {"unknown keys everywhere",
       "extra: [1, 2]\nlogger:\n  colour: red\n  colour: blue\n  level: trace\n  nested: {a: 1}\n"
       "watcher:\n  other: 5\nwindows:\n  grace: 5\n  grace_secs_max: x\n? [complex, key]\n: 1\n",
       with_logger("trace")},
      {"flow style", "{logger: {level: error}, watcher: {enabled: false}}",
       [] {
         AppConfig c = with_logger("error");
         c.watcher.enabled = false;
         return c;
       }()},
      {"level is any text", "logger:\n  level: verbose\n", with_logger("verbose")},
      {"level quoted", "logger:\n  level: \"Debug\"\n", with_logger("Debug")},
      {"level looking like a number", "logger:\n  level: 123\n", with_logger("123")},
      {"largest u32", "logger:\n  max_backup_files: 4294967295\n", with_logger("info", 4294967295u)},
      {"plus sign", "logger:\n  max_backup_files: +7\n", with_logger("info", 7)},
      {"hex", "logger:\n  max_backup_files: 0x10\n", with_logger("info", 16)},
      {"octal", "logger:\n  max_backup_files: 0o17\n", with_logger("info", 15)},
      {"int tag", "logger:\n  max_backup_files: !!int 9\n", with_logger("info", 9)},
      {"largest u64", "watcher:\n  interval_secs: 18446744073709551615\n", with_watcher(18446744073709551615ull, true)},
      {"longest grace", "windows:\n  grace_secs: 86400\n", with_grace(86400)},
      {"grace in hex, flow style", "{windows: {grace_secs: 0x1e}}", with_grace(30)},
      {"lower-case booleans", "logger:\n  enable_stdout: false\nwatcher:\n  enabled: false\n",
       [] {
         AppConfig c = with_logger("info", 5, false);
         c.watcher.enabled = false;
         return c;
       }()},
      {"explicit document markers", "---\nwatcher:\n  interval_secs: 5\n...\n", with_watcher(5, true)},
      {"anchors", "logger:\n  level: &l debug\nwatcher: {interval_secs: 2}\n",
       [] {
         AppConfig c = with_logger("debug");
         c.watcher.interval_secs = 2;
         return c;
       }()},
  };
  for (const Case& c : cases) {
    // Names the failing case in the report, because the loop otherwise gives one location for
    // every case.
    SCOPED_TRACE(c.name);
    auto parsed = parse_app_config(c.yaml);
    // ASSERT ends this case before *parsed would read a failed result, and prints the parser's
    // message.
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(*parsed, c.expected);
  }
}

TEST(ParseAppConfigTest, RefusesBadDocumentsWithPositions) {
  struct Case {
    const char* yaml;
    const char* error;
  };
  const Case cases[] = {
      {"", "no YAML document found"},
      {"# Meterlo Configuration\n\n# logger:\n#   level: info\n", "no YAML document found"},
      {"logger:\n  level: a\n---\nlogger:\n  level: b\n",
       "more than one YAML document; the second starts at line 4 column 1"},
      {"---\n---\n", "more than one YAML document; the second starts at line 3 column 1"},
      {"---\n", "invalid type, expected struct AppConfig at line 2 column 1"},
      {"- logger\n- watcher\n", "invalid type, expected struct AppConfig at line 1 column 1"},
      {"logger", "invalid type, expected struct AppConfig at line 1 column 1"},
      {"logger:\n  level: info\n  level: debug\n", "duplicate field `level` at line 3 column 3"},
      {"logger: {}\nwatcher: {}\nlogger: {}\n", "duplicate field `logger` at line 3 column 1"},
      {"watcher:\n  enabled: true\n  'enabled': false\n", "duplicate field `enabled` at line 3 column 3"},
      {"logger: [debug]\n", "invalid type for key `logger`, expected struct LoggerConfig at line 1 column 9"},
      {"logger: debug\n", "invalid type for key `logger`, expected struct LoggerConfig at line 1 column 9"},
      {"watcher: 5\n", "invalid type for key `watcher`, expected struct WatcherConfig at line 1 column 10"},
      {"windows: [60]\n", "invalid type for key `windows`, expected struct WindowsConfig at line 1 column 10"},
      {"windows:\n  grace_secs: 1\n  grace_secs: 2\n", "duplicate field `grace_secs` at line 3 column 3"},
      {"logger:\n  level: [debug]\n", "invalid type for key `level`, expected a string at line 2 column 10"},
      {"logger:\n  level: ~\n", "invalid type for key `level`, expected a string at line 2 column 10"},
      {"logger:\n  max_backup_files: -1\n",
       "invalid value for key `max_backup_files`, expected an unsigned 32-bit integer at line 2 column 21"},
      {"logger:\n  max_backup_files: 4294967296\n",
       "invalid value for key `max_backup_files`, expected an unsigned 32-bit integer at line 2 column 21"},
      {"logger:\n  max_backup_files: 1.5\n",
       "invalid value for key `max_backup_files`, expected an unsigned 32-bit integer at line 2 column 21"},
      {"logger:\n  max_backup_files: \"5\"\n",
       "invalid type for key `max_backup_files`, expected an unsigned 32-bit integer at line 2 column 21"},
      {"watcher:\n  interval_secs: soon\n",
       "invalid value for key `interval_secs`, expected an unsigned 64-bit integer at line 2 column 18"},
      {"watcher:\n  interval_secs: 18446744073709551616\n",
       "invalid value for key `interval_secs`, expected an unsigned 64-bit integer at line 2 column 18"},
      {"watcher:\n  interval_secs:\n",
       "invalid type for key `interval_secs`, expected an unsigned 64-bit integer at line 3 column 1"},
      {"windows:\n  grace_secs: 86401\n",
       "invalid value for key `grace_secs`, expected an integer from 0 to 86400 at line 2 column 15"},
      {"windows:\n  grace_secs: 18446744073709551616\n",
       "invalid value for key `grace_secs`, expected an integer from 0 to 86400 at line 2 column 15"},
      {"windows:\n  grace_secs: -1\n",
       "invalid value for key `grace_secs`, expected an integer from 0 to 86400 at line 2 column 15"},
      {"windows:\n  grace_secs: \"60\"\n",
       "invalid type for key `grace_secs`, expected an integer from 0 to 86400 at line 2 column 15"},
      {"windows:\n  grace_secs:\n",
       "invalid type for key `grace_secs`, expected an integer from 0 to 86400 at line 3 column 1"},
      {"watcher:\n  enabled: yes\n",
       "invalid type for key `enabled`, expected a boolean (true or false) at line 2 column 12"},
      {"watcher:\n  enabled: off\n",
       "invalid type for key `enabled`, expected a boolean (true or false) at line 2 column 12"},
      {"watcher:\n  enabled: True\n",
       "invalid type for key `enabled`, expected a boolean (true or false) at line 2 column 12"},
      {"watcher:\n  enabled: 1\n",
       "invalid type for key `enabled`, expected a boolean (true or false) at line 2 column 12"},
      {"logger:\n  enable_stdout: \"true\"\n",
       "invalid type for key `enable_stdout`, expected a boolean (true or false) at line 2 column 18"},
      // The first problem in document order is the one reported.
      {"logger:\n  enable_stdout: no\n  max_backup_files: -1\n",
       "invalid type for key `enable_stdout`, expected a boolean (true or false) at line 2 column 18"},
      {"logger:\n  level: [debug\n", "end of sequence flow not found at line 3 column 1"},
      {"logger: a: b\n", "illegal map value at line 1 column 10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.yaml);
    auto parsed = parse_app_config(c.yaml);
    // ASSERT keeps error() from being read on a success.
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(), c.error);
  }
}

// Each input holds the word secret inside a bad escape, a bad number, a bad boolean or a directive
// argument. The error must not contain that word, yet must still carry a position. The text of the
// document is never copied into the message.
TEST(ParseAppConfigTest, ErrorsNeverQuoteTheText) {
  const char* cases[] = {
      "logger:\n  level: \"\\qsecret\"\n",
      "logger:\n  level: \"\\Usecret00\"\n",
      "logger:\n  max_backup_files: -secret\n",
      "watcher:\n  enabled: secret\n",
      "windows:\n  grace_secs: 9secret\n",
      "%YAML secret\n---\na: 1\n",
  };
  for (const char* yaml : cases) {
    SCOPED_TRACE(yaml);
    auto parsed = parse_app_config(yaml);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().find("secret"), std::string::npos) << parsed.error();
    EXPECT_NE(parsed.error().find(" at line "), std::string::npos) << parsed.error();
  }
}

// Each test gets its own TempDir. The load helper wraps only the loader call in the capture, so
// printed_ holds exactly that call's messages and is overwritten by the next load.
class LoadAppConfigTest : public ::testing::Test {
 protected:
  // Runs load_or_create_app_config and keeps what it printed.
  AppConfig load(const fs::path& path) {
    ::testing::internal::CaptureStderr();
    AppConfig config = load_or_create_app_config(path);
    printed_ = ::testing::internal::GetCapturedStderr();
    return config;
  }

  TempDir dir_;
  std::string printed_;
};

// Neither parent folder exists yet. So this checks that the loader creates missing folders, writes
// the template byte for byte, reads it back as the defaults and prints a single confirmation line.
TEST_F(LoadAppConfigTest, FirstStartWritesTheTemplateAndReadsIt) {
  fs::path path = dir_.path() / "profile" / ".meterlo" / "app-config.yaml";
  AppConfig config = load(path);
  EXPECT_EQ(config, AppConfig{});
  EXPECT_EQ(read_bytes(path), expected_template());
  EXPECT_EQ(printed_, "Config loaded(path: " + path.string() + ")\n");
}

// The loader must not rewrite, normalise or complete an existing file, even one that sets only one
// key.
TEST_F(LoadAppConfigTest, ReadsAnExistingFileWithoutTouchingIt) {
  fs::path path = dir_.path() / "app-config.yaml";
  const std::string text = "logger:\n  level: debug\n";
  write_bytes(path, text);
  AppConfig config = load(path);
  EXPECT_EQ(config, with_logger("debug"));
  EXPECT_EQ(read_bytes(path), text);
  EXPECT_EQ(printed_, "Config loaded(path: " + path.string() + ")\n");
}

// On a read or parse failure the loader returns the defaults, with no mix of the valid keys,
// prints one line, and leaves the bytes untouched, so a broken file is not replaced by the
// template. Empty and comment-only files count as parse failures, not as absent files. Invalid
// UTF-8 is reported as a read failure before any parsing.
TEST_F(LoadAppConfigTest, UnparsableFilesGiveTheDefaultsAndStayAsTheyAre) {
  struct Case {
    const char* text;
    const char* printed;
  };
  const Case cases[] = {
      {"", "Failed to parse config file(error: no YAML document found)\n"},
      {"# nothing but\n# comments\n", "Failed to parse config file(error: no YAML document found)\n"},
      // A bad key throws away the good ones too.
      {"logger:\n  level: debug\n  max_backup_files: -1\n",
       "Failed to parse config file(error: invalid value for key `max_backup_files`, expected an unsigned 32-bit "
       "integer at line 3 column 21)\n"},
      {"logger:\n  level: debug\nwatcher:\n  interval_secs: soon\n",
       "Failed to parse config file(error: invalid value for key `interval_secs`, expected an unsigned 64-bit "
       "integer at line 4 column 18)\n"},
      {"logger:\n  level: \xff\n", "Failed to read config file(error: stream did not contain valid UTF-8)\n"},
  };
  fs::path path = dir_.path() / "app-config.yaml";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    write_bytes(path, c.text);
    EXPECT_EQ(load(path), AppConfig{});
    EXPECT_EQ(printed_, c.printed);
    EXPECT_EQ(read_bytes(path), c.text);
  }
}

// Something already exists at the path, so no template is written. The read fails with the OS
// message and the folder is left in place.
TEST_F(LoadAppConfigTest, FolderInPlaceOfTheFile) {
  fs::path path = dir_.path() / "app-config.yaml";
  fs::create_directory(path);
  EXPECT_EQ(load(path), AppConfig{});
  EXPECT_EQ(printed_, "Failed to read config file(error: Is a directory)\n");
  EXPECT_TRUE(fs::is_directory(path));
}

// A regular file blocks the parent folder, so both the folder creation and the read fail. Only the
// start of the first line is checked, because its OS text is left open here. ASSERT_GE keeps
// substr from throwing on short output, and the newline count proves nothing else was printed.
TEST_F(LoadAppConfigTest, FolderCannotBeCreated) {
  write_bytes(dir_.path() / "blocker", "a file, not a folder");
  fs::path path = dir_.path() / "blocker" / ".meterlo" / "app-config.yaml";
  EXPECT_EQ(load(path), AppConfig{});
  const std::string first = "Failed to create config directory(error: ";
  const std::string second = "Failed to read config file(error: Not a directory)\n";
  ASSERT_EQ(printed_.rfind(first, 0), 0u) << printed_;
  ASSERT_GE(printed_.size(), second.size());
  EXPECT_EQ(printed_.substr(printed_.size() - second.size()), second) << printed_;
  EXPECT_EQ(std::count(printed_.begin(), printed_.end(), '\n'), 2);
}

TEST_F(LoadAppConfigTest, TemplateCannotBeWritten) {
  // A dangling link: no metadata, so creation is tried, and the write fails
  // because the link's target folder does not exist.
  fs::path path = dir_.path() / "app-config.yaml";
  fs::create_symlink(dir_.path() / "missing" / "target.yaml", path);
  EXPECT_EQ(load(path), AppConfig{});
  // The creation failure is printed before the read failure, and each is one line.
  EXPECT_EQ(printed_,
            "Failed to create example config file(error: No such file or directory)\n"
            "Failed to read config file(error: No such file or directory)\n");
}

// With no argument the loader places its file under data_dir, which follows USERPROFILE. That
// variable points at the temporary folder during the call. The old value is restored, or the
// variable removed, before any assertion, so a failing check cannot leave it changed for later
// tests.
TEST_F(LoadAppConfigTest, WithoutArgumentsUsesTheDataFolder) {
  std::optional<std::string> saved;
  if (const char* value = std::getenv("USERPROFILE")) saved = value;
  ::setenv("USERPROFILE", dir_.path().c_str(), 1);
  ::testing::internal::CaptureStderr();
  AppConfig config = load_or_create_app_config();
  printed_ = ::testing::internal::GetCapturedStderr();
  if (saved) {
    ::setenv("USERPROFILE", saved->c_str(), 1);
  } else {
    ::unsetenv("USERPROFILE");
  }
  fs::path expected = dir_.path() / ".meterlo" / "app-config.yaml";
  EXPECT_EQ(config, AppConfig{});
  EXPECT_EQ(read_bytes(expected), expected_template());
  EXPECT_EQ(printed_, "Config loaded(path: " + expected.string() + ")\n");
}

}  // namespace
}  // namespace meterlo::settings
