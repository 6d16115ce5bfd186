/*
 * Gives the Windows tests windows that count the mouse input they receive, stamped progress lines,
 * a message pump with a deadline, and real input through xdotool. Every TestWindow shares one
 * window procedure, which records moves and button messages in a map keyed by HWND under a mutex,
 * so a test can read the counts from any thread while its own thread pumps messages. pump_until
 * dispatches this thread's messages and rechecks a condition until it holds or the bound passes.
 * xdotool starts a shell through Wine and waits on pump_until for a status file, so the test's
 * windows keep receiving input while it waits.
 */
#include "test_window.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>

namespace trelmon::wintest {
namespace {

// Stays 96 unless main has seen --expect-dpi=N.
unsigned g_expected_dpi = 96;
// Set during static initialization, so every step line is stamped relative to the program's start
// rather than to the first test.
const std::chrono::steady_clock::time_point g_program_start = std::chrono::steady_clock::now();
// Lines come from the hook thread and the main thread; the lock keeps one printf and its flush
// together.
std::mutex g_step_mutex;

struct Counts {
  int left_downs = 0;
  int button_messages = 0;
  int moves = 0;
  std::optional<POINT> last_move;
};
// Keyed by HWND because one procedure serves every window. An entry appears on the window's first
// counted message, so the accessors use find and report 0 or nullopt before then.
std::mutex g_counts_mutex;
std::map<HWND, Counts> g_counts;

LRESULT CALLBACK counting_window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_MOUSEMOVE: {
      // lParam holds client coordinates as signed 16-bit halves; the cast keeps negative values.
      // Converting to screen pixels lets tests compare against the point they passed to xdotool.
      POINT at{static_cast<short>(LOWORD(lparam)), static_cast<short>(HIWORD(lparam))};
      ClientToScreen(hwnd, &at);
      std::lock_guard<std::mutex> lock(g_counts_mutex);
      Counts& counts = g_counts[hwnd];
      ++counts.moves;
      counts.last_move = at;
      break;
    }
    // Every press, release and double click counts as a button message, but only WM_LBUTTONDOWN
    // counts as a left press. With CS_DBLCLKS a double click arrives as down, up, DBLCLK, up,
    // which is one left press and four button messages.
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_RBUTTONDBLCLK: {
      std::lock_guard<std::mutex> lock(g_counts_mutex);
      Counts& counts = g_counts[hwnd];
      ++counts.button_messages;
      if (message == WM_LBUTTONDOWN) ++counts.left_downs;
      break;
    }
    default:
      break;
  }
  // Counted messages still go to DefWindowProcW, so the window otherwise behaves like any plain
  // window.
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

const wchar_t* window_class() {
  // A function-local static, so the class is registered once, on the first call, even when windows
  // are made from several threads.
  static const wchar_t* const name = [] {
    WNDCLASSW wc{};
    // Without CS_DBLCLKS the second press of a double click would arrive as another
    // WM_LBUTTONDOWN.
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = counting_window_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = L"TrelmonTestWindow";
    RegisterClassW(&wc);
    return L"TrelmonTestWindow";
  }();
  return name;
}

}  // namespace

unsigned expected_dpi() {
  return g_expected_dpi;
}

void set_expected_dpi(unsigned dpi) {
  g_expected_dpi = dpi;
}

std::string within_bound() {
  // Whole seconds of kStepBound: 30000 ms gives "within 30 s".
  return "within " + std::to_string(kStepBound / std::chrono::seconds(1)) + " s";
}

void step(const std::string& line) {
  const std::chrono::duration<double> since = std::chrono::steady_clock::now() - g_program_start;
  std::lock_guard<std::mutex> lock(g_step_mutex);
  std::printf("[%8.3f s] %s\n", since.count(), line.c_str());
  std::fflush(stdout);
}

TestWindow::TestWindow(int x, int y, int width, int height) {
  hwnd_ = CreateWindowExW(WS_EX_APPWINDOW | WS_EX_WINDOWEDGE | WS_EX_CLIENTEDGE, window_class(), L"trelmon test",
                          WS_OVERLAPPEDWINDOW | WS_VISIBLE, x, y, width, height, nullptr, nullptr,
                          GetModuleHandleW(nullptr), nullptr);
  UpdateWindow(hwnd_);
}

// The map entry is erased after the window is destroyed, so counts from messages sent during
// destruction do not outlive the object.
TestWindow::~TestWindow() {
  if (hwnd_ != nullptr) DestroyWindow(hwnd_);
  std::lock_guard<std::mutex> lock(g_counts_mutex);
  g_counts.erase(hwnd_);
}

