// Helpers of the tests that run on Windows (under Wine in CI): windows of
// the test program that count the mouse input they receive, progress
// lines, a bounded message pump, and real input through xdotool.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "trelmon/taskbar_window_system.h"

namespace trelmon::wintest {

// The DPI the run was started with (--expect-dpi=N, 96 when not given).
unsigned expected_dpi();
void set_expected_dpi(unsigned dpi);

// How long a test waits for one step (a thread's report, input arriving,
// xdotool ending): ample on a loaded machine, and well inside the driving
// script's bound, so that a step that never finishes fails with its own
// message instead of the whole run going silent.
inline constexpr std::chrono::milliseconds kStepBound = std::chrono::seconds(30);
// "within 30 s", for the messages of waits that ran out.
std::string within_bound();

// Prints one progress line, stamped with the seconds since the program
// started, and flushes it: a run that stops shows in its log how far it
// got. Any thread.
void step(const std::string& line);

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
  // How many mouse moves reached the window, and where, in screen pixels,
  // the last one was (nullopt before the first).
  int moves() const;
  std::optional<POINT> last_move() const;

 private:
  HWND hwnd_ = nullptr;
};

// Pumps this thread's messages until `done` holds; false when `bound`
// passes first.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds bound = kStepBound);

// The desktop's primary taskbar, found with user32 alone.
HWND shell_tray();

// Runs xdotool with these arguments on the X display Wine draws on and
// waits, pumping this thread's messages, until it has ended: a failure
// says whether it could not be started, failed, or was still running after
// `bound`. Its input is then with the X server, and the test waits for
// what the input does. Needs the folders wine_tests.sh names in
// TRELMON_TEST_FOLDER (Windows path) and TRELMON_TEST_FOLDER_UNIX.
testing::AssertionResult xdotool(const std::string& arguments, std::chrono::milliseconds bound = kStepBound);

}  // namespace trelmon::wintest
