/*
 * Watches the Secret Service on the session bus for a collection going from locked to open. Two
 * subscriptions feed seen(): PropertiesChanged of a collection carries the new Locked value
 * directly, while CollectionChanged carries only a path, so ask_locked fetches that collection's
 * Locked property with an asynchronous Get. seen() keeps the last known state per collection path
 * and calls `unlocked` only on a locked-or-unknown to open step, so the second announcement of one
 * unlock finds the collection already open and stays silent. The destructor cancels pending
 * questions before dropping the subscriptions and the bus.
 */
#include "resident/keyring_unlock_watcher.h"

#include <gio/gio.h>

#include <memory>
#include <optional>
#include <utility>

#include "desktop/gvariant_unwrap.h"
#include "connection/c_boundary.h"

namespace meterlo::shell {
namespace {

constexpr const char* kSecrets = "org.freedesktop.secrets";
constexpr const char* kServicePath = "/org/freedesktop/secrets";
constexpr const char* kServiceInterface = "org.freedesktop.Secret.Service";
constexpr const char* kCollectionInterface = "org.freedesktop.Secret.Collection";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";

// A boolean, unwrapped from any variants around it; nullopt for another type.
std::optional<bool> boolean_of(GVariant* value) {
  // The value may arrive wrapped in one or more variants; the unwrapped one is released below, so
  // every path through here gives it back once.
  GVariant* v = desktop::unwrap_variants(value);
  std::optional<bool> answer;
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_BOOLEAN)) answer = g_variant_get_boolean(v) != FALSE;
  g_variant_unref(v);
  return answer;
}

}  // namespace

// Cancelling first makes every pending Get finish with no reply, so its callback frees its
// Question without touching this watcher.
KeyringUnlockWatcher::~KeyringUnlockWatcher() {
  if (cancellable_ != nullptr) {
    g_cancellable_cancel(cancellable_);
    g_object_unref(cancellable_);
  }
  if (bus_ != nullptr) {
    // A zero id means start() never reached that subscription, because no bus was found.
    if (properties_subscription_ != 0) g_dbus_connection_signal_unsubscribe(bus_, properties_subscription_);
    if (collection_subscription_ != 0) g_dbus_connection_signal_unsubscribe(bus_, collection_subscription_);
    g_object_unref(bus_);
  }
}

void KeyringUnlockWatcher::seen(const std::string& collection, bool locked) {
  // A collection not seen before counts as locked: its first "open" report is taken as an unlock
  // and calls `unlocked`.
  auto [it, inserted] = locked_.try_emplace(collection, locked);
  const bool was_locked = inserted || it->second;
  it->second = locked;
  // Example: CollectionChanged's question answers false first, so unlocked_ runs and the entry
  // becomes false; PropertiesChanged then reports false again, was_locked is false, and nothing
  // runs.
  if (!locked && was_locked && unlocked_) unlocked_();
}

void KeyringUnlockWatcher::start(std::function<void()> unlocked) {
  unlocked_ = std::move(unlocked);
  // Without a session bus nothing is subscribed, the ids stay 0 and no callback ever runs.
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus_ == nullptr) return;
  cancellable_ = g_cancellable_new();
  // PropertiesChanged(interface, changed, invalidated) of any collection.
  properties_subscription_ = g_dbus_connection_signal_subscribe(
      bus_, kSecrets, kProperties, "PropertiesChanged", nullptr, kCollectionInterface, G_DBUS_SIGNAL_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar*, GVariant* parameters,
          gpointer data) {
        guard_c_callback([&] {
          // The type check makes the child access below stay within the three fields; a malformed
          // signal is dropped.
          if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) return;
          GVariant* changed = g_variant_get_child_value(parameters, 1);
          // Any type is accepted here; boolean_of turns away a Locked that is not a boolean.
          GVariant* locked = g_variant_lookup_value(changed, "Locked", nullptr);
          if (locked != nullptr) {
            if (auto value = boolean_of(locked)) static_cast<KeyringUnlockWatcher*>(data)->seen(path, *value);
            g_variant_unref(locked);
          }
          g_variant_unref(changed);
        });
      },
      this, nullptr);
  // CollectionChanged(collection) says only that something changed: ask.
  collection_subscription_ = g_dbus_connection_signal_subscribe(
      bus_, kSecrets, kServiceInterface, "CollectionChanged", kServicePath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
          gpointer data) {
        guard_c_callback([&] {
          // The "(o)" check comes before g_variant_get, whose format would not match otherwise.
          if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(o)"))) return;
          const gchar* collection = nullptr;
          // "&o" borrows the path from `parameters`, valid only during this callback; ask_locked
          // copies it into a string at once.
          g_variant_get(parameters, "(&o)", &collection);
          static_cast<KeyringUnlockWatcher*>(data)->ask_locked(collection);
        });
      },
      this, nullptr);
}

void KeyringUnlockWatcher::ask_locked(const std::string& collection) {
  // The collection path is copied into the Question because the signal's own string is gone by the
  // time the reply arrives.
  struct Question {
    KeyringUnlockWatcher* watcher;
    std::string collection;
  };
  // The Get waits at most 5000 ms; on timeout, error or cancellation the reply is null and nothing
  // is reported.
  g_dbus_connection_call(
      bus_, kSecrets, collection.c_str(), kProperties, "Get", g_variant_new("(ss)", kCollectionInterface, "Locked"),
      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000, cancellable_,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        guard_c_callback([&] {
          // Taking ownership first frees the Question on every path out of the callback, the early
          // return included.
          std::unique_ptr<Question> question(static_cast<Question*>(data));
          GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
          if (reply == nullptr) return;  // gone meanwhile, or cancelled with the watcher
          GVariant* value = nullptr;
          g_variant_get(reply, "(v)", &value);
          if (auto locked = boolean_of(value)) question->watcher->seen(question->collection, *locked);
          g_variant_unref(value);
          g_variant_unref(reply);
        });
      },
      new Question{this, collection});
}

}  // namespace meterlo::shell
