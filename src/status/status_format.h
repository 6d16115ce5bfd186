// What `meterlo status` prints for status bars, made from the usage
// document the program serves (glance/usage_report.h):
// - text: one line per profile, "Work: 5h 42% · 7d 13% · resets in 2h 10m",
//   with "as of 14:05" after figures that are only the last known;
// - json: the document itself on one line;
// - waybar: one JSON object on one line as Waybar's custom modules read it
//   ("text", "tooltip", "class", "percentage"). The class list holds
//   "warning" once the highest window reaches the first notification
//   threshold, "critical" from the second, and "stale" while any figure
//   shown is only the last known.
//
// Pure functions; any thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "glance/glance_texts.h"
#include "meterlo/result.h"

namespace meterlo::status {

enum class Format { text, json, waybar };

// "text", "json" or "waybar".
std::optional<Format> format_named(std::string_view name);

struct FormatOptions {
  Format format = Format::text;
  // Only the profile with this id, or else this label (the first one).
  std::optional<std::string> profile;
  bool use_24_hour_time = true;
};

enum class FormatError {
  unreadable,  // the document is not one the program writes
  no_profile,  // --profile names none of the profiles
};

// The output for `document`, ending in a newline.
Result<std::string, FormatError> format_usage(std::string_view document, const FormatOptions& options,
                                              const glance::GlanceTexts& texts,
                                              std::chrono::system_clock::time_point now);

// The document with every profile's figures marked as only the last known
// because the program is no longer running (cause "notRunning"). A
// document that cannot be read comes back as it is.
std::string mark_not_running(std::string_view document);

}  // namespace meterlo::status
