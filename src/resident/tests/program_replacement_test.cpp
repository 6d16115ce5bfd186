// What the running program restarts into once a package changed its files:
// its new file after an upgrade; after a downgrade that removed it, the
// program installed at its launcher's place, else at the system's place.
#include "resident/program_replacement.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace meterlo::shell {
namespace {

TEST(ProgramReplacementTest, TheNewFileOrTheProgramInstalledWhereUsersStartIt) {
  struct Case {
    const char* name;
    std::vector<std::string> programs;  // executable files laid out
    std::vector<std::string> others;    // files without an execute bit
    const char* own_file;
    bool own_file_runs;  // the running file is `own_file` itself
    std::vector<std::string> also_looked_at;
    std::optional<std::string> program;  // the answer, or
    NoReplacement none;                  // why there is none
  };
  const std::string resident = "usr/lib/meterlo/meterlo";
  const std::vector<Case> cases = {
      {"unchanged", {resident}, {}, "usr/lib/meterlo/meterlo", true, {}, std::nullopt, NoReplacement::unchanged},
      {"replaced by an upgrade",
       {resident, "usr/bin/meterlo"},
       {},
       "usr/lib/meterlo/meterlo",
       false,
       {},
       resident,
       NoReplacement::unchanged},
      {"removed by a downgrade: the older program at the launcher's place",
       {"usr/bin/meterlo", "usr/meterlo"},
       {},
       "usr/lib/meterlo/meterlo",
       false,
       {"system/meterlo"},
       "usr/bin/meterlo",
       NoReplacement::unchanged},
      {"removed from a build tree",
       {"build/meterlo"},
       {},
       "build/lib/meterlo/meterlo",
       false,
       {},
       "build/meterlo",
       NoReplacement::unchanged},
      {"removed, nothing at the launcher's place: the system's program",
       {"system/meterlo"},
       {"usr/bin/meterlo"},
       "usr/lib/meterlo/meterlo",
       false,
       {"system/meterlo"},
       "system/meterlo",
       NoReplacement::unchanged},
      {"removed from outside lib/meterlo: the system's program",
       {"copy/bin/meterlo", "system/meterlo"},
       {},
       "copy/meterlo",
       false,
       {"system/meterlo"},
       "system/meterlo",
       NoReplacement::unchanged},
      {"removed, and nothing installed",
       {},
       {"usr/bin/meterlo"},
       "usr/lib/meterlo/meterlo",
       false,
       {"system/meterlo"},
       std::nullopt,
       NoReplacement::nothing_installed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    for (const auto& file : c.programs) {
      testing::write_text(dir / file, "#!/bin/sh\n");
      ASSERT_EQ(::chmod((dir / file).c_str(), 0755), 0);
    }
    for (const auto& file : c.others) testing::write_text(dir / file, "#!/bin/sh\n");
    // The file this process runs: a copy of its own while it was replaced or removed.
    const auto running = c.own_file_runs ? dir / c.own_file : dir / "running";
    if (!c.own_file_runs) testing::write_text(running, "#!/bin/sh\n");
    std::vector<std::filesystem::path> also;
    for (const auto& place : c.also_looked_at) also.push_back(dir / place);

    const auto found = program_replacement(dir / c.own_file, running, also);
    if (c.program) {
      ASSERT_TRUE(found.has_value()) << static_cast<int>(found.error());
      EXPECT_EQ(found->program, dir / *c.program);
      EXPECT_EQ(found->own_file_gone, *c.program != c.own_file);
    } else {
      ASSERT_FALSE(found.has_value()) << found->program;
      EXPECT_EQ(found.error(), c.none);
    }
  }
}

}  // namespace
}  // namespace meterlo::shell
