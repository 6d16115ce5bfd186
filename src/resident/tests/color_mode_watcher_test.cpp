/*
 * Tests ColorModeWatcher against a FakePortal that serves the Settings interface at the portal's
 * object path and owns the portal's well-known name on the real session bus. The fake answers
 * every Read with its current scheme and broadcasts SettingChanged when the test calls change().
 * The watcher learns of both only while the default main context runs, so each test drives that
 * context by hand. Both tests skip when no session bus can be reached.
 */
#include "resident/color_mode_watcher.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <vector>

namespace meterlo::shell {
namespace {

// Only interfaces[0] of this XML is registered, so the Settings interface must stay the first one.
constexpr const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="Read"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
    <signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
  </interface>
</node>)";

// A Settings portal on the test's session bus answering one colour scheme.
class FakePortal {
 public:
  explicit FakePortal(GDBusConnection* bus, guint32 scheme) : bus_(bus), scheme_(scheme) {
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    // The method handler ignores the method name and its arguments. Whatever is called, it replies
    // with the current scheme_. No property handlers are given.
    static const GDBusInterfaceVTable vtable = {
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
            GDBusMethodInvocation* invocation, gpointer data) {
          // data is the `this` passed at registration, so the FakePortal must outlive its
          // registration; the destructor removes it.
          auto* self = static_cast<FakePortal*>(data);
          // Read() wraps the value in one more variant.
          g_dbus_method_invocation_return_value(
              invocation, g_variant_new("(v)", g_variant_new_variant(g_variant_new_uint32(self->scheme_))));
        },
        nullptr, nullptr, {}};
    registration_ = g_dbus_connection_register_object(bus_, "/org/freedesktop/portal/desktop", info->interfaces[0],
                                                      &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(info);
    // No acquired or lost callbacks are given, so the constructor does not wait for the name;
    // spin_until absorbs that delay.
    owner_ = g_bus_own_name_on_connection(bus_, "org.freedesktop.portal.Desktop", G_BUS_NAME_OWNER_FLAGS_NONE,
                                          nullptr, nullptr, nullptr, nullptr);
  }
  ~FakePortal() {
    g_bus_unown_name(owner_);
    g_dbus_connection_unregister_object(bus_, registration_);
  }

  void change(guint32 scheme) {
    scheme_ = scheme;
    // A null destination broadcasts the signal. The value sits directly in the tuple's variant,
    // without the extra wrapping that Read adds.
    g_dbus_connection_emit_signal(bus_, nullptr, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
                                  "SettingChanged",
                                  g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme",
                                                g_variant_new_uint32(scheme)),
                                  nullptr);
  }

 private:
  GDBusConnection* bus_;
  guint32 scheme_;
  guint registration_ = 0;
  guint owner_ = 0;
};

// Iterations do not block, so this polls for up to 5 s. done() is checked once more at the end, so
// a result arriving on the last iteration still counts.
bool spin_until(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done() && std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, FALSE);
  return done();
}

TEST(ColorModeWatcherTest, ReadsThePortalAndFollowsItsChanges) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) GTEST_SKIP() << "no session bus";
  {
    FakePortal portal(bus, 1);
    ColorModeWatcher watcher;
    // What the pages hear: each change once, never a repeat of the same mode.
    std::vector<app::SystemColorMode> told;
    watcher.on_change([&](app::SystemColorMode mode) { told.push_back(mode); });
    EXPECT_EQ(watcher.current(), std::nullopt);
    watcher.start();
    EXPECT_TRUE(spin_until([&] { return watcher.current() == app::SystemColorMode::dark; }));
    portal.change(0);  // no preference counts as light
    EXPECT_TRUE(spin_until([&] { return watcher.current() == app::SystemColorMode::light; }));
    portal.change(2);  // light again: nothing to tell
    portal.change(1);
    EXPECT_TRUE(spin_until([&] { return watcher.current() == app::SystemColorMode::dark; }));
    EXPECT_EQ(told, (std::vector{app::SystemColorMode::dark, app::SystemColorMode::light, app::SystemColorMode::dark}));
  }
  // The inner scope destroys portal and watcher before the bus reference is dropped.
  g_object_unref(bus);
}

TEST(ColorModeWatcherTest, WithoutAPortalThereIsNoAnswer) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) GTEST_SKIP() << "no session bus";
  ColorModeWatcher watcher;
  watcher.start();
  // Fifty non-blocking iterations give a reply or an error time to arrive; either way current()
  // must still be empty.
  for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(watcher.current(), std::nullopt);
  g_object_unref(bus);
}

}  // namespace
}  // namespace meterlo::shell
