// The desktop's light or dark preference from the Settings portal, read
// once and then kept current from the portal's change signal, so answering
// the page (which asks every second, on the GTK thread) never waits on
// D-Bus. GTK thread for start; `current` from any thread.
#pragma once

#include <atomic>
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

  void set(std::optional<app::SystemColorMode> mode);

 private:
  // 0: unknown, 1: light, 2: dark.
  std::atomic<int> mode_{0};
  GDBusConnection* bus_ = nullptr;
  GCancellable* cancellable_ = nullptr;
  unsigned subscription_ = 0;
};

}  // namespace meterlo::shell
