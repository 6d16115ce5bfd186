/*
 * Picks an scrypt work factor from timed derivations. calibrate walks up from 2^12 until one
 * derivation is long enough to time. It takes the fastest of several timings at that step, and
 * work_factor_for scales that to the target time. calibrated_work_factor times real scrypt calls,
 * and accepted_work_factor_limit adds slack for decryption.
 */
#include "work_factor.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "age_passphrase/age.h"
#include "crypto.h"

namespace meterlo::age::detail {

namespace {

// Measurements shorter than this are mostly noise.
constexpr std::chrono::milliseconds kMinMeasurement(40);
constexpr int kFirstMeasuredWorkFactor = 12;
constexpr int kLastMeasuredWorkFactor = 18;

}  // namespace

Result<int, AgeError> calibrate(const MeasureDerivation& measure) {
  for (int work_factor = kFirstMeasuredWorkFactor;; ++work_factor) {
    auto elapsed = measure(work_factor);
    if (!elapsed) return fail(std::move(elapsed).error());
    // At 2^18 the loop stops even when still under 40 ms, so it always ends.
    if (*elapsed < kMinMeasurement && work_factor < kLastMeasuredWorkFactor) continue;
    std::chrono::nanoseconds fastest = *elapsed;
    // The first timing already counts as one of the kMeasurements.
    for (int again = 1; again < kMeasurements; ++again) {
      auto next = measure(work_factor);
      if (!next) return fail(std::move(next).error());
      fastest = std::min(fastest, *next);
    }
    return work_factor_for(work_factor, fastest);
  }
}

// Example: 2^14 at 38 ms gives log2(1000/38) ≈ 4.72 doublings, so round(18.72) = 19.
int work_factor_for(int measured_work_factor, std::chrono::nanoseconds elapsed) {
  // A zero or negative time has no meaningful ratio, so the largest factor is taken.
  if (elapsed.count() <= 0) return kMaxWorkFactor;
  const double doublings =
      std::log2(static_cast<double>(kTargetDerivationTime.count()) / static_cast<double>(elapsed.count()));
  const double chosen = std::round(static_cast<double>(measured_work_factor) + doublings);
  return static_cast<int>(
      std::clamp(chosen, static_cast<double>(kMinCalibratedWorkFactor), static_cast<double>(kMaxWorkFactor)));
}

}  // namespace meterlo::age::detail

namespace meterlo::age {

Result<int, AgeError> calibrated_work_factor() {
  using Clock = std::chrono::steady_clock;
  static constexpr std::string_view kProbePassphrase = "calibration";
  static constexpr std::array<unsigned char, 16> kProbeSalt{};
  return detail::calibrate([](int work_factor) -> Result<std::chrono::nanoseconds, AgeError> {
    const auto start = Clock::now();
    auto key = detail::scrypt(kProbePassphrase, kProbeSalt, work_factor);
    const auto elapsed = Clock::now() - start;
    if (!key) return fail(std::move(key).error());
    return std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed);
  });
}

Result<int, AgeError> accepted_work_factor_limit() {
  auto calibrated = calibrated_work_factor();
  if (!calibrated) return calibrated;
  // Example: a calibrated 19 accepts files up to 23, unless that passes kMaxWorkFactor.
  return std::min(*calibrated + detail::kImportWorkFactorSlack, kMaxWorkFactor);
}

}  // namespace meterlo::age
