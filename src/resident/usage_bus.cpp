/*
 * Exports a read-only D-Bus object that answers the latest usage document and signals when its
 * figures change. export_on parses the introspection text once, takes a reference on the
 * connection and registers the object with this UsageBus as its user data. publish stores the
 * document that on_method_call answers to GetUsage and decides whether to emit Changed. The
 * destructor unregisters the object and drops the reference.
 */
#include "resident/usage_bus.h"

#include <utility>

#include "connection/c_boundary.h"
#include "logger_setup/log.h"

namespace meterlo::shell {
namespace {

constexpr const char* kIntrospection = R"xml(<node>
  <!-- The usage of every profile as Meterlo shows it, for status bars and
       scripts. Read-only: nothing here changes anything, and no answer
       holds a credential. -->
  <interface name="com.meterlo.so.Usage1">
    <!-- The usage document (JSON): every profile in the dashboard's order
         with its label, provider, shown windows and how fresh they are. -->
    <method name="GetUsage">
      <arg name="usage" type="s" direction="out"/>
    </method>
    <!-- The same document, sent when the figures change (not at every
         answer with equal figures). -->
    <signal name="Changed">
      <arg name="usage" type="s"/>
    </signal>
  </interface>
</node>
)xml";

// What GetUsage answers before the usage is first known (the first moments
// of the program's start).
constexpr const char* kNothingYet = R"({"version":1,"thresholds":[],"profiles":[]})";

GDBusInterfaceInfo* interface_info() {
  // Parsed once and kept for the process's life.
  static GDBusNodeInfo* node = [] {
    GError* error = nullptr;
    GDBusNodeInfo* parsed = g_dbus_node_info_new_for_xml(kIntrospection, &error);
    if (parsed == nullptr) {
      // The text above is this program's own: a failure is a bug.
      METERLO_LOG_ERROR("UsageBus", "Unreadable introspection data(error: {})", error->message);
      std::terminate();
    }
    return parsed;
  }();
  // The returned interface info points into `node`, which lives for the whole process.
  return g_dbus_node_info_lookup_interface(node, kUsageInterface);
}

}  // namespace

const char* usage_bus_introspection_xml() {
  return kIntrospection;
}

meterlo::Result<std::unique_ptr<UsageBus>, std::string> UsageBus::export_on(GDBusConnection* connection,
                                                                            const std::string& object_path) {
  // The constructor is private, so std::make_unique cannot reach it.
  std::unique_ptr<UsageBus> self(new UsageBus());
  self->connection_ = G_DBUS_CONNECTION(g_object_ref(connection));
  self->object_path_ = object_path;
  // GetUsage called before the first publish answers this empty document.
  self->document_ = kNothingYet;
  static const GDBusInterfaceVTable vtable = {&UsageBus::on_method_call, nullptr, nullptr, {}};
  GError* error = nullptr;
  // No free function is passed, so the bus never deletes `self`. The destructor must unregister
  // before the object goes away.
  self->registration_ = g_dbus_connection_register_object(connection, object_path.c_str(), interface_info(), &vtable,
                                                          self.get(), nullptr, &error);
  // On failure `self` is destroyed here with registration_ still 0, so its destructor only drops
  // the connection reference.
  if (self->registration_ == 0) {
    std::string text = error != nullptr ? error->message : "unknown";
    g_clear_error(&error);
    return meterlo::fail("cannot export " + std::string(kUsageInterface) + ": " + text);
  }
  return self;
}

UsageBus::~UsageBus() {
  if (registration_ != 0) g_dbus_connection_unregister_object(connection_, registration_);
  if (connection_ != nullptr) g_object_unref(connection_);
}

void UsageBus::publish(std::string document, std::string figures) {
  document_ = std::move(document);
  // The document is always replaced so GetUsage returns fresh times. The signal goes out on the
  // first publish, and after that only when `figures` differ from the last recorded ones.
  if (published_ && figures == figures_) return;
  published_ = true;
  // Recorded before the emit, so a send that fails is not retried for the same figures.
  figures_ = std::move(figures);
  GError* error = nullptr;
  // A null destination broadcasts the signal to every listener on the bus.
  if (!g_dbus_connection_emit_signal(connection_, nullptr, object_path_.c_str(), kUsageInterface, "Changed",
                                     g_variant_new("(s)", document_.c_str()), &error)) {
    METERLO_LOG_WARN("UsageBus::publish", "Failed to send the usage's change(error: {})",
                     error != nullptr ? error->message : "unknown");
    g_clear_error(&error);
    return;
  }
  // Counts only signals the connection accepted.
  ++sent_;
}

void UsageBus::on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method_name,
                              GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
  guard_c_callback([&] {
    auto* self = static_cast<UsageBus*>(data);
    // GetUsage takes no arguments and returns the stored document as a single string.
    if (g_strcmp0(method_name, "GetUsage") == 0) {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", self->document_.c_str()));
      return;
    }
    // The introspection data names no other method; GDBus answers those itself.
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "No method %s",
                                          method_name);
  });
}

}  // namespace meterlo::shell
