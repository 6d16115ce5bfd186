// Shell services without windows, for developer tools and tests: events go
// to a sink (stderr by default), monitors are one 1920x1080 screen unless a
// test build names a file of them in METERLO_MONITORS_FILE.
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "app/linux_desktop.h"
#include "app/shell_services.h"

namespace meterlo::app {

class HeadlessShell final : public ShellServices {
 public:
  using EventSink = std::function<void(std::string_view event, std::string_view payload_json)>;

  // `sink` receives every emitted event; by default it prints
  // "event NAME PAYLOAD" on stderr.
  explicit HeadlessShell(EventSink sink = {});

  meterlo::Result<std::vector<ShellMonitor>, std::string> monitors() override;
  meterlo::Result<std::optional<ShellMonitor>, std::string> primary_monitor() override;
  meterlo::Result<void, std::string> emit(std::string_view event, std::string_view payload_json) override;
  meterlo::Result<void, std::string> open(std::string_view path_or_url) override;
  meterlo::Result<bool, std::string> is_auto_start_enabled() override;
  meterlo::Result<void, std::string> set_auto_start(bool enabled) override;
  meterlo::Result<SystemColorMode, std::string> system_color_mode() override;
  std::filesystem::path home_dir() override;

 private:
  struct MonitorList {
    std::vector<ShellMonitor> all;
    std::optional<std::size_t> primary;
  };
  meterlo::Result<MonitorList, std::string> load_monitors() const;

  EventSink sink_;
  std::mutex sink_mutex_;
  XdgAutoStart auto_start_;
};

}  // namespace meterlo::app
