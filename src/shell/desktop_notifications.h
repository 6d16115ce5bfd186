// Desktop notifications through the desktop's notification service
// (org.freedesktop.Notifications, by libnotify), with the program's name
// and icon. A click on one calls `on_click`. Without a notification service
// on the bus nothing fails: the first failure is logged, later ones only
// once the service has worked again in between.
//
// Threads: create, use and destroy on the GTK thread; `on_click` runs there.
#pragma once

#include <functional>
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

  void show(const std::string& title, const std::string& body);

 private:
  std::string icon_name_;
  GdkPixbuf* icon_ = nullptr;
  std::function<void()> on_click_;
  bool failing_ = false;
};

}  // namespace meterlo::shell
