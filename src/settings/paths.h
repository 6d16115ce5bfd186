// Where Meterlo keeps its files: one data folder in the user's home, and the
// path of every file in it. These functions only build paths; they never
// touch the disk and never fail. Each file's writer creates its folders.
#pragma once

#include <filesystem>

namespace meterlo::settings {

// "<home>/.meterlo". The home is USERPROFILE when it is set and non-empty,
// else HOME when set and non-empty, else the user's entry in the password
// database. Values are taken as they are. Read anew on every call.
std::filesystem::path data_dir();

// "<data dir>/logs/Meterlo.log", the current log file.
std::filesystem::path log_file_path();

// "<data dir>/logs/Meterlo.{}.log"; the logger puts a backup's index in
// place of "{}".
std::filesystem::path log_backup_pattern();

// "<data dir>/settings.json", the user settings.
std::filesystem::path settings_path();

// "<data dir>/app-config.yaml", logging and watcher options.
std::filesystem::path app_config_path();

// "<data dir>/history.sqlite3", the usage history.
std::filesystem::path history_path();

// "<data dir>/widget-place.json", where the user left the floating widget.
std::filesystem::path widget_place_path();

}  // namespace meterlo::settings
