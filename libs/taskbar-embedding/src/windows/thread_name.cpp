/*
 * Names the calling thread by finding SetThreadDescription in kernel32 once, on the first call,
 * and passing it the name converted to UTF-16; where that function cannot be found, the call does
 * nothing.
 */
#include "thread_name.h"

#include <windows.h>

#include "win32_text.h"

namespace trelmon::detail {

void set_current_thread_name(std::string_view name) {
  // SetThreadDescription came with Windows 10 1607; before it threads stay
  // unnamed.
  using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const SetThreadDescriptionFn fn = [] {
    HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    return kernel32 == nullptr ? nullptr
                               : reinterpret_cast<SetThreadDescriptionFn>(
                                     reinterpret_cast<void*>(GetProcAddress(kernel32, "SetThreadDescription")));
  }();
  if (fn == nullptr) return;
  const std::wstring wide = wide_from_utf8(name);
  // GetCurrentThread gives a pseudo handle, so nothing needs closing.
  fn(GetCurrentThread(), wide.c_str());
}

}  // namespace trelmon::detail
