// The process's one logger behind enabled() and write(): the file logger
// (file_logger.cpp) or a forwarder (logger.cpp). Kept apart so that a
// program that never writes a log file links no file logger and loads no
// spdlog.
#pragma once

#include <memory>
#include <string_view>

#include "logger_setup/logger.h"
#include "meterlo/result.h"

namespace meterlo::logger::detail {

// What write() hands an admitted record to.
class InstalledLogger {
 public:
  virtual ~InstalledLogger() = default;
  // Any thread; `level` is never Off.
  virtual void log_record(Level level, std::string_view target, std::string_view message) = 0;
};

// The one place a logger becomes the process's: the first install wins,
// later ones are refused and destroyed.
Result<void, LoggerSetupError> install(std::unique_ptr<InstalledLogger> logger, Level level);

}  // namespace meterlo::logger::detail
