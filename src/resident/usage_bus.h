// The usage on the session bus for other programs (status bars, scripts):
// the read-only interface com.meterlo.so.Usage1 beside what the
// single-instance application exports, with GetUsage() → s answering the
// usage document (glance/usage_report.h) and the signal Changed(s) carrying
// it whenever its figures change. docs/dbus.md describes it.
//
// Nothing on it changes anything, and the document holds no credential.
//
// Threads: create, publish and destroy on the thread whose main context
// dispatches the connection's calls (the GTK thread).
#pragma once

#include <gio/gio.h>

#include <memory>
#include <string>

#include "meterlo/result.h"

namespace meterlo::shell {

inline constexpr const char* kUsageInterface = "com.meterlo.so.Usage1";

// The interface's introspection data.
const char* usage_bus_introspection_xml();

class UsageBus {
 public:
  // Exports the interface at `object_path` on `connection`.
  static meterlo::Result<std::unique_ptr<UsageBus>, std::string> export_on(GDBusConnection* connection,
                                                                           const std::string& object_path);
  // Removes it from the connection.
  ~UsageBus();
  UsageBus(const UsageBus&) = delete;
  UsageBus& operator=(const UsageBus&) = delete;

  // The document GetUsage answers from now on. `figures`: the same without
  // what changes at every answer (usage_report_json without times); when
  // it differs from the last one sent, Changed carries `document`.
  void publish(std::string document, std::string figures);

  // How many Changed signals were sent.
  unsigned changes_sent() const { return sent_; }

 private:
  UsageBus() = default;
  static void on_method_call(GDBusConnection* connection, const gchar* sender, const gchar* object_path,
                             const gchar* interface_name, const gchar* method_name, GVariant* parameters,
                             GDBusMethodInvocation* invocation, gpointer data);

  GDBusConnection* connection_ = nullptr;
  std::string object_path_;
  guint registration_ = 0;
  std::string document_;
  std::string figures_;
  bool published_ = false;
  unsigned sent_ = 0;
};

}  // namespace meterlo::shell
