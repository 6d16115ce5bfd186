// The mouse buttons pressed and released anywhere on the desktop, each of
// which the listener may swallow so that no window sees it. On Windows a
// low-level mouse hook on a thread of its own; the tests use
// MemoryClickSource.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "meterlo/result.h"
#include "trelmon/geometry.h"

namespace trelmon {

enum class MouseButton { left, right };

// One press or release of the left or right button.
struct ButtonMessage {
  MouseButton button = MouseButton::left;
  bool released = false;
  Point point;  // screen pixels
};

enum class HookVerdict {
  pass,     // the message goes on to the next hook and the windows
  swallow,  // no window sees it
};

// The box within which two clicks make a double click.
struct DoubleClickBox {
  std::int32_t width = 4;
  std::int32_t height = 4;
};

class ClickSource {
 public:
  // The run's non-zero id (on Windows the hook thread's id), or why the
  // hook could not be installed ("SetWindowsHookExW failed").
  using Ready = std::function<void(meterlo::Result<std::uint32_t, std::string>)>;
  using ButtonSink = std::function<HookVerdict(const ButtonMessage&)>;

  virtual ~ClickSource() = default;

  // Runs on the hook thread the caller starts, until stop: installs a
  // desktop-wide mouse hook and calls `ready` once, before any message.
  // When hooked, asks `on_button` about every press and release of the left
  // and right buttons and swallows those it says to; every other message
  // passes without asking. Removes the hook when stopped and returns. When
  // the hook fails, returns after reporting it.
  virtual void run(const Ready& ready, const ButtonSink& on_button) = 0;
  // Ends the run whose id `ready` gave. Any thread; unknown ids are ignored.
  virtual void stop(std::uint32_t run_id) = 0;
  // The system's double-click box now. Any thread.
  virtual DoubleClickBox double_click_box() = 0;
};

}  // namespace trelmon
