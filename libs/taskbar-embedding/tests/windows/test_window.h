// Helpers of the tests that run on Windows (under Wine in CI): windows of
// the test program that count the mouse buttons they receive, a bounded
// message pump, and real clicks through xdotool.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <string>

#include "trelmon/taskbar_window_system.h"

namespace trelmon::wintest {

// The DPI the run was started with (--expect-dpi=N, 96 when not given).
unsigned expected_dpi();
void set_expected_dpi(unsigned dpi);

// A visible top-level window of the test program, framed like an
// application window; destroyed with the object. Pump messages on the
// creating thread while it should receive input.
class TestWindow {
 public:
  TestWindow(int x, int y, int width, int height);
  ~TestWindow();
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  HWND hwnd() const { return hwnd_; }
  WindowHandle handle() const { return reinterpret_cast<WindowHandle>(hwnd_); }

  // Left-button presses, and every left or right press, release or double
  // click, that reached the window.
  int left_downs() const;
  int button_messages() const;

 private:
  HWND hwnd_ = nullptr;
};

// Pumps this thread's messages until `done` holds; false when `bound`
// passes first.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds bound = std::chrono::seconds(15));

// The desktop's primary taskbar, found with user32 alone.
HWND shell_tray();

// Starts xdotool with these arguments on the X display Wine draws on; does
// not wait for it (tests wait for what the input does instead).
bool xdotool(const std::string& arguments);

}  // namespace trelmon::wintest
