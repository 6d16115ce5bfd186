#include "work_factor.h"

#include <gtest/gtest.h>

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
