// The Windows tests' runner. Run inside a Wine desktop with a taskbar:
//   trelmon_windows_tests.exe [--expect-dpi=N] [GoogleTest flags]
// It ends with the plain line "N passed, N failed" and a line with its
// exit code, which the driving script waits for.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "test_window.h"

int main(int argc, char** argv) {
  // The layout reads the DPI of the hosted window, which is the system's
  // only for a program that is DPI-aware.
  SetProcessDPIAware();
  testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    constexpr const char* kFlag = "--expect-dpi=";
    if (std::strncmp(argv[i], kFlag, std::strlen(kFlag)) == 0) {
      trelmon::wintest::set_expected_dpi(static_cast<unsigned>(std::atoi(argv[i] + std::strlen(kFlag))));
    }
  }
  // Explorer makes its taskbar before it starts the program; a run that
  // has none says so at once rather than through every test.
  RECT bar{};
  const bool taskbar = trelmon::wintest::pump_until([&] {
    HWND tray = trelmon::wintest::shell_tray();
    return tray != nullptr && GetWindowRect(tray, &bar) && bar.right > bar.left && bar.bottom > bar.top;
  });
  trelmon::wintest::step(taskbar ? "tests: taskbar at (" + std::to_string(bar.left) + ", " + std::to_string(bar.top) +
                                       ") to (" + std::to_string(bar.right) + ", " + std::to_string(bar.bottom) + ")"
                                 : "tests: no taskbar with a size " + trelmon::wintest::within_bound());
  const int code = RUN_ALL_TESTS();
  const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
  std::printf("%d passed, %d failed\n", unit.successful_test_count(), unit.failed_test_count());
  std::printf("trelmon_windows_tests exit code: %d\n", code);
  std::fflush(stdout);
  return code;
}
