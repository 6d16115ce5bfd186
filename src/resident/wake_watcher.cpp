/*
 * Follows logind's PrepareForSleep signal on the system bus and GIO's default network monitor, and
 * hands both to the Events given to start. start reads the network's availability at once, so
 * network_changed reports only a change from unavailable to available. The system bus is connected
 * asynchronously and subscribed to later, in subscribe. The cancellable lets the destructor stop a
 * connect still under way, so its callback never uses a destroyed watcher.
 */
#include "resident/wake_watcher.h"

#include <gio/gio.h>

#include <utility>

#include "connection/c_boundary.h"
#include "logger_setup/log.h"

namespace meterlo::shell {
namespace {

constexpr const char* kLogin = "org.freedesktop.login1";
constexpr const char* kLoginPath = "/org/freedesktop/login1";
constexpr const char* kLoginManager = "org.freedesktop.login1.Manager";

}  // namespace

WakeWatcher::~WakeWatcher() {
  // Cancelling first makes a pending g_bus_get finish with G_IO_ERROR_CANCELLED, and its callback
  // then leaves `data` untouched.
  if (cancellable_ != nullptr) {
    g_cancellable_cancel(cancellable_);
    g_object_unref(cancellable_);
  }
  if (system_bus_ != nullptr) {
    if (sleep_subscription_ != 0) g_dbus_connection_signal_unsubscribe(system_bus_, sleep_subscription_);
    g_object_unref(system_bus_);
  }
  // The monitor outlives the watcher, so its handler must go, or a later "network-changed" would
  // reach a destroyed object.
  if (monitor_ != nullptr && network_handler_ != 0) g_signal_handler_disconnect(monitor_, network_handler_);
  // The default monitor belongs to GIO.
}

void WakeWatcher::start(Events events) {
  events_ = std::move(events);
  monitor_ = g_network_monitor_get_default();
  if (monitor_ != nullptr) {
    // Without this starting value, a first "network-changed" that says available while the network
    // already was would be reported as its return.
    available_ = g_network_monitor_get_network_available(monitor_) != FALSE;
    network_handler_ = g_signal_connect(
        monitor_, "network-changed", G_CALLBACK(+[](GNetworkMonitor*, gboolean available, gpointer data) {
          guard_c_callback([&] { static_cast<WakeWatcher*>(data)->network_changed(available != FALSE); });
        }),
        this);
  }
  // Asynchronously: the start-up does not wait for the system bus.
  cancellable_ = g_cancellable_new();
  g_bus_get(
      G_BUS_TYPE_SYSTEM, cancellable_,
      +[](GObject*, GAsyncResult* result, gpointer data) {
        guard_c_callback([&] {
          GError* error = nullptr;
          GDBusConnection* bus = g_bus_get_finish(result, &error);
          if (bus == nullptr) {
            // Cancelled with the watcher (which is gone then), or no system bus.
            if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
              METERLO_LOG_INFO("WakeWatcher::start", "No system bus; a resume from suspend goes unnoticed(error: {})",
                               error->message);
              static_cast<WakeWatcher*>(data)->subscribe(nullptr);
            }
            g_error_free(error);
            return;
          }
          static_cast<WakeWatcher*>(data)->subscribe(bus);
        });
      },
      this);
}

void WakeWatcher::subscribe(GDBusConnection* bus) {
  if (bus == nullptr) return;
  system_bus_ = bus;
  sleep_subscription_ = g_dbus_connection_signal_subscribe(
      system_bus_, kLogin, kLoginManager, "PrepareForSleep", kLoginPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
          gpointer data) {
        guard_c_callback([&] {
          // PrepareForSleep carries one boolean. A payload of any other shape is ignored rather
          // than read.
          if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
          gboolean asleep = FALSE;
          g_variant_get(parameters, "(b)", &asleep);
          auto* self = static_cast<WakeWatcher*>(data);
          if (self->events_.sleeping) self->events_.sleeping(asleep != FALSE);
        });
      },
      this, nullptr);
}

void WakeWatcher::network_changed(bool available) {
  // If available_ is false and true arrives, back is reported once; a second true is not. A change
  // to false only updates the stored value.
  const bool back = available && !available_;
  available_ = available;
  if (back && events_.network_back) events_.network_back();
}

}  // namespace meterlo::shell
