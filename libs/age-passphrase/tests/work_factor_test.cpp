#include "work_factor.h"

#include <gtest/gtest.h>

#include <vector>

#include "age_passphrase/age.h"

namespace meterlo::age::detail {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

struct Measurement {
  int measured;
  nanoseconds elapsed;
  int chosen;
};

void PrintTo(const Measurement& m, std::ostream* os) {
  *os << "2^" << m.measured << " in " << m.elapsed.count() << " ns";
}

class WorkFactorFor : public ::testing::TestWithParam<Measurement> {};

TEST_P(WorkFactorFor, PicksTheStepNearestToOneSecond) {
  EXPECT_EQ(work_factor_for(GetParam().measured, GetParam().elapsed), GetParam().chosen);
}

INSTANTIATE_TEST_SUITE_P(Table, WorkFactorFor,
                         ::testing::Values(Measurement{18, seconds(1), 18},  // already there
                                           Measurement{14, milliseconds(62) + nanoseconds(500000),
                                                       18},  // 1/16 s: four doublings
                                           Measurement{12, milliseconds(250), 14},
                                           Measurement{15, milliseconds(500), 16}, Measurement{15, seconds(2), 14},
                                           Measurement{16, milliseconds(80), 20},   // log2(12.5) = 3.64, rounds up
                                           Measurement{16, milliseconds(100), 19},  // log2(10) = 3.32, rounds down
                                           Measurement{14, nanoseconds(10), 22},    // absurdly fast: the ceiling
                                           Measurement{12, nanoseconds(0), 22},     // no measurable time
                                           Measurement{12, seconds(3600), 10},      // absurdly slow: the floor
                                           Measurement{18, seconds(64), 12}));

// Timings as a busy machine gives them: one derivation now and then takes
// many times as long. The fastest time at the measured step counts.
TEST(Calibrate, TheFastestTimeAtTheMeasuredStepCounts) {
  std::vector<int> asked;
  std::vector<nanoseconds> at_14{milliseconds(400), milliseconds(45), milliseconds(40), milliseconds(900),
                                 milliseconds(41)};
  const auto chosen = calibrate([&](int work_factor) -> Result<nanoseconds, AgeError> {
    asked.push_back(work_factor);
    if (work_factor < 14) return nanoseconds(milliseconds(10));
    const nanoseconds next = at_14.front();
    at_14.erase(at_14.begin());
    return next;
  });
  ASSERT_TRUE(chosen) << chosen.error().to_string();
  EXPECT_EQ(*chosen, work_factor_for(14, milliseconds(40)));  // 19; the first time alone would give 15
  EXPECT_EQ(asked, (std::vector<int>{12, 13, 14, 14, 14, 14, 14}));

  // A measurement that fails ends the calibration with its error.
  const auto failed = calibrate([](int) -> Result<nanoseconds, AgeError> {
    return fail(AgeError::of(AgeError::Kind::FileTooLarge));
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), AgeError::Kind::FileTooLarge);
}

TEST(CalibratedWorkFactor, StaysWithinItsBounds) {
  // The value depends on this machine; only the bounds are fixed.
  const auto chosen = calibrated_work_factor();
  ASSERT_TRUE(chosen) << chosen.error().to_string();
  EXPECT_GE(*chosen, kMinCalibratedWorkFactor);
  EXPECT_LE(*chosen, kMaxWorkFactor);
}

TEST(AcceptedWorkFactorLimit, StaysWithinItsBounds) {
  const auto limit = accepted_work_factor_limit();
  ASSERT_TRUE(limit) << limit.error().to_string();
  EXPECT_GE(*limit, kMinCalibratedWorkFactor + kImportWorkFactorSlack);
  EXPECT_LE(*limit, kMaxWorkFactor);
}

}  // namespace
}  // namespace meterlo::age::detail
