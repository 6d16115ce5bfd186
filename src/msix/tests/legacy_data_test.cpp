// The legacy data move on a temporary home with the Windows variables set.
#include "msix/legacy_data.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <sstream>

#include "temp_dir.h"

namespace meterlo::msix {
namespace {

using meterlo::testing::read_text;
using meterlo::testing::TempDir;
using meterlo::testing::write_text;
namespace fs = std::filesystem;

// Sets the variables for one test and puts the old values back.
class ScopedEnv {
 public:
  // Records the variable's current value, or its absence, before changing it. A null value unsets
  // the variable rather than setting it to empty.
  void set(const char* name, const std::optional<std::string>& value) {
    const char* old = std::getenv(name);
    saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
    value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
  }
  // Restores in reverse order, so a variable set twice in one scope ends at the value it had
  // before the first set. For example, APPDATA set in SetUp and again in a test goes back through
  // the SetUp value to the one from before the test.
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      it->second ? ::setenv(it->first.c_str(), it->second->c_str(), 1) : ::unsetenv(it->first.c_str());
    }
  }

 private:
  // Pairs of variable name and prior value, where nullopt means the variable was not set.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Lists the file names directly inside a folder, sorted so comparisons don't depend on directory
// order. The error_code overload makes a missing folder give an empty list instead of throwing.
std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Points USERPROFILE, APPDATA and LOCALAPPDATA into a temporary home and uses home/.meterlo as the
// data folder. env_ is declared first, so it is restored only after home_ is deleted.
class LegacyDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("USERPROFILE", home_.path().string());
    env_.set("APPDATA", (home_ / "AppData/Roaming").string());
    // As on a default system: the same folder as USERPROFILE's.
    env_.set("LOCALAPPDATA", (home_ / "AppData/Local").string());
    data_ = home_ / ".meterlo";
  }

  // Builds the candidates at call time, so a variable changed within the test takes effect. Runs
  // one migration with the given file operations and returns everything it wrote to its error
  // stream.
  std::string migrate(std::string_view file, LegacyKind kind, const LegacyFileOps& ops = default_legacy_file_ops()) {
    std::ostringstream err;
    migrate_legacy_data(data_, legacy_data_candidates(kind, data_), file, err, ops);
    return err.str();
  }

  ScopedEnv env_;
  TempDir home_;
  fs::path data_;
};

// Worked example for Local: USERPROFILE/AppData/Local/Meterlo and LOCALAPPDATA/Meterlo are the
// same path and count once, and APPDATA/Meterlo follows. Then comes one LocalCache/Local/Meterlo
// per package folder whose name matches, here two of the three, giving four. The package entries
// are checked without regard to order.
TEST_F(LegacyDataTest, CandidatesInOrderWithoutDuplicates) {
  fs::create_directories(home_ / "AppData/Local/Packages/VORNAK.METERLO_8wekyb3d8bbwe");
  fs::create_directories(home_ / "AppData/Local/Packages/Microsoft.Other_1");
  fs::create_directories(home_ / "AppData/Local/Packages/meterlo-beta");
  const auto local = legacy_data_candidates(LegacyKind::Local, data_);
  ASSERT_EQ(local.size(), 4u);
  EXPECT_EQ(local[0], home_ / "AppData/Local/Meterlo");  // LOCALAPPDATA's is the same: listed once
  EXPECT_EQ(local[1], home_ / "AppData/Roaming/Meterlo");
  const std::vector<fs::path> packages(local.begin() + 2, local.end());
  for (const auto* name : {"VORNAK.METERLO_8wekyb3d8bbwe", "meterlo-beta"}) {
    EXPECT_NE(std::find(packages.begin(), packages.end(),
                        home_ / "AppData/Local/Packages" / name / "LocalCache/Local/Meterlo"),
              packages.end())
        << name;
  }
  // Roaming candidates start with the same local folder, and their package entries end in
  // LocalCache/Roaming/Meterlo instead.
  const auto roaming = legacy_data_candidates(LegacyKind::Roaming, data_);
  ASSERT_EQ(roaming.size(), 4u);
  EXPECT_EQ(roaming[0], local[0]);
  EXPECT_EQ(roaming[2].parent_path().filename(), "Roaming");

  // The data folder itself is never a candidate.
  EXPECT_EQ(legacy_data_candidates(LegacyKind::Local, home_ / "AppData/Roaming/Meterlo").size(), 3u);

  // A system without the variables has none.
  ScopedEnv bare;
  // Unsetting all three variables leaves no base to build any candidate from.
  for (const char* name : {"USERPROFILE", "APPDATA", "LOCALAPPDATA"}) bare.set(name, std::nullopt);
  EXPECT_TRUE(legacy_data_candidates(LegacyKind::Local, data_).empty());
  EXPECT_TRUE(legacy_data_candidates(LegacyKind::Roaming, data_).empty());
}

