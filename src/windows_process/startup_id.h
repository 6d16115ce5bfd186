// The time stamp a launcher puts in a start-up notification id
// ("<unique>_TIME<timestamp>", DESKTOP_STARTUP_ID). It is an X server time,
// 32 bits without sign; a window brought forward with a wrapped one (a
// negative number, one that overflows or one wider than 32 bits) carries a
// time the server ignores or treats as ancient, and shows without focus.
//
// Threads: any.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace meterlo::shell {

// The time after the id's last "_TIME": one or more decimal digits up to
// the end, from 1 to 4294967295. Anything else, 0 (X's "current time")
// included, is no time: nullopt.
std::optional<std::uint32_t> startup_id_time(std::string_view startup_id);

}  // namespace meterlo::shell
