/*
 * Formats backup file names from the local clock, using localtime_r.
 */
#include "backup/backup_file_name.h"

#include <time.h>

#include <array>

namespace meterlo::backup {

std::string backup_file_name() {
  return backup_file_name(std::time(nullptr));
}

std::string backup_file_name(std::time_t time) {
  struct tm local {};
  localtime_r(&time, &local);
  std::array<char, 64> text{};
  // strftime returns 0 if the text would not fit in 64 bytes, which gives an empty name.
  const std::size_t length = std::strftime(text.data(), text.size(), "Meterlo-backup-%Y-%m-%d-%H-%M-%S.age", &local);
  return std::string(text.data(), length);
}

}  // namespace meterlo::backup
