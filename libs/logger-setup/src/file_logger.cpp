// init_logger: the rolling log file (and standard output) as the process's
// logger.
#include <memory>
#include <utility>

#include "installed_logger.h"
#include "logger_setup/logger.h"
#include "root_logger.h"

namespace meterlo::logger {
namespace {

// Holds the root logger built from the settings; write() reaches it only through the installed
// pointer, for the rest of the process.
class FileLogger final : public detail::InstalledLogger {
 public:
  explicit FileLogger(std::unique_ptr<RootLogger> root) : root_(std::move(root)) {}
  void log_record(Level level, std::string_view target, std::string_view message) override {
    root_->log_record(level, target, message);
  }

 private:
  std::unique_ptr<RootLogger> root_;
};

}  // namespace

Result<void, LoggerSetupError> init_logger(const LoggerSettings& settings) {
  auto configuration = build_logger_configuration(settings);
  // A bad level, pattern or path fails here, before anything is installed.
  if (!configuration) return fail(std::move(configuration).error());
  // Fails with InstallLogger when any logger, file or forwarding, was installed first.
  return detail::install(std::make_unique<FileLogger>(std::move(configuration->root)), configuration->level);
}

}  // namespace meterlo::logger
