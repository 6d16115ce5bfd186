// Reads back a usage answer written by tessun::serialize_usage_data: the
// history keeps each profile's last answer in that form. Every field of
// UsageData comes back as it was written (numbers in their shortest exact
// form, text as valid UTF-8).
#pragma once

#include <string_view>

#include "meterlo/result.h"
#include "meterlo/strict_json.h"
#include "tessun/usage.h"

namespace meterlo::history {

// The usage in `json`, read by the strict rule; a missing member or one of
// the wrong type is an error naming its path.
Result<tessun::UsageData, json::JsonError> read_usage_json(std::string_view json);

}  // namespace meterlo::history
