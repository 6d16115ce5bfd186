#include <time.h>

#include "haspel/chunked_credential_store.h"

namespace haspel {

meterlo::Result<std::vector<std::string>, CredentialStoreFailure> CredentialBackend::targets_in_service(
    const std::string& service) {
  auto listed = credentials_in_service(service);
  if (!listed) return meterlo::fail(std::move(listed).error());
  std::vector<std::string> targets;
  targets.reserve(listed->size());
  for (ListedCredential& credential : *listed) targets.push_back(std::move(credential.target));
  return targets;
}

ClockReading CredentialBackend::now() const {
  // CLOCK_BOOTTIME rather than steady_clock (CLOCK_MONOTONIC), which stops
  // while the machine sleeps: the keyring's creation times do not.
  timespec boot{};
  ::clock_gettime(CLOCK_BOOTTIME, &boot);
  ClockReading reading;
  reading.wall_seconds = static_cast<std::int64_t>(::time(nullptr));
  reading.since_boot = std::chrono::seconds(boot.tv_sec) + std::chrono::nanoseconds(boot.tv_nsec);
  return reading;
}

}  // namespace haspel