// The cases show a case-insensitive substring test for meterlo; a prefix such as Vornak.Meter, an
// empty name or a split word does not match.
TEST_F(LegacyDataTest, PackageNamesMatchWithoutCase) {
  struct Case {
    const char* name;
    bool match;
  };
  for (const Case& c : {Case{"Vornak.Meterlo_1", true}, Case{"VORNAK.METERLO", true}, Case{"xmeterlox", true},
                        Case{"Vornak.Meter", false}, Case{"", false}, Case{"METER LO", false}}) {
    EXPECT_EQ(is_msix_package_dir(c.name), c.match) << c.name;
  }
}

// Both folders hold settings.json, and the local one comes first in the candidate order. So its
// copy is moved, the folder it leaves empty is removed, and the roaming file is never touched, not
// even on the second run.
TEST_F(LegacyDataTest, TheFirstFolderHoldingTheFileWins) {
  const fs::path local = home_ / "AppData/Local/Meterlo", roaming = home_ / "AppData/Roaming/Meterlo";
  write_text(local / "settings.json", "local");
  write_text(roaming / "settings.json", "roaming");
  EXPECT_EQ(migrate("settings.json", LegacyKind::Roaming),
            "Migrated legacy file(fileName: settings.json, source: " + (local / "settings.json").string() +
                ", destination: " + (data_ / "settings.json").string() + ")\n" +
                "Removed empty legacy data directory(path: " + local.string() + ")\n");
  EXPECT_EQ(read_text(data_ / "settings.json"), "local");
  EXPECT_EQ(read_text(roaming / "settings.json"), "roaming");
  EXPECT_FALSE(fs::exists(local));
  // Next start: the target is there, nothing more happens.
  EXPECT_EQ(migrate("settings.json", LegacyKind::Roaming), "");
  EXPECT_EQ(read_text(roaming / "settings.json"), "roaming");
}

// A file already at the target stops the move regardless of timestamps, and a file found in no
// candidate produces no output at all.
TEST_F(LegacyDataTest, AnExistingTargetIsNeverReplaced) {
  write_text(data_ / "settings.json", "current");
  write_text(home_ / "AppData/Local/Meterlo/settings.json", "older but newer on disk");
  EXPECT_EQ(migrate("settings.json", LegacyKind::Roaming), "");
  EXPECT_EQ(read_text(data_ / "settings.json"), "current");
  EXPECT_EQ(migrate("app-config.yaml", LegacyKind::Local), "");  // no source anywhere: silent
  EXPECT_FALSE(fs::exists(data_ / "app-config.yaml"));

  // The moves themselves refuse to replace a file that appeared meanwhile.
  const auto ops = default_legacy_file_ops();
  write_text(home_ / "a", "a");
  write_text(home_ / "b", "b");
  // Each move returns an error text when the target exists, here File exists, and leaves both
  // files unchanged.
  EXPECT_EQ(ops.rename_no_replace(home_ / "a", home_ / "b"), "File exists");
  EXPECT_EQ(ops.copy_no_replace(home_ / "a", home_ / "b"), "File exists");
  EXPECT_EQ(read_text(home_ / "a"), "a");
  EXPECT_EQ(read_text(home_ / "b"), "b");
  // ...and leave no temporary file behind.
  EXPECT_EQ(entries(home_.path()), (std::vector<std::string>{".meterlo", "AppData", "a", "b"}));
}

