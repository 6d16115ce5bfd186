#include "trelmon/platform.h"
#include "widget/taskbar_widget_platform.h"

namespace meterlo::widget {
namespace {

// GTK windows have no handle the taskbar library could use; the stand-in
// only lets an attach go on to look for the taskbar, which it never finds.
constexpr trelmon::WindowHandle kStandInHandle = 1;

class GtkNativeWindows final : public ShellNativeWindows {
 public:
  meterlo::Result<trelmon::WindowHandle, std::string> window_handle(app::ShellServices& shell,
                                                                    std::string_view label) override {
    if (!shell.has_window(label)) return meterlo::fail(std::string("window not found"));
    return kStandInHandle;
  }
  // The shell creates the widget window with the skip-taskbar hint already
  // (app context), and the host only ever asks for that.
  meterlo::Result<void, std::string> set_skip_taskbar(app::ShellServices&, std::string_view, bool) override {
    return {};
  }
};

}  // namespace

TaskbarWidgetPlatform default_taskbar_widget_platform() {
  const trelmon::Platform& system = trelmon::default_platform();
  std::shared_ptr<trelmon::Clock> clock = trelmon::system_clock();
  return TaskbarWidgetPlatform{
      system.windows,
      std::make_shared<trelmon::TaskbarLayoutEventWatcher>(system.windows, system.layout_events, clock),
      system.clicks,
      clock,
      std::make_shared<GtkNativeWindows>(),
  };
}

}  // namespace meterlo::widget
