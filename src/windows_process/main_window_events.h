// What the tray, a second launch and the window manager do to the main
// window, written against a small control interface so the rules can be
// tested without a display.
#pragma once

#include <string>
#include <string_view>

#include "meterlo/result.h"

namespace meterlo::shell {

// The main window and the way out of the program, as the handlers see them.
// GTK thread.
class MainWindowControl {
 public:
  virtual ~MainWindowControl() = default;
  virtual bool exists() = 0;
  virtual meterlo::Result<bool, std::string> is_visible() = 0;
  virtual meterlo::Result<bool, std::string> is_focused() = 0;
  virtual meterlo::Result<void, std::string> hide() = 0;
  virtual meterlo::Result<void, std::string> show() = 0;
  virtual meterlo::Result<void, std::string> unminimize() = 0;
  virtual meterlo::Result<void, std::string> focus() = 0;
  // Ends the event loop; the program then exits with `code`.
  virtual void request_exit(int code) = 0;
};

enum class TrayMouseKind { click, double_click, enter, move, leave };
enum class TrayMouseButton { left, right, middle };
enum class TrayButtonState { down, up };

struct TrayMouseEvent {
  TrayMouseKind kind = TrayMouseKind::click;
  TrayMouseButton button = TrayMouseButton::left;
  TrayButtonState state = TrayButtonState::up;
};

// A released left click toggles the main window: hidden when it is shown
// and focused, else brought forward. Every other mouse event is ignored.
void on_tray_icon_event(MainWindowControl& main, const TrayMouseEvent& event);
// A second launch of the program, the tray menu's "show" or a notification's
// click: unminimize, show and focus.
void focus_main_window(MainWindowControl& main);

}  // namespace meterlo::shell
