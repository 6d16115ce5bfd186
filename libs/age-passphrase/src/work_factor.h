// Choosing the scrypt work factor from a measurement.
#pragma once

#include <chrono>
#include <functional>

#include "age_passphrase/age.h"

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

// How often the derivation at the measured step is timed. The fastest time
// counts: it is this machine's speed, where a single time also holds
// whatever else ran at that moment, and on a busy desktop a file exported
// in a quiet moment could otherwise be refused on import moments later.
inline constexpr int kMeasurements = 5;

// The time of one derivation at a work factor.
using MeasureDerivation = std::function<Result<std::chrono::nanoseconds, AgeError>(int work_factor)>;

// The calibrated work factor from `measure`: the steps from 2^12 up until
// one derivation takes long enough to time well (2^18 at most), that step
// timed kMeasurements times in all, and work_factor_for of the fastest.
Result<int, AgeError> calibrate(const MeasureDerivation& measure);

}  // namespace meterlo::age::detail
