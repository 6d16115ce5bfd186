#include "desktop/program_layout.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace {

using meterlo::desktop::check_resident;
using meterlo::desktop::launcher_for_resident;
using meterlo::desktop::resident_for_launcher;
using meterlo::testing::TempDir;
using meterlo::testing::write_text;

// Each case lays out some of the files under a fresh folder, then asks
// both ways; paths in the case are relative to that folder.
TEST(ProgramLayoutTest, TheLauncherAndTheResidentFindEachOtherFromTheirOwnPlaces) {
  struct Case {
    const char* name;
    std::vector<std::string> files;
    const char* launcher;                 // asked from here
    std::optional<std::string> resident;  // what the launcher starts
    const char* resident_asked;           // asked from here
    std::optional<std::string> launcher_found;
  };
  const Case cases[] = {
      {"installed",
       {"usr/bin/meterlo", "usr/lib/meterlo/meterlo"},
       "usr/bin/meterlo",
       "usr/lib/meterlo/meterlo",
       "usr/lib/meterlo/meterlo",
       "usr/bin/meterlo"},
      {"the build tree",
       {"build/meterlo", "build/lib/meterlo/meterlo"},
       "build/meterlo",
       "build/lib/meterlo/meterlo",
       "build/lib/meterlo/meterlo",
       "build/meterlo"},
      {"a launcher alone",
       {"usr/bin/meterlo"},
       "usr/bin/meterlo",
       std::nullopt,
       "usr/lib/meterlo/meterlo",
       std::nullopt},
      {"a resident alone",
       {"usr/lib/meterlo/meterlo"},
       "usr/bin/meterlo",
       "usr/lib/meterlo/meterlo",
       "usr/lib/meterlo/meterlo",
       std::nullopt},
      // A copy of the resident in a folder of its own has no launcher.
      {"a resident outside lib/meterlo",
       {"copy/meterlo", "meterlo"},
       "meterlo",
       std::nullopt,
       "copy/meterlo",
       std::nullopt},
      // The installed place comes first; a folder named lib/meterlo beside
      // /usr/bin does not lead the installed resident to /usr/bin's launcher.
      {"both places",
       {"usr/bin/meterlo", "usr/lib/meterlo/meterlo", "usr/bin/lib/meterlo/meterlo"},
       "usr/bin/meterlo",
       "usr/lib/meterlo/meterlo",
       "usr/bin/lib/meterlo/meterlo",
       std::nullopt},
      {"a folder where the resident would be",
       {"usr/bin/meterlo", "usr/lib/meterlo/meterlo/x"},
       "usr/bin/meterlo",
       std::nullopt,
       "usr/lib/meterlo/meterlo",
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const auto& file : c.files) {
      std::filesystem::create_directories((dir / file).parent_path());
      write_text(dir / file, file);
    }
    const auto resident = resident_for_launcher(dir / c.launcher);
    if (c.resident) {
      ASSERT_TRUE(resident.has_value());
      EXPECT_EQ(*resident, dir / *c.resident);
    } else {
      EXPECT_FALSE(resident.has_value()) << *resident;
    }
    const auto launcher = launcher_for_resident(dir / c.resident_asked);
    if (c.launcher_found) {
      ASSERT_TRUE(launcher.has_value());
      EXPECT_EQ(*launcher, dir / *c.launcher_found);
    } else {
      EXPECT_FALSE(launcher.has_value()) << *launcher;
    }
  }
}

// A resident someone other than the launcher's owner or root could have put
// in place, or could swap, is refused, naming what is at fault.
TEST(ProgramLayoutTest, OnlyAResidentNoOneElseCouldHavePutInPlaceIsStarted) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    bool needs_root;
    // Spoils the layout under `top`; answers the path the refusal names
    // with its reason ("" when the resident may start).
    std::function<std::string(const fs::path& top)> spoil;
  };
  const fs::path resident = "build/lib/meterlo/meterlo";
  const Case cases[] = {
      {"as built", false, [](const fs::path&) { return std::string(); }},
      {"the file writable by its group", false,
       [&](const fs::path& top) {
         fs::permissions(top / resident, fs::perms::group_write, fs::perm_options::add);
         return (top / resident).string() + " may be changed by its group";
       }},
      {"the file writable by everyone", false,
       [&](const fs::path& top) {
         fs::permissions(top / resident, fs::perms::others_write, fs::perm_options::add);
         return (top / resident).string() + " may be changed by every user";
       }},
      {"a folder above writable by everyone", false,
       [&](const fs::path& top) {
         fs::permissions(top / "build/lib", fs::perms::others_write, fs::perm_options::add);
         return (top / "build/lib").string() + " may be changed by every user";
       }},
      {"a folder above writable by everyone with the sticky bit, as /tmp", false,
       [&](const fs::path& top) {
         fs::permissions(top / "build", fs::perms::others_all | fs::perms::sticky_bit, fs::perm_options::add);
         return std::string();
       }},
      {"a link to a file in a folder everyone may write", false,
       [&](const fs::path& top) {
         fs::create_directory(top / "shared");
         fs::permissions(top / "shared", fs::perms::all, fs::perm_options::replace);
         fs::rename(top / resident, top / "shared/meterlo");
         fs::create_symlink(top / "shared/meterlo", top / resident);
         return (top / "shared").string() + " may be changed by every user";
       }},
      {"the file of another user", true,
       [&](const fs::path& top) {
         EXPECT_EQ(::chown((top / resident).c_str(), 65534, 65534), 0);
         return (top / resident).string() + " belongs to nobody (uid 65534)";
       }},
      {"a folder of another user", true,
       [&](const fs::path& top) {
         EXPECT_EQ(::chown((top / "build/lib").c_str(), 65534, 65534), 0);
         return (top / "build/lib").string() + " belongs to nobody (uid 65534)";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && ::geteuid() != 0) continue;  // making another user's files takes root
    TempDir dir;
    const fs::path top = fs::canonical(dir.path());
    fs::create_directories((top / resident).parent_path());
    write_text(top / "build/meterlo", "launcher");
    write_text(top / resident, "resident");
    fs::permissions(top / resident, fs::perms::owner_all, fs::perm_options::replace);
    const std::string refused = c.spoil(top);
    const auto check = check_resident(top / resident, top / "build/meterlo");
    if (refused.empty()) {
      EXPECT_EQ(check.refused, std::nullopt);
      EXPECT_EQ(check.real, top / resident);
    } else {
      EXPECT_EQ(check.refused, refused);
      EXPECT_TRUE(check.real.empty());
    }
  }
}

}  // namespace
