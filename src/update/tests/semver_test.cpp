/*
 * Checks the semantic-version parser and its ordering: pairs that must sort strictly one way,
 * pairs equal because they differ only in build metadata, and texts that must be refused or
 * accepted.
 */
#include "update/semver.h"

#include <gtest/gtest.h>

namespace meterlo::update {
namespace {

// Parses both texts and compares them. On a failed parse, EXPECT_TRUE records the failure and 99
// comes back; 99 fails EXPECT_LT but would pass EXPECT_GT, so that parse check is what catches it.
int order(const char* a, const char* b) {
  auto x = parse_semver(a), y = parse_semver(b);
  EXPECT_TRUE(x && y) << a << " " << b;
  return x && y ? compare(*x, *y) : 99;
}

TEST(SemVerTest, OrdersAsTheRulesSay) {
  // Each row: a < b.
  const std::pair<const char*, const char*> ascending[] = {
      {"0.5.4", "0.5.5"},
      {"0.5.9", "0.5.10"},
      {"0.9.0", "0.10.0"},
      {"1.9.9", "2.0.0"},
      {"0.5.5-rc.1", "0.5.5"},  // a pre-release sorts below its release
      {"0.5.4", "0.5.5-rc.1"},
      {"1.0.0-alpha", "1.0.0-alpha.1"},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta"},  // numbers below words
      {"1.0.0-alpha.beta", "1.0.0-beta"},
      {"1.0.0-beta.2", "1.0.0-beta.11"},  // numbers by value
      {"1.0.0-beta.11", "1.0.0-rc.1"},
      {"1.0.0-rc.1", "1.0.0"},
      {"18446744073709551614.0.0", "18446744073709551615.0.0"},
  };
  // Each row is checked both ways, so a compare that gets only one direction right still fails.
  for (const auto& [a, b] : ascending) {
    EXPECT_LT(order(a, b), 0) << a << " < " << b;
    EXPECT_GT(order(b, a), 0) << b << " > " << a;
  }
  // Build metadata is ignored.
  EXPECT_EQ(order("0.5.5+build.7", "0.5.5"), 0);
  EXPECT_EQ(order("0.5.5-rc.1+a", "0.5.5-rc.1+b"), 0);
}

TEST(SemVerTest, RefusesWhatIsNotASemanticVersion) {
  for (const char* text :
       {"", "0.5", "0.5.4.1", "v0.5.4", "00.5.4", "0.05.4", "0.5.04", "0.5.4-", "0.5.4-rc..1", "0.5.4-01", "0.5.4+",
        "0.5.4+a..b", "0.5.4-r_c", " 0.5.4", "0.5.4 ", "-1.0.0", "18446744073709551616.0.0", "1.2.x"}) {
    EXPECT_FALSE(parse_semver(text)) << "'" << text << "'";
  }
  for (const char* text :
       {"0.5.4", "0.0.0", "10.20.30", "1.0.0-0A.is.legal", "1.0.0-x-y-z.--", "1.0.0+0.build.1-rc.10000aaa-kk-0.1"}) {
    EXPECT_TRUE(parse_semver(text)) << text;
  }
}

}  // namespace
}  // namespace meterlo::update
