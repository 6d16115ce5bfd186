// Window sizes the page asks for, in logical pixels. X keeps a window's
// width and height in 16 bits, and GDK takes at most 32767: a size outside
// 1..32767 is refused, never cast into an int that wraps (3e9 became a
// negative width, 1e300 a zero one).
//
// Threads: any.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "meterlo/result.h"
#include "meterlo/strict_json.h"

namespace meterlo::shell {

inline constexpr int kMaxWindowSize = 32767;

// `logical` rounded to whole pixels, or nullopt when that is outside 1..32767.
std::optional<int> whole_window_size(double logical);

// The error text for a size argument outside the range.
std::string window_size_range_text(std::string_view name);

// The member `name` of a command's arguments as a window size: nullopt when
// it is absent or not a number (null included), the error text when it is a
// number outside the range.
meterlo::Result<std::optional<int>, std::string> window_size_argument(const json::Value& args, std::string_view name);

}  // namespace meterlo::shell
