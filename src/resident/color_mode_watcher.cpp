/*
 * Tracks the desktop's light or dark preference through the Settings portal on the session bus.
 * start subscribes to the portal's SettingChanged signal for the appearance namespace and also
 * sends one asynchronous Read. Both answers pass through scheme_of into set, which stores the mode
 * in an atomic code and calls the listener only when that code changes. The destructor cancels the
 * pending Read, so its callback gets no reply and returns before touching the watcher, and it
 * drops the signal subscription.
 */
#include "resident/color_mode_watcher.h"

#include <gio/gio.h>

#include "desktop/gvariant_unwrap.h"
#include "connection/c_boundary.h"

namespace meterlo::shell {
namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";

// color-scheme: 1 = dark; 0 (no preference) and 2 = light.
std::optional<app::SystemColorMode> scheme_of(GVariant* value) {
  // The portal value is unwrapped before the type check; the result is released below, so
  // unwrap_variants hands back a reference of its own.
  GVariant* v = desktop::unwrap_variants(value);
  std::optional<app::SystemColorMode> mode;
  // A value that is not a uint32 leaves mode empty, which set records as unknown.
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32)) {
    mode = g_variant_get_uint32(v) == 1 ? app::SystemColorMode::dark : app::SystemColorMode::light;
  }
  g_variant_unref(v);
  return mode;
}

}  // namespace

ColorModeWatcher::~ColorModeWatcher() {
  if (cancellable_ != nullptr) {
    g_cancellable_cancel(cancellable_);
    g_object_unref(cancellable_);
  }
  if (bus_ != nullptr) {
    if (subscription_ != 0) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
    g_object_unref(bus_);
  }
}

void ColorModeWatcher::set(std::optional<app::SystemColorMode> mode) {
  // The codes match mode_'s: nullopt 0, light 1, dark 2. For example, dark after light: exchange
  // returns 1, which differs from 2, so the listener gets dark.
  const int code = !mode ? 0 : (*mode == app::SystemColorMode::dark ? 2 : 1);
  // A change to unknown still updates mode_ but calls no listener, as there is no mode to pass.
  if (mode_.exchange(code) != code && mode && listener_) listener_(*mode);
}

std::optional<app::SystemColorMode> ColorModeWatcher::current() const {
  switch (mode_.load()) {
    case 1:
      return app::SystemColorMode::light;
    case 2:
      return app::SystemColorMode::dark;
    default:
      return std::nullopt;
  }
}

void ColorModeWatcher::start() {
  // Without a session bus the watcher stays unknown and current answers nullopt for good.
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus_ == nullptr) return;
  cancellable_ = g_cancellable_new();
  // The subscription is made before the Read is sent, so a change during the Read still reaches
  // set; whichever answer arrives last is the one kept.
  subscription_ = g_dbus_connection_signal_subscribe(
      bus_, kPortal, kSettings, "SettingChanged", kPath, "org.freedesktop.appearance", G_DBUS_SIGNAL_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
          gpointer data) {
        guard_c_callback([&] {
          const gchar* ns = nullptr;
          const gchar* key = nullptr;
          GVariant* value = nullptr;
          // The &s strings borrow from parameters; value is a new reference and is released after
          // use.
          g_variant_get(parameters, "(&s&sv)", &ns, &key, &value);
          if (g_strcmp0(key, "color-scheme") == 0) static_cast<ColorModeWatcher*>(data)->set(scheme_of(value));
          g_variant_unref(value);
        });
      },
      this, nullptr);
  // On the 5000 ms timeout or any error the reply is null, and current keeps answering nullopt
  // until a change signal arrives.
  g_dbus_connection_call(
      bus_, kPortal, kPath, kSettings, "Read", g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"),
      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000, cancellable_,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        guard_c_callback([&] {
          GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
          if (reply == nullptr) return;  // no portal, or cancelled: the caller falls back
          GVariant* value = nullptr;
          g_variant_get(reply, "(v)", &value);
          static_cast<ColorModeWatcher*>(data)->set(scheme_of(value));
          g_variant_unref(value);
          g_variant_unref(reply);
        });
      },
      this);
}

}  // namespace meterlo::shell