// The local package folder is emptied by the move and removed, which is logged as its own line.
// The roaming one still holds other.txt after settings.json leaves, so it stays and no removal
// line is written.
TEST_F(LegacyDataTest, APackageFolderIsRemovedOnlyOnceEmpty) {
  const fs::path package = home_ / "AppData/Local/Packages/Vornak.METERLO_x/LocalCache";
  write_text(package / "Local/Meterlo/app-config.yaml", "config");
  write_text(package / "Roaming/Meterlo/settings.json", "settings");
  write_text(package / "Roaming/Meterlo/other.txt", "stays");
  const std::string config_out = migrate("app-config.yaml", LegacyKind::Local);
  EXPECT_EQ(config_out, "Migrated legacy file(fileName: app-config.yaml, source: " +
                            (package / "Local/Meterlo/app-config.yaml").string() +
                            ", destination: " + (data_ / "app-config.yaml").string() + ")\n" +
                            "Removed empty legacy data directory(path: " + (package / "Local/Meterlo").string() +
                            ")\n");
  const std::string settings_out = migrate("settings.json", LegacyKind::Roaming);
  EXPECT_EQ(settings_out, "Migrated legacy file(fileName: settings.json, source: " +
                              (package / "Roaming/Meterlo/settings.json").string() +
                              ", destination: " + (data_ / "settings.json").string() + ")\n");
  EXPECT_EQ(entries(package / "Roaming/Meterlo"), std::vector<std::string>{"other.txt"});
  EXPECT_EQ(read_text(data_ / "app-config.yaml"), "config");
  EXPECT_EQ(read_text(data_ / "settings.json"), "settings");
}

// /dev/shm serves as a second file system, so the rename fails for real and the copy path runs.
// The test checks that the copy keeps the 0600 mode, the emptied source folder is removed and the
// data folder holds only the target, with no temporary file.
TEST_F(LegacyDataTest, ASourceOnAnotherFileSystemIsCopiedThenDeleted) {
  if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no tmpfs at /dev/shm";
  TempDir other_fs("/dev/shm");
  env_.set("APPDATA", other_fs.path().string());
  write_text(other_fs / "Meterlo/settings.json", "from tmpfs");
  ::chmod((other_fs / "Meterlo/settings.json").c_str(), 0600);
  EXPECT_EQ(migrate("settings.json", LegacyKind::Roaming),
            "Migrated legacy file(fileName: settings.json, source: " + (other_fs / "Meterlo/settings.json").string() +
                ", destination: " + (data_ / "settings.json").string() + ")\n" +
                "Removed empty legacy data directory(path: " + (other_fs / "Meterlo").string() + ")\n");
  EXPECT_EQ(read_text(data_ / "settings.json"), "from tmpfs");
  EXPECT_EQ(fs::status(data_ / "settings.json").permissions(), fs::perms(0600));
  EXPECT_FALSE(fs::exists(other_fs / "Meterlo"));
  EXPECT_EQ(entries(data_), std::vector<std::string>{"settings.json"});
}

TEST_F(LegacyDataTest, AFailedCopyLeavesNoTarget) {
  // The rename fails as across file systems, and the copy breaks off while
  // reading (the source is a folder): nothing may be left in the data folder.
  const fs::path source = home_ / "AppData/Local/Meterlo/settings.json";
  fs::create_directories(source);
  auto ops = default_legacy_file_ops();
  // Replacing only the rename forces the copy fallback; the error line joins both failures with a
  // semicolon, the rename's first.
  ops.rename_no_replace = [](const fs::path&, const fs::path&) { return std::string("Invalid cross-device link"); };
  EXPECT_EQ(migrate("settings.json", LegacyKind::Roaming, ops),
            "Failed to migrate legacy file(fileName: settings.json, source: " + source.string() +
                ", destination: " + (data_ / "settings.json").string() +
                ", error: rename failed: Invalid cross-device link; copy failed: Is a directory)\n");
  EXPECT_TRUE(entries(data_).empty());
  EXPECT_TRUE(fs::is_directory(source));
}

