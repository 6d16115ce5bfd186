/*
 * Reads the launch time from a start-up id by taking the digits after its last "_TIME" and
 * refusing anything that is not a plain, nonzero 32-bit decimal.
 */
#include "windows_process/startup_id.h"

namespace meterlo::shell {

std::optional<std::uint32_t> startup_id_time(std::string_view startup_id) {
  constexpr std::string_view kTag = "_TIME";
  const auto at = startup_id.rfind(kTag);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view digits = startup_id.substr(at + kTag.size());
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > UINT32_MAX) return std::nullopt;  // checked each step, so it never wraps
  }
  // An all-zero run such as "_TIME000" passes the digit loop but still counts as no time.
  if (value == 0) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

}  // namespace meterlo::shell