int TestWindow::left_downs() const {
  std::lock_guard<std::mutex> lock(g_counts_mutex);
  const auto it = g_counts.find(hwnd_);
  return it == g_counts.end() ? 0 : it->second.left_downs;
}

int TestWindow::button_messages() const {
  std::lock_guard<std::mutex> lock(g_counts_mutex);
  const auto it = g_counts.find(hwnd_);
  return it == g_counts.end() ? 0 : it->second.button_messages;
}

int TestWindow::moves() const {
  std::lock_guard<std::mutex> lock(g_counts_mutex);
  const auto it = g_counts.find(hwnd_);
  return it == g_counts.end() ? 0 : it->second.moves;
}

std::optional<POINT> TestWindow::last_move() const {
  std::lock_guard<std::mutex> lock(g_counts_mutex);
  const auto it = g_counts.find(hwnd_);
  return it == g_counts.end() ? std::nullopt : it->second.last_move;
}

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    MSG message;
    // Drains every pending message before checking `done`, so the condition sees what those
    // messages changed.
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    // The condition is checked before the deadline, so a condition that holds at the last moment
    // still counts as success.
    if (done()) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    // Wakes for the next message, or after a short slice to look again.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    // The wait is capped at 20 ms because some conditions, such as a status file appearing or an
    // atomic counter, change without posting a message. With 45 ms left it waits 20 ms; with 7 ms
    // left it waits 7 ms.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(left < 20 ? left : 20), QS_ALLINPUT);
  }
}

HWND shell_tray() {
  return FindWindowW(L"Shell_TrayWnd", nullptr);
}

testing::AssertionResult xdotool(const std::string& arguments, std::chrono::milliseconds bound) {
  const char* configured = std::getenv("TRELMON_XDOTOOL");
  // An empty TRELMON_XDOTOOL counts as unset.
  const std::string program = configured != nullptr && *configured != '\0' ? configured : "/usr/bin/xdotool";
  const char* folder = std::getenv("TRELMON_TEST_FOLDER");
  const char* unix_folder = std::getenv("TRELMON_TEST_FOLDER_UNIX");
  if (folder == nullptr || unix_folder == nullptr) {
    return testing::AssertionFailure() << "TRELMON_TEST_FOLDER and TRELMON_TEST_FOLDER_UNIX are not set";
  }
  // Wine starts a Unix program for a Unix path, but its handles cannot be
  // waited on: a shell runs xdotool and then leaves its status in a file
  // of its own, which appears whole (renamed into place) once xdotool
  // has ended.
  static std::atomic<int> runs{0};
  // The counter gives every call its own status file, even when calls overlap.
  const std::string name = "xdotool-" + std::to_string(++runs);
  const std::string unix_status = std::string(unix_folder) + "/" + name;
  const std::string status_path = std::string(folder) + "\\" + name;
  // The exit status is written to a .part file and then renamed, so the poll never reads a
  // half-written status.
  const std::string command = "/bin/sh -c \"'" + program + "' " + arguments + "; echo $? >'" + unix_status +
                              ".part' && mv '" + unix_status + ".part' '" + unix_status + "'\"";
  // Widening each char to one wchar_t is correct only because the command is ASCII.
  std::wstring wide(command.begin(), command.end());  // plain ASCII
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, wide.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    const DWORD error = GetLastError();
    return testing::AssertionFailure() << "xdotool " << arguments << " could not be started (error " << error << ")";
  }
  // The handles are closed at once because the wait goes through the status file, not the process.
  if (process.hThread != nullptr) CloseHandle(process.hThread);
  if (process.hProcess != nullptr) CloseHandle(process.hProcess);

  std::string status;
  const bool ended = pump_until(
      [&] {
        std::ifstream file(status_path);
        // Fails while the file is missing or empty, and reads only its first token, the shell's
        // `$?`.
        return static_cast<bool>(file >> status);
      },
      bound);
  if (!ended) {
    return testing::AssertionFailure() << "xdotool " << arguments << " did not end within "
                                       << bound / std::chrono::seconds(1) << " s";
  }
  // Removed before the status is checked, so neither a passing nor a failing run leaves its file
  // behind.
  DeleteFileA(status_path.c_str());
  if (status != "0") {
    return testing::AssertionFailure() << "xdotool " << arguments << " ended with status " << status;
  }
  return testing::AssertionSuccess();
}

}  // namespace trelmon::wintest
