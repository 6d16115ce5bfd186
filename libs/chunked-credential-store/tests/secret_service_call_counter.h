// Counts the method calls this process sends on its shared session bus
// connection (the one libsecret uses): to the Secret Service, by member,
// addressed to its well-known name or, as libsecret's proxies do, to the
// unique name that owns it; and to the bus itself (name lookups and match
// rules that libsecret's proxies add). For the Secret Service back end's
// tests and its lock-check benchmark. Header only.
#pragma once

#include <gio/gio.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace haspel::testing {

class SecretServiceCallCounter {
 public:
  static constexpr const char* kSecrets = "org.freedesktop.secrets";

  SecretServiceCallCounter() {
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus_ == nullptr) return;
    GVariant* owner = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
        g_variant_new("(s)", kSecrets), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, nullptr);
    if (owner != nullptr) {
      const gchar* name = nullptr;
      g_variant_get(owner, "(&s)", &name);
      owner_ = name;
      g_variant_unref(owner);
    }
    filter_ = g_dbus_connection_add_filter(bus_, &SecretServiceCallCounter::on_message, this, nullptr);
  }
  ~SecretServiceCallCounter() {
    if (bus_ == nullptr) return;
    g_dbus_connection_remove_filter(bus_, filter_);
    g_object_unref(bus_);
  }
  SecretServiceCallCounter(const SecretServiceCallCounter&) = delete;
  SecretServiceCallCounter& operator=(const SecretServiceCallCounter&) = delete;

  bool connected() const { return bus_ != nullptr; }
  void reset() {
    std::lock_guard<std::mutex> guard(mutex_);
    calls_.clear();
  }
  // Calls to the Secret Service (any member when `member` is empty).
  int secret_service(const std::string& member = "") const {
    std::lock_guard<std::mutex> guard(mutex_);
    int n = 0;
    for (const auto& [destination, name] : calls_) {
      if ((destination == kSecrets || destination == owner_) && (member.empty() || name == member)) ++n;
    }
    return n;
  }
  int prompts() const { return secret_service("Prompt"); }
  // Calls to the bus itself.
  int bus_calls() const {
    std::lock_guard<std::mutex> guard(mutex_);
    int n = 0;
    for (const auto& call : calls_) n += call.first == "org.freedesktop.DBus";
    return n;
  }

 private:
  static GDBusMessage* on_message(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
    if (!incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
      auto* self = static_cast<SecretServiceCallCounter*>(data);
      const char* destination = g_dbus_message_get_destination(message);
      const char* member = g_dbus_message_get_member(message);
      std::lock_guard<std::mutex> guard(self->mutex_);
      self->calls_.emplace_back(destination != nullptr ? destination : "", member != nullptr ? member : "");
    }
    return message;
  }

  GDBusConnection* bus_ = nullptr;
  std::string owner_;  // the Secret Service's unique name
  guint filter_ = 0;
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> calls_;  // destination, member
};

}  // namespace haspel::testing
