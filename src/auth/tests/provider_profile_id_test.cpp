/*
 * Checks that debug_profile_id wraps an id in ProviderProfileId("...") with quotes, backslashes
 * and control characters escaped, while readable Unicode text passes through unchanged.
 */
#include "auth/provider_profile_id.h"

#include <gtest/gtest.h>

namespace meterlo::auth {
namespace {

TEST(DebugProfileId, QuotesAndEscapes) {
  // The std::string built with length 5 keeps its embedded NUL byte and what follows it, which a
  // plain literal would cut short.
  const std::pair<std::string, std::string> cases[] = {
      {"openai-1", R"(ProviderProfileId("openai-1"))"},
      {"", R"(ProviderProfileId(""))"},
      {"a\"b\\c", R"(ProviderProfileId("a\"b\\c"))"},
      {"t\tr\rn\n", R"(ProviderProfileId("t\tr\rn\n"))"},
      {std::string("z\0e\x1b\x7f", 5), R"(ProviderProfileId("z\0e\u{1b}\u{7f}"))"},
      {"\xc2\x85"
       "x",
       R"(ProviderProfileId("\u{85}x"))"},
      {"프로필-é 'q'", R"(ProviderProfileId("프로필-é 'q'"))"},
  };
  for (const auto& [id, expected] : cases) EXPECT_EQ(debug_profile_id(id), expected);
}

}  // namespace
}  // namespace meterlo::auth
