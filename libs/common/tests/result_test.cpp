/*
 * Checks meterlo::Result as a holder of a value or an error: errors made through fail(), value and
 * error of one type, move-only values, and the void form.
 */
#include "meterlo/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

meterlo::Result<int, std::string> half(int n) {
  // A plain return of n / 2 builds the value; only fail() builds the error.
  if (n % 2 != 0) return meterlo::fail(std::string("odd"));
  return n / 2;
}

TEST(ResultTest, HoldsValueOrError) {
  auto ok = half(4);
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, 2);
  auto bad = half(3);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "odd");
}

TEST(ResultTest, SameTypeForValueAndErrorAndMoveOnlyValues) {
  meterlo::Result<std::string, std::string> value(std::string("v"));
  // With both types std::string, fail() is what marks the error; the bare string on the line above
  // builds the value.
  meterlo::Result<std::string, std::string> error = meterlo::fail(std::string("e"));
  EXPECT_TRUE(value.has_value());
  EXPECT_EQ(error.error(), "e");
  meterlo::Result<std::unique_ptr<int>, int> owned(std::make_unique<int>(7));
  // Calling value() on an rvalue Result lets a move-only unique_ptr be moved out.
  std::unique_ptr<int> taken = std::move(owned).value();
  EXPECT_EQ(*taken, 7);
  // A default-built Result<void, E> counts as success.
  meterlo::Result<void, int> nothing;
  EXPECT_TRUE(nothing);
  meterlo::Result<void, int> failed = meterlo::fail(5);
  EXPECT_EQ(failed.error(), 5);
}

}  // namespace
