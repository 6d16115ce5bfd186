// Whether a tray host is there: a StatusNotifier panel or an XEmbed tray
// that shows the program's tray icon. Without one (stock GNOME without its
// tray extension, a bare window manager) the Panel mode has nothing to draw
// the usage into, so the pages show the floating widget instead until a
// host comes (docs/shell-bridge.md, `trayHost`).
//
// A host counts as gone only once the icon has been shown by none for the
// settle time: at a login the panel often starts after the program, and a
// panel that restarts comes back within moments; neither should flash the
// widget. A host that comes counts at once.
//
// Not thread-safe: the GTK thread only.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace meterlo::shell {

// A timer that calls back once, on the owner's thread.
class OneShotTimer {
 public:
  virtual ~OneShotTimer() = default;
  // Calls `fire` once after `delay`, unless cancelled first. One at a time.
  virtual void start(std::chrono::milliseconds delay, std::function<void()> fire) = 0;
  virtual void cancel() = 0;
};

// A timer on the GTK thread's main loop (a GLib timeout).
std::unique_ptr<OneShotTimer> make_main_loop_timer();

class TrayHostPresence {
 public:
  // `changed` is called with each change of present(). Until the icon's
  // state is first told, a host counts as there.
  TrayHostPresence(std::chrono::milliseconds settle, std::unique_ptr<OneShotTimer> timer,
                   std::function<void(bool present)> changed);
  TrayHostPresence(const TrayHostPresence&) = delete;
  TrayHostPresence& operator=(const TrayHostPresence&) = delete;

  // Whether a panel or tray shows the icon now; each change, and the first
  // state known.
  void icon_shown(bool shown);
  bool present() const { return present_; }

 private:
  std::chrono::milliseconds settle_;
  std::unique_ptr<OneShotTimer> timer_;
  std::function<void(bool)> changed_;
  bool present_ = true;
  bool settling_ = false;
};

}  // namespace meterlo::shell
