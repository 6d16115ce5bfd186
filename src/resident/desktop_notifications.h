// Desktop notifications through the desktop's notification service
// (org.freedesktop.Notifications on the session bus), with the program's
// name and icon and one action, the default one, that calls `on_click`:
// services that open a notification on a click of its body send it, and
// those that show actions as buttons show it with the label given.
//
// The service is called without waiting for it: a service that the bus is
// still starting (at login, say) takes its time, and the GTK thread must
// not stall meanwhile. (libnotify's show is a blocking call, so the calls
// are made over GDBus here.) Each show learns whether it was shown, from
// the bus: a show is never given up while the bus may still deliver it.
// Without a notification service on the bus nothing fails: the first
// failure is logged, later ones only once the service has worked again in
// between.
//
// Threads: create, use and destroy on the GTK thread; `on_click` and the
// outcomes run there.
#pragma once

#include <functional>
#include <memory>
#include <string>

typedef struct _GdkPixbuf GdkPixbuf;

namespace meterlo::shell {

class DesktopNotifications {
 public:
  // `icon_name`: the icon theme's name of the program's icon, used when the
  // theme has it (an installed copy); else `icon` goes with each notification.
  DesktopNotifications(const std::string& app_name, const std::string& icon_name, GdkPixbuf* icon,
                       std::function<void()> on_click);
  ~DesktopNotifications();
  DesktopNotifications(const DesktopNotifications&) = delete;
  DesktopNotifications& operator=(const DesktopNotifications&) = delete;

  // Asks the desktop to show a notification and returns at once; `done`
  // (may be empty) learns whether it was shown, unless these notifications
  // are destroyed first.
  void show(const std::string& title, const std::string& body, const std::string& action_label,
            std::function<void(bool shown)> done = {});

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace meterlo::shell
