// The two hooks of Windows, each on the thread that runs it: a WinEvent hook
// on the object events of the taskbar's process, and the desktop-wide
// low-level mouse hook. Both deliver while their thread pumps messages, and
// a posted WM_QUIT ends the pump.
#include "hook_sources.h"

#include <windows.h>

#include <exception>
#include <optional>

namespace trelmon::detail {
namespace {

// The system calls the procedures without a context pointer: each hook
// thread keeps its listener here while it pumps.
thread_local const LayoutEventSource::EventSink* t_layout_sink = nullptr;
thread_local const ClickSource::ButtonSink* t_button_sink = nullptr;

// Creates the calling thread's message queue, so that a WM_QUIT posted as
// soon as the run id is out is not lost.
void create_message_queue() {
  MSG message;
  PeekMessageW(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
}

void pump_until_quit() {
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

void CALLBACK layout_win_event_proc(HWINEVENTHOOK, DWORD event, HWND, LONG, LONG, DWORD, DWORD) {
  if (t_layout_sink == nullptr) return;
  try {
    (*t_layout_sink)(event);
  } catch (...) {
    std::terminate();  // nothing may unwind into the system's caller
  }
}

std::optional<ButtonMessage> button_message(WPARAM message) {
  switch (message) {
    case WM_LBUTTONDOWN:
      return ButtonMessage{MouseButton::left, false, {}};
    case WM_LBUTTONUP:
      return ButtonMessage{MouseButton::left, true, {}};
    case WM_RBUTTONDOWN:
      return ButtonMessage{MouseButton::right, false, {}};
    case WM_RBUTTONUP:
      return ButtonMessage{MouseButton::right, true, {}};
    default:
      return std::nullopt;  // moves, the wheel, other buttons, double clicks
  }
}

LRESULT CALLBACK mouse_hook_proc(int code, WPARAM message, LPARAM data) {
  if (code == HC_ACTION && t_button_sink != nullptr) {
    if (std::optional<ButtonMessage> button = button_message(message)) {
      const auto* info = reinterpret_cast<const MSLLHOOKSTRUCT*>(data);
      button->point = Point{info->pt.x, info->pt.y};
      try {
        // Swallowed: neither the next hook nor any window sees it.
        if ((*t_button_sink)(*button) == HookVerdict::swallow) return 1;
      } catch (...) {
        std::terminate();
      }
    }
  }
  return CallNextHookEx(nullptr, code, message, data);
}

void post_quit(std::uint32_t thread_id) {
  if (thread_id != 0) PostThreadMessageW(thread_id, WM_QUIT, 0, 0);
}

}  // namespace

void WinEventLayoutSource::run(std::uint32_t process_id, const Ready& ready, const EventSink& on_event) {
  create_message_queue();
  HWINEVENTHOOK hook =
      SetWinEventHook(EVENT_OBJECT_CREATE, EVENT_OBJECT_LOCATIONCHANGE, nullptr, layout_win_event_proc, process_id, 0,
                      WINEVENT_OUTOFCONTEXT | WINEVENT_SKIPOWNPROCESS);
  if (hook == nullptr) {
    ready(meterlo::fail(TaskbarEmbedderError::win32_failed(operation::kSetWinEventHook)));
    return;
  }
  t_layout_sink = &on_event;
  ready(static_cast<std::uint32_t>(GetCurrentThreadId()));
  pump_until_quit();
  UnhookWinEvent(hook);
  t_layout_sink = nullptr;
}

void WinEventLayoutSource::stop(std::uint32_t run_id) {
  post_quit(run_id);
}

void LowLevelMouseClickSource::run(const Ready& ready, const ButtonSink& on_button) {
  create_message_queue();
  HHOOK hook = SetWindowsHookExW(WH_MOUSE_LL, mouse_hook_proc, nullptr, 0);
  if (hook == nullptr) {
    ready(meterlo::fail(std::string("SetWindowsHookExW failed")));
    return;
  }
  t_button_sink = &on_button;
  ready(static_cast<std::uint32_t>(GetCurrentThreadId()));
  pump_until_quit();
  UnhookWindowsHookEx(hook);
  t_button_sink = nullptr;
}

void LowLevelMouseClickSource::stop(std::uint32_t run_id) {
  post_quit(run_id);
}

DoubleClickBox LowLevelMouseClickSource::double_click_box() {
  return DoubleClickBox{GetSystemMetrics(SM_CXDOUBLECLK), GetSystemMetrics(SM_CYDOUBLECLK)};
}

}  // namespace trelmon::detail
