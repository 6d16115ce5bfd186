/*
 * Converts sizes the page sends into whole pixels in 1..kMaxWindowSize and reads them from command
 * arguments. A missing or non-number member counts as absent, and only a number outside the range
 * is an error.
 */
#include "windows_process/window_size.h"

#include <cmath>

namespace meterlo::shell {

std::optional<int> whole_window_size(double logical) {
  // Half a pixel either way rounds into the range; NaN fails both tests.
  if (!(logical >= 0.5 && logical < kMaxWindowSize + 0.5)) return std::nullopt;
  // lround rounds halves away from zero: 0.5 becomes 1, and 32767.49 becomes 32767.
  return static_cast<int>(std::lround(logical));
}

std::string window_size_range_text(std::string_view name) {
  return std::string(name) + " must be from 1 to " + std::to_string(kMaxWindowSize) + " pixels";
}

meterlo::Result<std::optional<int>, std::string> window_size_argument(const json::Value& args, std::string_view name) {
  const auto value = args.find(name);
  if (value == args.end() || !value->is_number()) return std::optional<int>();
  const auto size = whole_window_size(value->get<double>());
  if (!size) return meterlo::fail(window_size_range_text(name));
  return std::optional<int>(*size);
}

}  // namespace meterlo::shell
