/*
 * Checks remove_stale_temporaries on one folder. It removes regular files named the prefix plus
 * exactly six characters of mkstemp's alphabet, last written before the given start, and returns
 * their paths. The test builds each case with set times, makes one call, then checks both the disk
 * and the returned list.
 */
#include "meterlo/stale_temporaries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "temp_dir.h"

namespace meterlo {
namespace {

using meterlo::testing::TempDir;
using meterlo::testing::write_text;

TEST(StaleTemporariesTest, RemovesOnlyOurOldTemporaryFiles) {
  TempDir dir;
  const auto started = std::filesystem::file_time_type::clock::now();
  // "before" is an hour ahead of the start, so it is old; "since" is one second after it, so it
  // counts as written since the start.
  const auto before = started - std::chrono::hours(1), since = started + std::chrono::seconds(1);
  write_text(dir / "outside", "kept");
  std::filesystem::last_write_time(dir / "outside", before);
  enum Kind { file, folder, link };
  struct Case {
    const char* name;
    Kind kind;
    bool old;
    bool removed;
  };
  const Case cases[] = {
      {".meterlo-update-aZ09xy", file, true, true},
      {".meterlo-update-AAAAAA", file, true, true},
      {".meterlo-update-aZ09xy1", file, true, false},  // seven characters
      {".meterlo-update-aZ09x", file, true, false},    // five
      {".meterlo-update-aZ-9xy", file, true, false},   // not mkstemp's alphabet
      {".meterlo-update-", file, true, false},
      {"meterlo-update-aZ09xy", file, true, false},    // another prefix
      {".meterlo-update-bbbbbb", file, false, false},  // written since the start
      {".meterlo-update-cccccc", folder, true, false},
      {".meterlo-update-dddddd", link, true, false},  // the link, and what it names, stay
      {"meterlo", file, true, false},
  };
  for (const Case& c : cases) {
    const auto path = dir / c.name;
    switch (c.kind) {
      case file:
        write_text(path, "x");
        std::filesystem::last_write_time(path, c.old ? before : since);
        break;
      case folder:
        std::filesystem::create_directory(path);
        std::filesystem::last_write_time(path, before);
        break;
      case link:
        // The link's own time is never set; it stays because it is a link, not because of its age.
        std::filesystem::create_symlink(dir / "outside", path);
        break;
    }
  }
  const auto removed = remove_stale_temporaries(dir.path(), ".meterlo-update-", started);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // symlink_status looks at the link itself, so a link whose target was removed still counts as
    // present.
    const bool gone = !std::filesystem::exists(std::filesystem::symlink_status(dir / c.name));
    EXPECT_EQ(gone, c.removed);
    EXPECT_EQ(std::count(removed.begin(), removed.end(), dir / c.name), c.removed ? 1 : 0);
  }
  // Only the first two cases match every rule.
  EXPECT_EQ(removed.size(), 2u);
  EXPECT_TRUE(std::filesystem::exists(dir / "outside"));
  // A folder that does not exist gives an empty list, not a failure.
  EXPECT_TRUE(remove_stale_temporaries(dir / "missing", ".meterlo-update-", started).empty());
}

}  // namespace
}  // namespace meterlo
