/*
 * Shows each notification through libnotify, naming a themed icon when the icon theme has it and
 * attaching the held pixbuf otherwise, and sends a click on a notification back to `on_click` on
 * the GTK thread. The constructor takes its own reference to the pixbuf, and the destructor drops
 * it. A notification that is shown frees itself when the service reports it closed; one that fails
 * to show is freed at once. `failing_` holds whether the last attempt failed, so a run of failures
 * is logged only on its first one.
 */
#include "shell/desktop_notifications.h"

#include <gtk/gtk.h>
#include <libnotify/notify.h>

#include "logger_setup/log.h"
#include "shell/c_boundary.h"

namespace meterlo::shell {

DesktopNotifications::DesktopNotifications(const std::string& app_name, const std::string& icon_name, GdkPixbuf* icon,
                                           std::function<void()> on_click)
    : icon_name_(icon_name),
      icon_(icon != nullptr ? GDK_PIXBUF(g_object_ref(icon)) : nullptr),
      on_click_(std::move(on_click)) {
  // Talks to the bus only when a notification is shown.
  if (!notify_is_initted()) notify_init(app_name.c_str());
}

DesktopNotifications::~DesktopNotifications() {
  if (icon_ != nullptr) g_object_unref(icon_);
}

void DesktopNotifications::show(const std::string& title, const std::string& body) {
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  // `themed` is false when there is no default theme, no icon name, or the theme lacks that name;
  // in each of those cases the pixbuf, if any, is attached as image data instead.
  const bool themed = theme != nullptr && !icon_name_.empty() && gtk_icon_theme_has_icon(theme, icon_name_.c_str());
  NotifyNotification* notification = notify_notification_new(title.c_str(), body.empty() ? nullptr : body.c_str(),
                                                             themed ? icon_name_.c_str() : nullptr);
  if (!themed && icon_ != nullptr) notify_notification_set_image_from_pixbuf(notification, icon_);
  // The icon name doubles as the desktop-entry hint, so an empty name leaves the hint out.
  if (!icon_name_.empty()) notify_notification_set_hint_string(notification, "desktop-entry", icon_name_.c_str());
  // The click on the notification itself.
  notify_notification_add_action(
      notification, "default", "Meterlo",
      +[](NotifyNotification*, char*, gpointer data) {
        // `this` is the action's user data, so the object must outlive every notification still
        // open that can be clicked.
        guard_c_callback([&] {
          auto* self = static_cast<DesktopNotifications*>(data);
          if (self->on_click_) self->on_click_();
        });
      },
      this, nullptr);
  // The notification waits for its click until the service closes it.
  g_signal_connect(notification, "closed",
                   G_CALLBACK(+[](NotifyNotification* closed, gpointer) { g_object_unref(closed); }), nullptr);
  GError* error = nullptr;
  if (notify_notification_show(notification, &error)) {
    failing_ = false;
    return;
  }
  // Only the change from working to failing is logged; a later success clears `failing_`, so the
  // next failure logs again.
  if (!failing_) {
    METERLO_LOG_WARN("DesktopNotifications::show", "No desktop notification shown(error: {})",
                     error != nullptr ? error->message : "unknown error");
  }
  failing_ = true;
  g_clear_error(&error);
  g_object_unref(notification);
}

}  // namespace meterlo::shell
