// Tells when the machine suspends and resumes (logind's PrepareForSleep
// signal on the system bus: true before a suspend, false after the resume)
// and when the network becomes available again (GNetworkMonitor), so that
// the usage that went stale meanwhile is asked for at once rather than at
// the next interval. Without a system bus (or logind) only the network is
// followed; without either it stays quiet.
//
// Threads: start and destroy on the GTK thread; the callbacks run there.
#pragma once

#include <functional>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GCancellable GCancellable;
typedef struct _GNetworkMonitor GNetworkMonitor;

namespace meterlo::shell {

class WakeWatcher {
 public:
  struct Events {
    std::function<void(bool asleep)> sleeping;  // true: about to suspend; false: resumed
    std::function<void()> network_back;         // unavailable before, available now
  };

  WakeWatcher() = default;
  ~WakeWatcher();
  WakeWatcher(const WakeWatcher&) = delete;
  WakeWatcher& operator=(const WakeWatcher&) = delete;

  void start(Events events);

  // The network's availability as the monitor tells it: a change from
  // unavailable to available is reported once.
  void network_changed(bool available);

 private:
  void subscribe(GDBusConnection* bus);

  Events events_;
  GCancellable* cancellable_ = nullptr;
  GDBusConnection* system_bus_ = nullptr;
  unsigned sleep_subscription_ = 0;
  GNetworkMonitor* monitor_ = nullptr;
  unsigned long network_handler_ = 0;
  bool available_ = true;
};

}  // namespace meterlo::shell
