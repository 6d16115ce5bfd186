// Tells when a keyring of the Secret Service is unlocked, so that profiles
// whose credentials could not be read while it was locked show their usage
// again at once. gnome-keyring announces an unlock twice: the service's
// CollectionChanged and the collection's PropertiesChanged of "Locked"; both
// are followed (other Secret Service programs may send only one), and one
// unlock is reported once. The GTK thread starts it; `unlocked` runs on the
// GTK thread.
#pragma once

#include <functional>
#include <string>
#include <unordered_map>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GCancellable GCancellable;

namespace meterlo::shell {

class KeyringUnlockWatcher {
 public:
  KeyringUnlockWatcher() = default;
  ~KeyringUnlockWatcher();
  KeyringUnlockWatcher(const KeyringUnlockWatcher&) = delete;
  KeyringUnlockWatcher& operator=(const KeyringUnlockWatcher&) = delete;

  // Subscribes on the session bus; without one it stays quiet.
  void start(std::function<void()> unlocked);

  // One collection's lock state as a signal or a question told it: calls
  // `unlocked` when it goes from locked (or unknown) to open.
  void seen(const std::string& collection, bool locked);

 private:
  void ask_locked(const std::string& collection);

  std::function<void()> unlocked_;
  std::unordered_map<std::string, bool> locked_;  // by collection path
  GDBusConnection* bus_ = nullptr;
  GCancellable* cancellable_ = nullptr;
  unsigned properties_subscription_ = 0;
  unsigned collection_subscription_ = 0;
};

}  // namespace meterlo::shell
