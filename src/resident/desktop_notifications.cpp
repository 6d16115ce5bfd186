#include "resident/desktop_notifications.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <set>
#include <utility>

#include "logger_setup/log.h"
#include "connection/c_boundary.h"

namespace meterlo::shell {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
// The action a click on the notification's body sends.
constexpr const char* kDefaultAction = "default";

// The icon as the service's "image-data" hint: (iiibiiay) width, height,
// rowstride, alpha, bits per sample, channels, pixels.
GVariant* image_data(GdkPixbuf* icon) {
  GBytes* pixels = gdk_pixbuf_read_pixel_bytes(icon);
  GVariant* data = g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, pixels, TRUE);
  g_bytes_unref(pixels);
  return g_variant_new("(iiibii@ay)", gdk_pixbuf_get_width(icon), gdk_pixbuf_get_height(icon),
                       gdk_pixbuf_get_rowstride(icon), gdk_pixbuf_get_has_alpha(icon),
                       gdk_pixbuf_get_bits_per_sample(icon), gdk_pixbuf_get_n_channels(icon), data);
}

}  // namespace

// What the bus's callbacks reach: it outlives the DesktopNotifications
// while a call or a signal subscription still refers to it.
struct DesktopNotifications::State {
  std::string app_name;
  std::string icon_name;
  GdkPixbuf* icon = nullptr;
  std::function<void()> on_click;
  GDBusConnection* bus = nullptr;
  GCancellable* cancellable = g_cancellable_new();
  guint action_subscription = 0;
  guint closed_subscription = 0;
  std::set<guint32> shown;  // ours that the service has not closed yet
  bool failing = false;

  ~State() {
    if (icon != nullptr) g_object_unref(icon);
    g_object_unref(cancellable);
    if (bus != nullptr) g_object_unref(bus);
  }

  void failed(const char* why) {
    if (!failing) METERLO_LOG_WARN("DesktopNotifications::show", "No desktop notification shown(error: {})", why);
    failing = true;
  }
};

namespace {

using State = DesktopNotifications::State;

struct Call {
  std::weak_ptr<State> state;
  std::function<void(bool)> done;
};

void on_notified(GObject* source, GAsyncResult* result, gpointer data) {
  guard_c_callback([&] {
    std::unique_ptr<Call> call(static_cast<Call*>(data));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    const auto state = call->state.lock();
    const bool cancelled = error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    if (state == nullptr || cancelled) {
      g_clear_error(&error);
      if (reply != nullptr) g_variant_unref(reply);
      return;
    }
    const bool shown = reply != nullptr;
    if (shown) {
      guint32 id = 0;
      g_variant_get(reply, "(u)", &id);
      g_variant_unref(reply);
      state->shown.insert(id);
      state->failing = false;
    } else {
      state->failed(error != nullptr ? error->message : "unknown error");
      g_clear_error(&error);
    }
    if (call->done) call->done(shown);
  });
}

void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal, GVariant* parameters,
               gpointer data) {
  guard_c_callback([&] {
    const auto state = static_cast<std::weak_ptr<State>*>(data)->lock();
    if (state == nullptr) return;
    if (g_strcmp0(signal, "ActionInvoked") == 0 && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
      guint32 id = 0;
      const gchar* action = nullptr;
      g_variant_get(parameters, "(u&s)", &id, &action);
      if (state->shown.count(id) != 0 && g_strcmp0(action, kDefaultAction) == 0 && state->on_click) state->on_click();
    } else if (g_strcmp0(signal, "NotificationClosed") == 0 &&
               g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
      guint32 id = 0;
      guint32 reason = 0;
      g_variant_get(parameters, "(uu)", &id, &reason);
      state->shown.erase(id);
    }
  });
}

guint subscribe(GDBusConnection* bus, const char* signal, const std::shared_ptr<State>& state) {
  return g_dbus_connection_signal_subscribe(
      bus, kService, kInterface, signal, kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_signal,
      new std::weak_ptr<State>(state), +[](gpointer data) { delete static_cast<std::weak_ptr<State>*>(data); });
}

}  // namespace

DesktopNotifications::DesktopNotifications(const std::string& app_name, const std::string& icon_name, GdkPixbuf* icon,
                                           std::function<void()> on_click)
    : state_(std::make_shared<State>()) {
  state_->app_name = app_name;
  state_->icon_name = icon_name;
  state_->icon = icon != nullptr ? GDK_PIXBUF(g_object_ref(icon)) : nullptr;
  state_->on_click = std::move(on_click);
}

DesktopNotifications::~DesktopNotifications() {
  // Calls still on their way end as cancelled, and signals still queued
  // find the state gone.
  g_cancellable_cancel(state_->cancellable);
  if (state_->bus != nullptr) {
    if (state_->action_subscription != 0) g_dbus_connection_signal_unsubscribe(state_->bus, state_->action_subscription);
    if (state_->closed_subscription != 0) g_dbus_connection_signal_unsubscribe(state_->bus, state_->closed_subscription);
  }
}

void DesktopNotifications::show(const std::string& title, const std::string& body, const std::string& action_label,
                                std::function<void(bool shown)> done) {
  State& state = *state_;
  if (state.bus == nullptr) {
    // The program's session bus connection is open by now (the single
    // instance and the tray use it), so this does not wait.
    GError* error = nullptr;
    state.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (state.bus == nullptr) {
      state.failed(error != nullptr ? error->message : "no session bus");
      g_clear_error(&error);
      if (done) done(false);
      return;
    }
    state.action_subscription = subscribe(state.bus, "ActionInvoked", state_);
    state.closed_subscription = subscribe(state.bus, "NotificationClosed", state_);
  }

  GtkIconTheme* theme = gtk_icon_theme_get_default();
  const bool themed =
      theme != nullptr && !state.icon_name.empty() && gtk_icon_theme_has_icon(theme, state.icon_name.c_str());
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&actions, "s", kDefaultAction);
  g_variant_builder_add(&actions, "s", action_label.c_str());
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  if (!state.icon_name.empty()) {
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(state.icon_name.c_str()));
  }
  if (!themed && state.icon != nullptr) g_variant_builder_add(&hints, "{sv}", "image-data", image_data(state.icon));
  GVariant* parameters =
      g_variant_new("(susssasa{sv}i)", state.app_name.c_str(), 0u, themed ? state.icon_name.c_str() : "",
                    title.c_str(), body.c_str(), &actions, &hints, -1);
  // Without NO_AUTO_START: the bus starts a service that is installed but
  // not running yet. Without a time limit of our own: while the bus starts
  // the service it keeps the call and hands it to whoever takes the name,
  // however late, so a call given up here could still be shown, and shown
  // twice once tried again. The bus answers every call by itself in the
  // end: the service's answer, an error when the start fails or takes
  // longer than the bus allows, or one when the service leaves without
  // answering.
  g_dbus_connection_call(state.bus, kService, kPath, kInterface, "Notify", parameters, G_VARIANT_TYPE("(u)"),
                         G_DBUS_CALL_FLAGS_NONE, G_MAXINT, state.cancellable, on_notified,
                         new Call{state_, std::move(done)});
}

}  // namespace meterlo::shell
