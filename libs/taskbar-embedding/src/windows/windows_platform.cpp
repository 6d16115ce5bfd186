/*
 * Builds the Windows Platform once, on the first call, from the Win32 window system and both hook
 * sources, then returns that same instance.
 */
#include "hook_sources.h"
#include "trelmon/platform.h"
#include "win32_window_system.h"

namespace trelmon {

const Platform& default_platform() {
  static const Platform platform{std::make_shared<detail::Win32WindowSystem>(),
                                 std::make_shared<detail::WinEventLayoutSource>(),
                                 std::make_shared<detail::LowLevelMouseClickSource>()};
  return platform;
}

}  // namespace trelmon
