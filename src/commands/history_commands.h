// The usage history's commands: get_usage_history, get_limit_summary,
// export_usage_history and delete_usage_history.
#pragma once

#include <string>
#include <vector>

#include "commands/dispatcher.h"
#include "history/history_store.h"

namespace meterlo::commands {

void register_history_commands(Dispatcher& dispatcher);

// The CSV text of the history's rows: a header, then one line per row
// (profile, window, time, percent used, reset time; times in ISO 8601,
// UTC). Exposed for tests.
std::string usage_history_csv(const std::vector<history::ExportRow>& rows);

}  // namespace meterlo::commands
