// The default name of a backup file, on disk and in Google Drive.
#pragma once

#include <ctime>
#include <string>

namespace meterlo::backup {

// "Meterlo-backup-%Y-%m-%d-%H-%M-%S.age" from the local clock now, for
// example "Meterlo-backup-2025-03-07-09-05-02.age". Any thread.
std::string backup_file_name();

// The same name for the moment `time` in local time.
std::string backup_file_name(std::time_t time);

}  // namespace meterlo::backup
