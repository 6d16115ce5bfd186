// The window system of Windows: user32 and gdi32, and UI Automation for the
// task buttons.
#include "win32_window_system.h"

#include <windows.h>

#include <cwchar>

#include "automation_scan.h"
#include "win32_text.h"

namespace trelmon::detail {
namespace {

// hwnd and handle only reinterpret the bits, so hwnd(handle(h)) gives h back, and no handle is
// owned or closed.
HWND hwnd(WindowHandle window) {
  return reinterpret_cast<HWND>(window);
}

WindowHandle handle(HWND window) {
  return reinterpret_cast<WindowHandle>(window);
}

// out is the address of the vector that top_level_windows passes to EnumWindows, cast back here.
BOOL CALLBACK collect_window(HWND window, LPARAM out) {
  reinterpret_cast<std::vector<WindowHandle>*>(out)->push_back(handle(window));
  return TRUE;  // never stops: every top-level window is a candidate
}

// GetDpiForWindow came with Windows 10 1607; before it no DPI can be read.
using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
// Looked up once, on the first call, in the already loaded user32; a null result makes dpi report
// 0.
GetDpiForWindowFn get_dpi_for_window() {
  static const GetDpiForWindowFn fn = [] {
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    return user32 == nullptr ? nullptr
                             : reinterpret_cast<GetDpiForWindowFn>(
                                   reinterpret_cast<void*>(GetProcAddress(user32, "GetDpiForWindow")));
  }();
  return fn;
}

// Field order maps left, top, right and bottom unchanged; the optional is always engaged and only
// matches the callers' return type.
std::optional<Rect> rect_of(const RECT& r) {
  return Rect{r.left, r.top, r.right, r.bottom};
}

}  // namespace

// The EnumWindows result is not checked: a failed enumeration yields whatever was collected,
// possibly nothing.
std::vector<WindowHandle> Win32WindowSystem::top_level_windows() {
  std::vector<WindowHandle> windows;
  EnumWindows(collect_window, reinterpret_cast<LPARAM>(&windows));
  return windows;
}

std::string Win32WindowSystem::class_name(WindowHandle window) {
  wchar_t buffer[256];
  // A class name longer than the 256-character buffer comes back truncated; a failure gives an
  // empty string.
  const int length = GetClassNameW(hwnd(window), buffer, 256);
  if (length <= 0) return {};
  return utf8_from_wide(buffer, static_cast<std::size_t>(length));
}

bool Win32WindowSystem::is_window(WindowHandle window) {
  return IsWindow(hwnd(window)) != FALSE;
}

std::optional<std::string> Win32WindowSystem::monitor_device_name(WindowHandle window) {
  // MONITOR_DEFAULTTONULL: a window on no monitor gives nullopt rather than the nearest monitor.
  HMONITOR monitor = MonitorFromWindow(hwnd(window), MONITOR_DEFAULTTONULL);
  if (monitor == nullptr) return std::nullopt;
  MONITORINFOEXW info{};
  info.cbSize = sizeof(info);
  if (!GetMonitorInfoW(monitor, &info)) return std::nullopt;
  // wcsnlen bounds the length by the array size in case szDevice holds no terminator.
  return utf8_from_wide(info.szDevice, wcsnlen(info.szDevice, CCHDEVICENAME));
}

WindowHandle Win32WindowSystem::parent(WindowHandle window) {
  return handle(GetParent(hwnd(window)));
}

bool Win32WindowSystem::set_parent(WindowHandle window, WindowHandle new_parent) {
  // A null answer is also what a window without a previous parent gives:
  // only the thread's error tells a failure.
  SetLastError(0);
  if (SetParent(hwnd(window), hwnd(new_parent)) != nullptr) return true;
  // Only a null return with no error set counts as success, meaning the window had no previous
  // parent.
  return GetLastError() == 0;
}

std::intptr_t Win32WindowSystem::style(WindowHandle window) {
  // No error check: a failing read returns 0, the same value as an empty style.
  return GetWindowLongPtrW(hwnd(window), GWL_STYLE);
}

std::intptr_t Win32WindowSystem::extended_style(WindowHandle window) {
  return GetWindowLongPtrW(hwnd(window), GWL_EXSTYLE);
}

void Win32WindowSystem::set_style(WindowHandle window, std::intptr_t style) {
  SetWindowLongPtrW(hwnd(window), GWL_STYLE, style);
}

void Win32WindowSystem::set_extended_style(WindowHandle window, std::intptr_t extended_style) {
  SetWindowLongPtrW(hwnd(window), GWL_EXSTYLE, extended_style);
}

// Keeps position, size, z-order and activation; SWP_FRAMECHANGED makes the system recompute the
// frame after a style change, as set_window_styles needs.
void Win32WindowSystem::refresh_frame(WindowHandle window) {
  SetWindowPos(hwnd(window), nullptr, 0, 0, 0, 0,
               SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

void Win32WindowSystem::set_window_pos(WindowHandle window, std::int32_t x, std::int32_t y, std::int32_t width,
                                       std::int32_t height) {
  SetWindowPos(hwnd(window), nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

void Win32WindowSystem::show_window(WindowHandle window, bool visible) {
  ShowWindow(hwnd(window), visible ? SW_SHOW : SW_HIDE);
}

void Win32WindowSystem::set_window_region(WindowHandle window, const std::optional<Rect>& region) {
  // A null region makes SetWindowRgn remove any region, so nullopt restores the full window.
  HRGN rgn = nullptr;
  if (region) {
    rgn = CreateRectRgn(region->left, region->top, region->right, region->bottom);
    if (rgn == nullptr) return;
  }
  // On success the region belongs to the system; on failure it is still ours.
  if (SetWindowRgn(hwnd(window), rgn, TRUE) == 0 && rgn != nullptr) DeleteObject(rgn);
}

std::optional<Rect> Win32WindowSystem::window_rect(WindowHandle window) {
  RECT r;
  if (!GetWindowRect(hwnd(window), &r)) return std::nullopt;
  return rect_of(r);
}

std::optional<Rect> Win32WindowSystem::client_rect(WindowHandle window) {
  RECT r;
  // The client rect starts at 0,0; client_to_screen turns its points into screen coordinates.
  if (!GetClientRect(hwnd(window), &r)) return std::nullopt;
  return rect_of(r);
}

std::optional<Point> Win32WindowSystem::client_to_screen(WindowHandle window, Point client_point) {
  POINT p{client_point.x, client_point.y};
  if (!ClientToScreen(hwnd(window), &p)) return std::nullopt;
  return Point{p.x, p.y};
}

WindowHandle Win32WindowSystem::find_child(WindowHandle parent, std::string_view class_name) {
  const std::wstring wide = wide_from_utf8(class_name);
  // Returns only the first child of that class, whatever its title, and a null handle when none
  // matches.
  return handle(FindWindowExW(hwnd(parent), nullptr, wide.c_str(), nullptr));
}

std::uint32_t Win32WindowSystem::dpi(WindowHandle window) {
  const GetDpiForWindowFn fn = get_dpi_for_window();
  return fn == nullptr ? 0 : fn(hwnd(window));
}

std::uint32_t Win32WindowSystem::process_id(WindowHandle window) {
  DWORD process = 0;
  // A window that does not exist returns 0, the same value callers get for no process.
  if (GetWindowThreadProcessId(hwnd(window), &process) == 0) return 0;
  return process;
}

std::optional<std::vector<AutomationElement>> Win32WindowSystem::automation_descendants(WindowHandle window) {
  // Each call initialises COM on the calling thread and creates a new automation client.
  return detail::automation_descendants(hwnd(window));
}

}  // namespace trelmon::detail
