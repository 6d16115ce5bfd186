// The usage the history recorded, as `meterlo status` prints it when the
// program does not run. Kept apart from the status command: reading the
// history takes SQLite, which the launcher (started by status bars again
// and again, nearly always with the program running) does not load; it
// asks the resident for this document instead.
#pragma once

#include <optional>
#include <string>

#include "settings/settings.h"
#include "status/status_command.h"

namespace meterlo::status {

// The usage document (the bus interface's JSON) of every configured
// profile's last recorded answer, each marked as only the last known, with
// the program not running; nullopt when the history holds no answer of a
// configured profile. Reads the history read-only: never creates it, never
// moves a damaged file aside. `texts` (the profiles' labels) is asked for
// only when something is recorded.
std::optional<std::string> recorded_usage_document(const settings::Settings& settings, const TextsSource& texts);

}  // namespace meterlo::status
