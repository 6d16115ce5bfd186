// The desktop's light or dark preference from the Settings portal, read
// once and then kept current from the portal's change signal, so answering
// the page (on the GTK thread) never waits on D-Bus, and the pages hear of
// a change as an event instead of asking again and again. GTK thread for
// start and on_change; `current` from any thread.
#pragma once

#include <atomic>
#include <functional>
#include <optional>

#include "app/shell_services.h"

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GCancellable GCancellable;

namespace meterlo::shell {

class ColorModeWatcher {
 public:
  ColorModeWatcher() = default;
  ~ColorModeWatcher();
  ColorModeWatcher(const ColorModeWatcher&) = delete;
  ColorModeWatcher& operator=(const ColorModeWatcher&) = delete;

  // Asks the portal and subscribes to its changes, without waiting.
  void start();
  // The portal's answer, or nullopt while none came (no portal, or not yet).
  std::optional<app::SystemColorMode> current() const;

  // Called on the GTK thread each time the portal's answer changes (its
  // first answer included), with the new one.
  using ChangeListener = std::function<void(app::SystemColorMode)>;
  void on_change(ChangeListener listener) { listener_ = std::move(listener); }

  // Stores the answer; calls the listener when it differs from the last one.
  void set(std::optional<app::SystemColorMode> mode);

 private:
  ChangeListener listener_;
  // 0: unknown, 1: light, 2: dark.
  std::atomic<int> mode_{0};
  GDBusConnection* bus_ = nullptr;
  GCancellable* cancellable_ = nullptr;
  unsigned subscription_ = 0;
};

}  // namespace meterlo::shell
