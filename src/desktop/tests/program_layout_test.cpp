#include "desktop/program_layout.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace {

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

}  // namespace
