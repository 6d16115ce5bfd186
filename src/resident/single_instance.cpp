#include "resident/single_instance.h"

#include <gio/gio.h>

#include <cstdio>
#include <utility>

#include "connection/c_boundary.h"
#include "logger_setup/log.h"
#include "resident/usage_bus.h"

namespace meterlo::shell {
namespace {

// GApplication hands a launch's platform data over with its activation,
// but only subclasses see it: the launching side adds the start-up id, the
// running side takes it before "activate" is emitted.
struct InstanceApp {
  GApplication parent;
  std::string* startup_id;  // of the activation being delivered
  // The usage interface, exported while this process is the primary
  // instance: GApplication registers (and, on a later launch that finds
  // the name taken, unregisters) its objects through the vfuncs below.
  std::unique_ptr<UsageBus>* usage_bus;
};
struct InstanceAppClass {
  GApplicationClass parent_class;
};

GType instance_app_get_type();
GApplicationClass* instance_app_parent_class = nullptr;

void instance_app_add_platform_data(GApplication* app, GVariantBuilder* builder) {
  if (instance_app_parent_class->add_platform_data != nullptr) {
    instance_app_parent_class->add_platform_data(app, builder);
  }
  const char* id = g_getenv("DESKTOP_STARTUP_ID");
  if (id != nullptr && *id != '\0' && g_utf8_validate(id, -1, nullptr)) {
    g_variant_builder_add(builder, "{sv}", "desktop-startup-id", g_variant_new_string(id));
  }
}

void instance_app_before_emit(GApplication* app, GVariant* platform_data) {
  if (instance_app_parent_class->before_emit != nullptr) instance_app_parent_class->before_emit(app, platform_data);
  auto* self = reinterpret_cast<InstanceApp*>(app);
  const char* id = nullptr;
  if (self->startup_id != nullptr) {
    *self->startup_id = g_variant_lookup(platform_data, "desktop-startup-id", "&s", &id) ? id : "";
  }
}

gboolean instance_app_dbus_register(GApplication* app, GDBusConnection* connection, const gchar* object_path,
                                    GError** error) {
  if (instance_app_parent_class->dbus_register != nullptr &&
      !instance_app_parent_class->dbus_register(app, connection, object_path, error)) {
    return FALSE;
  }
  auto* self = reinterpret_cast<InstanceApp*>(app);
  if (self->usage_bus == nullptr) return TRUE;
  // Without it the program still runs; only status bars miss the usage.
  auto exported = UsageBus::export_on(connection, object_path);
  if (!exported) {
    METERLO_LOG_ERROR("SingleInstance", "{}", exported.error());
    std::fprintf(stderr, "%s\n", exported.error().c_str());
    return TRUE;
  }
  *self->usage_bus = std::move(exported).value();
  return TRUE;
}

void instance_app_dbus_unregister(GApplication* app, GDBusConnection* connection, const gchar* object_path) {
  auto* self = reinterpret_cast<InstanceApp*>(app);
  if (self->usage_bus != nullptr) self->usage_bus->reset();
  if (instance_app_parent_class->dbus_unregister != nullptr) {
    instance_app_parent_class->dbus_unregister(app, connection, object_path);
  }
}

GType instance_app_get_type() {
  static GType type = 0;
  if (type == 0) {
    type = g_type_register_static_simple(
        G_TYPE_APPLICATION, "MeterloInstanceApp", sizeof(InstanceAppClass),
        +[](gpointer klass, gpointer) {
          instance_app_parent_class = G_APPLICATION_CLASS(g_type_class_peek_parent(klass));
          auto* app_class = G_APPLICATION_CLASS(klass);
          app_class->add_platform_data = instance_app_add_platform_data;
          app_class->before_emit = instance_app_before_emit;
          app_class->dbus_register = instance_app_dbus_register;
          app_class->dbus_unregister = instance_app_dbus_unregister;
        },
        sizeof(InstanceApp), nullptr, GTypeFlags(0));
  }
  return type;
}

}  // namespace

struct SingleInstance::Impl {
  GApplication* app = nullptr;
  std::string app_id;
  bool registered = false;
  std::string startup_id;
  std::function<void(const std::string&)> handler;
  std::unique_ptr<UsageBus> usage_bus;

