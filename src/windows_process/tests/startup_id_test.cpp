// The launch time in a start-up id is read strictly: what is not a plain
// 32-bit number counts as no time.
#include "windows_process/startup_id.h"

#include <gtest/gtest.h>

namespace meterlo::shell {
namespace {

TEST(StartupIdTimeTest, OnlyPlainDigitsUpTo32BitsAreATime) {
  struct Case {
    const char* id;
    std::optional<std::uint32_t> time;
  };
  const Case cases[] = {
      {"xfce4-launcher-123_TIME123", 123u},
      {"_TIME123", 123u},
      {"meterlo_TIME007", 7u},
      {"_TIME4294967295", 4294967295u},
      // The last "_TIME" counts, as launchers append it.
      {"a_TIME5-b_TIME9", 9u},
      {"a_TIME5_TIME", std::nullopt},
      // strtoul took these, wrapped or cut.
      {"_TIME-5", std::nullopt},
      {"_TIME+5", std::nullopt},
      {"_TIME 5", std::nullopt},
      {"_TIME4294967296", std::nullopt},
      {"_TIME6442450944", std::nullopt},  // 2^32 + 2^31
      {"_TIME99999999999999999999", std::nullopt},
      {"_TIME18446744073709551621", std::nullopt},  // 2^64 + 5
      {"_TIME12x", std::nullopt},
      {"_TIME0x10", std::nullopt},
      {"_TIME", std::nullopt},
      {"_TIME0", std::nullopt},
      {"launch-without-time", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(startup_id_time(c.id), c.time);
  }
}

}  // namespace
}  // namespace meterlo::shell