// When the source cannot be deleted after a copy, the copy in the data folder is removed again.
// The file then exists only at its source, and the error names the cleanup step.
TEST_F(LegacyDataTest, ASourceThatCannotBeDeletedTakesItsCopyBack) {
  const fs::path source = home_ / "AppData/Local/Meterlo/settings.json";
  write_text(source, "settings");
  auto ops = default_legacy_file_ops();
  ops.rename_no_replace = [](const fs::path&, const fs::path&) { return std::string("Invalid cross-device link"); };
  // The original remover is copied out before ops.remove_file is replaced, so the wrapper calls it
  // and not itself.
  const auto real_remove = ops.remove_file;
  ops.remove_file = [&](const fs::path& file) {
    return file == source ? std::string("Permission denied") : real_remove(file);
  };
  EXPECT_EQ(migrate("settings.json", LegacyKind::Roaming, ops),
            "Failed to migrate legacy file(fileName: settings.json, source: " + source.string() +
                ", destination: " + (data_ / "settings.json").string() +
                ", error: rename failed: Invalid cross-device link; source cleanup failed after copy: "
                "Permission denied)\n");
  EXPECT_TRUE(entries(data_).empty());
  EXPECT_EQ(read_text(source), "settings");
}

// A plain file stands where a parent folder of the data folder should be, so creating the data
// folder fails with Not a directory. The failure is logged and the source stays in place.
TEST_F(LegacyDataTest, AnUncreatableDataFolderIsReported) {
  write_text(home_ / "blocker", "a file where a folder should be");
  data_ = home_ / "blocker" / ".meterlo";
  write_text(home_ / "AppData/Local/Meterlo/settings.json", "settings");
  EXPECT_EQ(migrate("settings.json", LegacyKind::Roaming),
            "Failed to create migrated data directory(path: " + data_.string() + ", error: Not a directory)\n");
  EXPECT_EQ(read_text(home_ / "AppData/Local/Meterlo/settings.json"), "settings");
}

// remove_interrupted_moves deletes leftover copies named dot, file name, .migrating- and a suffix,
// but only when written before started. In these cases a newer one, a name with a further .bak,
// one for other.json and settings.json itself all stay, so the count is 2.
TEST_F(LegacyDataTest, CopiesAnInterruptedMoveLeftAreRemovedAtTheNextStart) {
  // Old files are dated five minutes before this moment, and the one still being written is dated
  // one second after it.
  const auto started = fs::file_time_type::clock::now();
  struct Case {
    const char* name;
    bool old;
    bool removed;
  };
  const Case cases[] = {
      {".settings.json.migrating-Ab12Cd", true, true},
      {".app-config.yaml.migrating-xyz789", true, true},
      {".settings.json.migrating-Ef34Gh", false, false},  // a copy being written now
      {".settings.json.migrating-Ab12Cd.bak", true, false},
      {".other.json.migrating-Ab12Cd", true, false},
      {"settings.json", true, false},
  };
  for (const Case& c : cases) {
    write_text(data_ / c.name, "x");
    fs::last_write_time(data_ / c.name, c.old ? started - std::chrono::minutes(5) : started + std::chrono::seconds(1));
  }
  std::ostringstream err;
  EXPECT_EQ(remove_interrupted_moves(data_, started, err), 2u);
  for (const Case& c : cases) EXPECT_EQ(fs::exists(data_ / c.name), !c.removed) << c.name;
  // One line per file; the listing order is the folder's.
  const std::string text = err.str();
  EXPECT_NE(text.find("Removed an interrupted legacy file copy(path: " +
                      (data_ / ".settings.json.migrating-Ab12Cd").string() + ")\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Removed an interrupted legacy file copy(path: " +
                      (data_ / ".app-config.yaml.migrating-xyz789").string() + ")\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);

  // No data folder yet (a first start): nothing to say.
  std::ostringstream quiet;
  EXPECT_EQ(remove_interrupted_moves(home_ / "none", started, quiet), 0u);
  EXPECT_EQ(quiet.str(), "");
}

}  // namespace
}  // namespace meterlo::msix
