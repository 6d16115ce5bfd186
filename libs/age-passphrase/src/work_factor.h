// Choosing the scrypt work factor from a measurement.
#pragma once

#include <chrono>

namespace meterlo::age::detail {

// Calibrated work factors never go below this, however slow the machine.
inline constexpr int kMinCalibratedWorkFactor = 10;
// The derivation time new files aim for.
inline constexpr std::chrono::nanoseconds kTargetDerivationTime = std::chrono::seconds(1);
// Decryption accepts this much more work than encryption would choose.
inline constexpr int kImportWorkFactorSlack = 4;

// The work factor whose derivation takes about kTargetDerivationTime, given
// that one at `measured_work_factor` took `elapsed`: scrypt's time doubles
// with each step, so this is the step nearest to the target on a log scale,
// clamped to kMinCalibratedWorkFactor..kMaxWorkFactor.
int work_factor_for(int measured_work_factor, std::chrono::nanoseconds elapsed);

}  // namespace meterlo::age::detail
