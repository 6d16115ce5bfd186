#include "test_window.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

namespace trelmon::wintest {
namespace {

unsigned g_expected_dpi = 96;

struct Counts {
  int left_downs = 0;
  int button_messages = 0;
};
std::mutex g_counts_mutex;
std::map<HWND, Counts> g_counts;

LRESULT CALLBACK counting_window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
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
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

const wchar_t* window_class() {
  static const wchar_t* const name = [] {
    WNDCLASSW wc{};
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

TestWindow::TestWindow(int x, int y, int width, int height) {
  hwnd_ = CreateWindowExW(WS_EX_APPWINDOW | WS_EX_WINDOWEDGE | WS_EX_CLIENTEDGE, window_class(), L"trelmon test",
                          WS_OVERLAPPEDWINDOW | WS_VISIBLE, x, y, width, height, nullptr, nullptr,
                          GetModuleHandleW(nullptr), nullptr);
  UpdateWindow(hwnd_);
}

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

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    if (done()) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    // Wakes for the next message, or after a short slice to look again.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(left < 20 ? left : 20), QS_ALLINPUT);
  }
}

HWND shell_tray() {
  return FindWindowW(L"Shell_TrayWnd", nullptr);
}

bool xdotool(const std::string& arguments) {
  const char* configured = std::getenv("TRELMON_XDOTOOL");
  std::string command = configured != nullptr && *configured != '\0' ? configured : "/usr/bin/xdotool";
  command += " " + arguments;
  std::wstring wide(command.begin(), command.end());  // plain ASCII
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  // Wine starts a Unix program for a Unix path; its handles cannot be
  // waited on there, so none is kept.
  if (!CreateProcessW(nullptr, wide.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    return false;
  }
  if (process.hThread != nullptr) CloseHandle(process.hThread);
  if (process.hProcess != nullptr) CloseHandle(process.hProcess);
  return true;
}

}  // namespace trelmon::wintest
