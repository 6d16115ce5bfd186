// The watcher bound to the process logger. Kept apart from the logic in
// watcher_core.cpp, which knows the logger only through detail::Effects.
#include "config_watcher/config_watcher.h"

#include "config_watcher/watcher_core.h"
#include "logger_setup/log.h"

namespace meterlo::config_watcher {
namespace {

class ProcessLogger final : public detail::Effects {
 public:
  void log(meterlo::logger::Level level, std::string_view target, std::string_view message) override {
    METERLO_LOG(level, target, "{}", message);
  }
  meterlo::Result<void, std::string> set_max_log_level(std::string_view level) override {
    auto set = meterlo::logger::set_max_log_level(level);
    if (!set) return meterlo::fail(set.error().to_string());
    return {};
  }
};

}  // namespace

meterlo::Result<WatcherHandle, std::string> start(const std::filesystem::path& config_path, std::uint64_t interval_secs,
                                                  bool logger_ok) {
  return detail::start_with(config_path, interval_secs, logger_ok, std::make_shared<ProcessLogger>());
}

void apply_config(std::string_view text, bool logger_ok) {
  ProcessLogger logger;
  detail::apply_config_with(text, logger_ok, logger);
}

}  // namespace meterlo::config_watcher