  // Calls one method of the bus itself with the name and waits for its
  // answer; the answer's code, or the error text.
  meterlo::Result<guint32, std::string> call_bus(const char* method, GVariant* parameters) {
    GDBusConnection* bus = g_application_get_dbus_connection(app);
    if (bus == nullptr) return meterlo::fail(std::string("no session bus connection"));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", method, parameters, G_VARIANT_TYPE("(u)"),
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (reply == nullptr) {
      std::string text = error != nullptr ? error->message : "unknown";
      g_clear_error(&error);
      return meterlo::fail(std::move(text));
    }
    guint32 code = 0;
    g_variant_get(reply, "(u)", &code);
    g_variant_unref(reply);
    return code;
  }
};

SingleInstance::~SingleInstance() {
  if (impl_ && impl_->app != nullptr) {
    reinterpret_cast<InstanceApp*>(impl_->app)->usage_bus = nullptr;
    g_object_unref(impl_->app);
  }
}

std::unique_ptr<SingleInstance> SingleInstance::acquire(const std::string& app_id) {
  std::unique_ptr<SingleInstance> self(new SingleInstance());
  self->impl_ = std::make_unique<Impl>();
  GApplication* app = G_APPLICATION(g_object_new(instance_app_get_type(), "application-id", app_id.c_str(), "flags",
                                                 G_APPLICATION_DEFAULT_FLAGS, nullptr));
  reinterpret_cast<InstanceApp*>(app)->startup_id = &self->impl_->startup_id;
  reinterpret_cast<InstanceApp*>(app)->usage_bus = &self->impl_->usage_bus;
  self->impl_->app = app;
  self->impl_->app_id = app_id;
  g_signal_connect(app, "activate", G_CALLBACK(+[](GApplication*, gpointer data) {
                     guard_c_callback([data] {
                       auto* impl = static_cast<Impl*>(data);
                       const std::string startup_id = std::exchange(impl->startup_id, std::string());
                       if (impl->handler) impl->handler(startup_id);
                     });
                   }),
                   self->impl_.get());
  GError* error = nullptr;
  if (!g_application_register(app, nullptr, &error)) {
    std::fprintf(stderr, "Single-instance check unavailable(error: %s)\n", error != nullptr ? error->message : "unknown");
    g_clear_error(&error);
    return self;
  }
  if (g_application_get_is_remote(app)) {
    // g_application_run activates the running instance (with this launch's
    // platform data), flushes the bus and lets go of the registration, which
    // nothing else does: an application dropped while still registered makes
    // GLib warn on stderr. With no option and no file it does nothing else.
    char name[] = "meterlo";
    char* argv[] = {name, nullptr};
    (void)g_application_run(app, 1, argv);
    return nullptr;
  }
  self->impl_->registered = true;
  return self;
}

meterlo::Result<void, std::string> SingleInstance::release_name() {
  if (!impl_->registered) return {};
  // 1 released, 2 not there, 3 owned by another connection: after any of
  // them this process no longer holds the name.
  auto code = impl_->call_bus("ReleaseName", g_variant_new("(s)", impl_->app_id.c_str()));
  if (!code) return meterlo::fail("cannot release the name " + impl_->app_id + ": " + code.error());
  return {};
}

meterlo::Result<void, std::string> SingleInstance::take_name_back() {
  if (!impl_->registered) return {};
  // The objects GApplication exported are still on this connection, so a
  // later launch that finds the name reaches this process again.
  auto code = impl_->call_bus("RequestName", g_variant_new("(su)", impl_->app_id.c_str(), 4u /* DO_NOT_QUEUE */));
  if (!code) return meterlo::fail("cannot take the name " + impl_->app_id + " back: " + code.error());
  // 1 primary owner, 4 already the owner.
  if (*code != 1 && *code != 4) return meterlo::fail("another program took the name " + impl_->app_id);
  return {};
}

UsageBus* SingleInstance::usage_bus() const {
  return impl_->usage_bus.get();
}

void SingleInstance::on_second_instance(std::function<void(const std::string&)> handler) {
  impl_->handler = std::move(handler);
}

}  // namespace meterlo::shell
