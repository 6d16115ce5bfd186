// The logging configuration built from LoggerSettings: one root logger that
// passes every record to its appenders. init_logger builds it and installs
// it; tests build it and use it without installing anything.
#pragma once

#include <spdlog/logger.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "logger_setup/logger.h"
#include "meterlo/result.h"

namespace meterlo::logger {

inline constexpr std::string_view kFileAppenderName = "zq_logger_file";
inline constexpr std::string_view kStdoutAppenderName = "zq_logger_stdout";

struct Appender {
  std::string name;
  spdlog::sink_ptr sink;
};

// Root logger at TRACE: filtering is the global maximum level's job. The
// record's target goes where spdlog keeps the logger name, so the line
// formatter prints it without a logger per target.
class RootLogger final : public spdlog::logger {
 public:
  explicit RootLogger(std::vector<Appender> appenders);

  // Any thread; the sinks serialise their writes. Level::Off is dropped.
  void log_record(Level level, std::string_view target, std::string_view message);

  const std::vector<std::string>& appender_names() const { return appender_names_; }

 private:
  RootLogger(const std::vector<spdlog::sink_ptr>& sinks, std::vector<std::string> appender_names);

  std::vector<std::string> appender_names_;
};

struct LoggerConfiguration {
  std::unique_ptr<RootLogger> root;
  Level level;  // what the global maximum level is set to once installed
};

// Steps 1 to 8 of init_logger: checks the settings in order, opens the log
// file (creating its folder) and builds the appenders. Installs nothing.
Result<LoggerConfiguration, LoggerSetupError> build_logger_configuration(const LoggerSettings& settings);

}  // namespace meterlo::logger
