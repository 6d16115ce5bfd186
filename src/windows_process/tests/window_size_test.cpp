// Window size arguments: rounded to whole pixels, 1..32767 or refused.
#include "windows_process/window_size.h"

#include <gtest/gtest.h>

#include <limits>

namespace meterlo::shell {
namespace {

TEST(WindowSizeTest, SizesRoundIntoOneTo32767OrAreRefused) {
  struct Case {
    const char* args;
    std::optional<int> width;  // when accepted
    bool refused;
  };
  // Values are rounded to the nearest whole pixel before the range check, so 0.5 becomes 1 and
  // 32767.49 becomes 32767, while 0.49 and 32767.5 land outside the range. Huge values and the
  // integer extremes are refused, not converted.
  const Case cases[] = {
      {R"({"width":610})", 610, false},
      {R"({"width":409.6})", 410, false},
      {R"({"width":0.5})", 1, false},
      {R"({"width":32767.49})", 32767, false},
      {R"({"width":1})", 1, false},
      {R"({"width":32767})", 32767, false},
      {R"({"width":0})", std::nullopt, true},
      {R"({"width":0.49})", std::nullopt, true},
      {R"({"width":-1})", std::nullopt, true},
      {R"({"width":32767.5})", std::nullopt, true},
      {R"({"width":32768})", std::nullopt, true},
      {R"({"width":3e9})", std::nullopt, true},    // once a negative int
      {R"({"width":1e300})", std::nullopt, true},  // once zero
      {R"({"width":-1e300})", std::nullopt, true},
      {R"({"width":18446744073709551615})", std::nullopt, true},
      {R"({"width":-9223372036854775808})", std::nullopt, true},
      // Not a number: absent, as before (set_size then asks for both).
      {R"({})", std::nullopt, false},
      {R"({"width":null})", std::nullopt, false},
      {R"({"width":"610"})", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    // A missing or non-numeric member is read as no size; only a number out of range is an error.
    const auto size = window_size_argument(*json::parse_strict(c.args), "width");
    if (c.refused) {
      ASSERT_FALSE(size);
      EXPECT_EQ(size.error(), "width must be from 1 to 32767 pixels");
    } else {
      ASSERT_TRUE(size) << size.error();
      EXPECT_EQ(*size, c.width);
    }
  }
  // NaN and infinity have no whole size.
  EXPECT_EQ(whole_window_size(std::numeric_limits<double>::quiet_NaN()), std::nullopt);
  EXPECT_EQ(whole_window_size(std::numeric_limits<double>::infinity()), std::nullopt);
  // The refusal text names the member it is given.
  EXPECT_EQ(window_size_range_text("height"), "height must be from 1 to 32767 pixels");
}

}  // namespace
}  // namespace meterlo::shell
