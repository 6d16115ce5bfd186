// What `meterlo status` prints for status bars, made from the usage
// document the program serves (glance/usage_report.h):
// - text: one line per profile, "Work: 5h 42% · 7d 13% · resets in 2h 10m",
//   with "as of 14:05" after figures that are only the last known; line
//   breaks and control characters of a name show as spaces;
// - json: the document itself on one line;
// - waybar: one JSON object on one line as Waybar's custom modules read it
//   ("text", "tooltip", "class", "percentage"). The class list holds
//   "warning" once the highest window reaches the first notification
//   threshold, "critical" from the second, and "stale" while any figure
//   shown is only the last known. "text" and "tooltip" are Pango markup,
//   as Waybar draws them: "&", "<", ">" and quotes are escaped ("C&amp;G5").
//
// Pure functions; any thread.
#pragma once

#include <chrono>
#include <functional>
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
  // Only the profile with this id, or else this name (the first one): its
  // label (nickname, else e-mail, else provider and number), or the
  // provider's name with its number as the cards give an unnamed profile
  // ("Z.ai 2"), nickname or not.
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

// Why `meterlo status` prints figures that are only the last known.
enum class Absence {
  not_running,    // no program owns the bus name (cause "notRunning")
  not_answering,  // the program owns it but does not answer ("notAnswering")
  older_program,  // a Meterlo without com.meterlo.so.Usage1 owns it ("olderProgram")
};

// The document with every profile's figures marked as only the last known,
// for `absence`. A document that cannot be read comes back as it is.
std::string mark_absent(std::string_view document, Absence absence);
inline std::string mark_not_running(std::string_view document) {
  return mark_absent(document, Absence::not_running);
}

// The first moment after `now` at which format_usage's output for the same
// document may read differently: a countdown's minute boundary, a reset
// passing, a next try passing, or midnight for a time of day that then
// needs its date. nullopt when nothing shown depends on the clock (or the
// document cannot be read).
std::optional<std::chrono::system_clock::time_point> next_change(std::string_view document,
                                                                 std::chrono::system_clock::time_point now);

// What --watch prints: the latest document's output, each time it reads
// differently from the line printed last, and never the same line twice.
// Not thread-safe; one owner.
class WatchedOutput {
 public:
  // `texts` is asked for the texts at each reading (a format that needs
  // none never asks); what it returns must outlive this object.
  WatchedOutput(FormatOptions options, std::function<const glance::GlanceTexts&()> texts)
      : options_(std::move(options)), texts_(std::move(texts)) {}

  // A new document at `now`: the output to print, or an empty string when
  // it reads as the last printed one.
  Result<std::string, FormatError> show(std::string document, std::chrono::system_clock::time_point now);
  // The kept document read again at `now` (a timer's turn): the output to
  // print, or an empty string when nothing reads differently.
  std::string tick(std::chrono::system_clock::time_point now);
  // When tick() should run next; nullopt: no timer is needed.
  std::optional<std::chrono::system_clock::time_point> next_tick(std::chrono::system_clock::time_point now) const;

 private:
  FormatOptions options_;
  std::function<const glance::GlanceTexts&()> texts_;
  std::string document_;
  std::string printed_;
};

}  // namespace meterlo::status
