// The usage interface on the session bus, as another program sees it from
// a connection of its own: GetUsage answers the latest document, Changed
// comes once per change of the figures and not for equal ones, and the
// interface goes with the instance. Runs on the tests' private session bus.
#include "resident/usage_bus.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "resident/single_instance.h"

namespace meterlo::shell {
namespace {

// Runs the default main context until `done` or a generous deadline.
bool pump_until(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

// Another program on the bus: its own connection, the signals it got.
struct Client {
  GDBusConnection* bus = nullptr;
  std::string name;
  std::string path;
  std::vector<std::string> changes;
  guint subscription = 0;

  Client(std::string bus_name, std::string object_path) : name(std::move(bus_name)), path(std::move(object_path)) {
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    bus = g_dbus_connection_new_for_address_sync(address,
                                                 GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                      G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                 nullptr, nullptr, nullptr);
    g_free(address);
    subscription = g_dbus_connection_signal_subscribe(
        bus, name.c_str(), kUsageInterface, "Changed", path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
            gpointer data) {
          const gchar* document = nullptr;
          g_variant_get(parameters, "(&s)", &document);
          static_cast<Client*>(data)->changes.emplace_back(document);
        },
        this, nullptr);
  }
  ~Client() {
    g_dbus_connection_signal_unsubscribe(bus, subscription);
    g_object_unref(bus);
  }

  // GetUsage's answer, or the error's name.
  std::string get_usage() {
    struct Call {
      bool done = false;
      std::string answer;
    } call;
    g_dbus_connection_call(
        bus, name.c_str(), path.c_str(), kUsageInterface, "GetUsage", nullptr, G_VARIANT_TYPE("(s)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, 30000, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          auto* pending = static_cast<Call*>(data);
          GError* error = nullptr;
          GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
          if (reply == nullptr) {
            gchar* remote = g_dbus_error_get_remote_error(error);
            pending->answer = std::string("error: ") + (remote != nullptr ? remote : error->message);
            g_free(remote);
            g_clear_error(&error);
          } else {
            const gchar* document = nullptr;
            g_variant_get(reply, "(&s)", &document);
            pending->answer = document;
            g_variant_unref(reply);
          }
          pending->done = true;
        },
        &call);
    EXPECT_TRUE(pump_until([&] { return call.done; }));
    return call.answer;
  }
};

TEST(UsageBusTest, AnotherProgramReadsTheUsageAndHearsEachChangeOnce) {
  if (g_getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) GTEST_SKIP() << "no session bus";
  const std::string id = "com.meterlo.so.BusTest" + std::to_string(getpid());
  const std::string path = "/com/meterlo/so/BusTest" + std::to_string(getpid());
  auto instance = SingleInstance::acquire(id);
  ASSERT_NE(instance, nullptr);
  UsageBus* bus = instance->usage_bus();
  ASSERT_NE(bus, nullptr);

  Client client(id, path);
  // Before the usage is known: a document without profiles.
  EXPECT_EQ(client.get_usage(), R"({"version":1,"thresholds":[],"profiles":[]})");

  bus->publish(R"({"profiles":[1],"at":1})", "figures 1");
  ASSERT_TRUE(pump_until([&] { return client.changes.size() == 1; }));
  EXPECT_EQ(client.changes[0], R"({"profiles":[1],"at":1})");
  // Equal figures at a later answer: its time for GetUsage, no Changed.
  bus->publish(R"({"profiles":[1],"at":2})", "figures 1");
  EXPECT_EQ(client.get_usage(), R"({"profiles":[1],"at":2})");
  bus->publish(R"({"profiles":[2],"at":3})", "figures 2");
  ASSERT_TRUE(pump_until([&] { return client.changes.size() == 2; }));
  // Signals keep their order: an unwanted one would have come before this.
  EXPECT_EQ(client.changes[1], R"({"profiles":[2],"at":3})");
  EXPECT_EQ(bus->changes_sent(), 2u);

  // Nothing on it changes anything: one method, one signal, no property.
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(usage_bus_introspection_xml(), nullptr);
  ASSERT_NE(node, nullptr);
  GDBusInterfaceInfo* usage = g_dbus_node_info_lookup_interface(node, kUsageInterface);
  ASSERT_NE(usage, nullptr);
  ASSERT_NE(usage->methods, nullptr);
  EXPECT_STREQ(usage->methods[0]->name, "GetUsage");
  EXPECT_EQ(usage->methods[1], nullptr);
  EXPECT_TRUE(usage->properties == nullptr || usage->properties[0] == nullptr);
  g_dbus_node_info_unref(node);

  // The instance's end takes the interface with it.
  instance.reset();
  EXPECT_EQ(client.get_usage().rfind("error: ", 0), 0u);
}

}  // namespace
}  // namespace meterlo::shell
