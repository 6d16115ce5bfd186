// The YAML stream around the one document: a stray comma, which once made
// yaml-cpp's LoadAll report empty documents forever while memory grew by
// about 180 MB a second. Each case runs in a child process bounded in time
// and memory, so a regression fails instead of hanging the suite.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "settings/app_config.h"

namespace meterlo::settings {
namespace {

// The address space this process holds now, in bytes.
rlim_t address_space_in_use() {
  unsigned long pages = 0;
  if (std::FILE* statm = std::fopen("/proc/self/statm", "r"); statm != nullptr) {
    if (std::fscanf(statm, "%lu", &pages) != 1) pages = 0;
    std::fclose(statm);
  }
  return static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
}

// Parses in the child and exits 0 when the answer is `error`; the child's
// standard error shows what it got otherwise. The child may take 1 GiB more
// than it holds (counted from there: an AddressSanitizer build holds
// terabytes of reserved address space from its start).
[[noreturn]] void expect_error_in_child(const char* yaml, const char* error) {
  const rlim_t kBytes = address_space_in_use() + (rlim_t{1} << 30);
  const rlimit limit{kBytes, kBytes};
  ::setrlimit(RLIMIT_AS, &limit);
  ::alarm(30);
  auto parsed = parse_app_config(yaml);
  const std::string got = parsed ? std::string("a configuration") : parsed.error();
  std::fprintf(stderr, "got: %s\n", got.c_str());
  std::_Exit(got == error ? 0 : 1);
}

TEST(ParseAppConfigStreamTest, StrayCommaIsAParseError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* yaml;
    const char* error;
  };
  const Case cases[] = {
      {",", "unknown token at line 1 column 1"},
      {",\n", "unknown token at line 1 column 1"},
      {"{logger: {level: warn}},", "unknown token at line 1 column 24"},
      {"logger:\n  level: warn\n---\n,\n", "unknown token at line 4 column 1"},
      {"--- ,", "unknown token at line 1 column 5"},
      {"&anchor ,", "unknown token at line 1 column 9"},
      {"[a] ,", "unknown token at line 1 column 5"},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(expect_error_in_child(c.yaml, c.error), ::testing::ExitedWithCode(0), "") << c.yaml;
  }
  // Document counting still holds around the check.
  EXPECT_EQ(parse_app_config("a: 1\n---\nb: 2\n").error(),
            "more than one YAML document; the second starts at line 3 column 1");
  EXPECT_TRUE(parse_app_config("logger: {level: warn}\n"));
}

}  // namespace
}  // namespace meterlo::settings
