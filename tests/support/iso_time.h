// Times as the providers write them ("2026-12-17T09:30:00Z"), for tests
// that build usage answers around a fixed clock.
#pragma once

#include <chrono>
#include <ctime>
#include <string>

namespace meterlo::testing {

inline std::string iso_utc(std::chrono::system_clock::time_point at) {
  const std::time_t t = std::chrono::system_clock::to_time_t(at);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

}  // namespace meterlo::testing
