// parse_app_config when an allocation fails: yaml-cpp throws std::bad_alloc
// as well as its own exceptions, and neither may leave the parser. Every
// allocation of one parse is made to fail in turn (one at a time), through
// a replaced global operator new that this test executable alone carries.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "settings/app_config.h"

namespace {

// 0: allocations succeed; n > 0: the n-th allocation from now on fails.
thread_local long fail_after = 0;

}  // namespace

void* operator new(std::size_t size) {
  if (fail_after > 0 && --fail_after == 0) throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace meterlo::settings {
namespace {

TEST(ParseAppConfigAllocationTest, AFailedAllocationIsAParseError) {
  const std::string yaml = std::string(kAppConfigTemplate) + "extra: [1, {a: b}]\n";
  long failures = 0;
  for (long n = 1;; ++n) {
    fail_after = n;
    std::optional<Result<AppConfig, std::string>> parsed;
    try {
      parsed.emplace(parse_app_config(yaml));
    } catch (const std::bad_alloc&) {
      fail_after = 0;
      FAIL() << "std::bad_alloc left parse_app_config at allocation " << n;
    }
    const bool injected = fail_after == 0;
    fail_after = 0;
    if (!injected) {
      // Every allocation of the parse has failed once; this run saw none.
      ASSERT_TRUE(*parsed) << parsed->error();
      EXPECT_EQ(**parsed, AppConfig{});
      break;
    }
    ++failures;
    if (!*parsed) {
      EXPECT_EQ(parsed->error(), "out of memory") << "allocation " << n;
    }
  }
  EXPECT_GT(failures, 100);
}

}  // namespace
}  // namespace meterlo::settings
