/*
 * Uses a GApplication registered under the app id to learn whether another process already holds
 * that id. When one does, acquire activates it, flushes the bus so the request is sent before this
 * process goes on, and returns null. Otherwise this instance keeps the registration, and each
 * later activation from another process runs the handler set by on_second_instance, if any.
 */
#include "shell/single_instance.h"

#include <gio/gio.h>

#include <cstdio>

#include "shell/c_boundary.h"

namespace meterlo::shell {

struct SingleInstance::Impl {
  GApplication* app = nullptr;
  std::function<void()> handler;
};

SingleInstance::~SingleInstance() {
  if (impl_ && impl_->app != nullptr) g_object_unref(impl_->app);
}

std::unique_ptr<SingleInstance> SingleInstance::acquire(const std::string& app_id) {
  std::unique_ptr<SingleInstance> self(new SingleInstance());
  self->impl_ = std::make_unique<Impl>();
  GApplication* app = g_application_new(app_id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  self->impl_->app = app;
  g_signal_connect(app, "activate", G_CALLBACK(+[](GApplication*, gpointer data) {
                     guard_c_callback([data] {
                       auto* impl = static_cast<Impl*>(data);
                       if (impl->handler) impl->handler();
                     });
                   }),
                   self->impl_.get());
  GError* error = nullptr;
  // A failed registration still returns an instance, so the program runs without the check instead
  // of refusing to start.
  if (!g_application_register(app, nullptr, &error)) {
    std::fprintf(stderr, "Single-instance check unavailable(error: %s)\n", error != nullptr ? error->message : "unknown");
    g_clear_error(&error);
    return self;
  }
  if (g_application_get_is_remote(app)) {
    g_application_activate(app);
    if (GDBusConnection* bus = g_application_get_dbus_connection(app); bus != nullptr) {
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    }
    return nullptr;
  }
  return self;
}

void SingleInstance::on_second_instance(std::function<void()> handler) { impl_->handler = std::move(handler); }

}  // namespace meterlo::shell
