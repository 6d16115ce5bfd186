/*
 * Checks that data_dir takes the per-user folder from USERPROFILE, then HOME, then the current
 * user's password database entry, and that every file path is built under it without touching the
 * disk. EnvGuard saves both variables when constructed and restores them when destroyed, so a test
 * may overwrite them freely.
 */
#include "settings/paths.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace meterlo::settings {
namespace {

// Sets or clears environment variables for one test and puts the old values
// back afterwards.
class EnvGuard {
 public:
  EnvGuard() {
    // A variable unset at construction keeps an empty optional, so the destructor removes it again
    // rather than leaving a test's value behind.
    for (auto& [name, value] : saved_) {
      if (const char* current = std::getenv(name)) value = current;
    }
  }
  ~EnvGuard() {
    for (const auto& [name, value] : saved_) apply(name, value);
  }
  static void apply(const char* name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }

 private:
  // Only these two names are saved; any other variable a test changed would not be restored.
  std::pair<const char*, std::optional<std::string>> saved_[2] = {{"USERPROFILE", {}}, {"HOME", {}}};
};

// Computes the expected last fallback: the home field of the entry for the real user id, or "/"
// when there is no entry or the field is null or empty, so the result is never relative.
std::filesystem::path password_database_home() {
  const passwd* entry = ::getpwuid(::getuid());
  if (entry == nullptr || entry->pw_dir == nullptr || entry->pw_dir[0] == '\0') return "/";
  return entry->pw_dir;
}

TEST(PathsTest, DataDirFollowsUserProfileThenHomeThenPasswordDatabase) {
  struct Case {
    const char* name;
    std::optional<std::string> userprofile;
    std::optional<std::string> home;
    std::filesystem::path expected;  // empty: the password database's home
  };
  // An empty value counts as unset and falls through to the next source. A set value is used
  // verbatim, even when relative or holding spaces and non-ASCII text.
  const Case cases[] = {
      {"both set", "/profiles/ann", "/home/ann", "/profiles/ann/.meterlo"},
      {"profile only", "/profiles/ann", std::nullopt, "/profiles/ann/.meterlo"},
      {"empty profile", "", "/home/ann", "/home/ann/.meterlo"},
      {"no profile", std::nullopt, "/home/ann", "/home/ann/.meterlo"},
      {"taken as it is", "rel dir/ä", "/home/ann", "rel dir/ä/.meterlo"},
      {"neither set", std::nullopt, std::nullopt, {}},
      {"both empty", "", "", {}},
  };
  EnvGuard guard;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EnvGuard::apply("USERPROFILE", c.userprofile);
    EnvGuard::apply("HOME", c.home);
    std::filesystem::path expected = c.expected.empty() ? password_database_home() / ".meterlo" : c.expected;
    EXPECT_EQ(data_dir(), expected);
  }
}

TEST(PathsTest, WithoutAnyHomeVariableTheFolderIsNeverRelative) {
  EnvGuard guard;
  EnvGuard::apply("USERPROFILE", std::nullopt);
  EnvGuard::apply("HOME", std::nullopt);
  // Covers whatever account runs the tests, whose database entry may itself lack a home field.
  EXPECT_TRUE(data_dir().is_absolute());
  EXPECT_EQ(data_dir().filename(), ".meterlo");
}

TEST(PathsTest, FilesLiveInTheDataFolder) {
  EnvGuard guard;
  EnvGuard::apply("USERPROFILE", "/home/test user");
  EXPECT_EQ(data_dir(), "/home/test user/.meterlo");
  EXPECT_EQ(log_file_path(), "/home/test user/.meterlo/logs/Meterlo.log");
  EXPECT_EQ(log_backup_pattern(), "/home/test user/.meterlo/logs/Meterlo.{}.log");
  EXPECT_EQ(settings_path(), "/home/test user/.meterlo/settings.json");
  EXPECT_EQ(app_config_path(), "/home/test user/.meterlo/app-config.yaml");
  // Same strings, not only equal components.
  EXPECT_EQ(log_backup_pattern().string(), "/home/test user/.meterlo/logs/Meterlo.{}.log");
}

TEST(PathsTest, NothingIsCreated) {
  EnvGuard guard;
  EnvGuard::apply("USERPROFILE", "/nonexistent-meterlo-home");
  (void)log_file_path();
  (void)app_config_path();
  (void)settings_path();
  // Path getters only compute strings; none of these calls may create the folder.
  EXPECT_FALSE(std::filesystem::exists("/nonexistent-meterlo-home"));
}

}  // namespace
}  // namespace meterlo::settings
