/*
 * Turns tray clicks and focus requests into calls on a MainWindowControl: a released left click
 * hides the main window when it is both visible and focused, else unminimizes, shows and focuses
 * it, as focus_main_window does.
 */
#include "windows_process/main_window_events.h"

namespace meterlo::shell {

// No handler reports anything: a failed step is ignored and the next runs.

void on_tray_icon_event(MainWindowControl& main, const TrayMouseEvent& event) {
  if (event.kind != TrayMouseKind::click || event.button != TrayMouseButton::left ||
      event.state != TrayButtonState::up) {
    return;
  }
  if (!main.exists()) return;
  const auto visible = main.is_visible();
  // A failed query counts as not visible, so the click brings the window forward.
  const bool is_visible = visible && *visible;
  const auto focused = main.is_focused();
  if (focused && is_visible && *focused) {
    (void)main.hide();
    return;
  }
  (void)main.unminimize();
  (void)main.show();
  (void)main.focus();
}

void focus_main_window(MainWindowControl& main) {
  if (!main.exists()) return;
  (void)main.unminimize();
  (void)main.show();
  (void)main.focus();
}

}  // namespace meterlo::shell
