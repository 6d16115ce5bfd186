/*
 * Tests check_executable on files with and without execute bits, and tests how exec_program hands
 * the single-instance name over. owner_of asks the bus daemon who owns a name, and own_unique_name
 * gives this process's shared connection. The tests expect these to match while SingleInstance
 * holds the name. A successful exec replaces the caller, so the handover test runs the separate
 * probe binary and reads its exit code. The failure test runs in this process.
 */
#include "resident/exec_program.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "resident/single_instance.h"
#include "temp_dir.h"

namespace meterlo::shell {
namespace {

// Only the environment variable is checked, not whether a bus answers.
bool have_session_bus() { return std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr; }

std::string unique_name(const char* what) {
  // The PID suffix keeps concurrent runs apart; pid 4242 with "failed" gives
  // com.meterlo.test.exec.failed.p4242.
  return std::string("com.meterlo.test.exec.") + what + ".p" + std::to_string(::getpid());
}

// The unique connection name that owns `name` on the session bus, or "".
std::string owner_of(const std::string& name) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return "";
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "GetNameOwner", g_variant_new("(s)", name.c_str()),
                                                G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  std::string owner;
  if (reply != nullptr) {
    const gchar* text = nullptr;
    g_variant_get(reply, "(&s)", &text);
    owner = text;
    g_variant_unref(reply);
  }
  g_object_unref(bus);
  return owner;
}

std::string own_unique_name() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  std::string name = bus != nullptr ? g_dbus_connection_get_unique_name(bus) : "";
  if (bus != nullptr) g_object_unref(bus);
  return name;
}

TEST(CheckExecutable, RefusesWhatCannotBeStarted) {
  testing::TempDir dir;
  const auto plain = dir.path() / "plain";
  // Both files hold only a shebang, so they differ only in their permission bits.
  std::ofstream(plain) << "#!/bin/sh\n";
  ASSERT_EQ(::chmod(plain.c_str(), 0644), 0);
  const auto runnable = dir.path() / "runnable";
  std::ofstream(runnable) << "#!/bin/sh\n";
  ASSERT_EQ(::chmod(runnable.c_str(), 0755), 0);

  EXPECT_TRUE(check_executable(runnable));
  // /proc/self/exe resolves to this test binary, which must be accepted.
  EXPECT_TRUE(check_executable("/proc/self/exe"));
  auto missing = check_executable(dir.path() / "missing");
  ASSERT_FALSE(missing);
  // Error texts are matched by substring.
  EXPECT_NE(missing.error().find("No such file"), std::string::npos) << missing.error();
  auto folder = check_executable(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_NE(folder.error().find("not a regular file"), std::string::npos) << folder.error();
  if (::geteuid() != 0) {  // root may execute any file with an execute bit; 0644 has none either way
    EXPECT_FALSE(check_executable(plain));
  }
}

// The new image starts without our descriptors and finds the name free.
TEST(ExecProgram, TheNewImageGetsNeitherDescriptorsNorTheName) {
  if (!have_session_bus()) GTEST_SKIP() << "no session bus";
  const std::string name = unique_name("handover");
  // METERLO_EXEC_PROBE is the probe binary's path, set at build time. std::system goes through the
  // shell, so the status is decoded with WIFEXITED and WEXITSTATUS.
  const std::string command = std::string(METERLO_EXEC_PROBE) + " " + name;
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "3: descriptor lived on, 4: name still held, 5: exec failed";
}

// A program that cannot be started leaves the name with this process.
TEST(ExecProgram, AFailedStartKeepsTheName) {
  if (!have_session_bus()) GTEST_SKIP() << "no session bus";
  const std::string name = unique_name("failed");
  auto instance = SingleInstance::acquire(name);
  ASSERT_NE(instance, nullptr);
  ASSERT_EQ(owner_of(name), own_unique_name());

  testing::TempDir dir;
  // The path does not exist, so the exec fails. The error must name the path, and the instance
  // must still hold the name.
  auto started = exec_program(dir.path() / "missing", instance.get());
  ASSERT_FALSE(started);
  EXPECT_NE(started.error().find("missing"), std::string::npos) << started.error();
  EXPECT_EQ(owner_of(name), own_unique_name());

  // Released and taken back explicitly, the name is ours again.
  ASSERT_TRUE(instance->release_name());
  // After release_name the bus reports no owner, so owner_of returns "".
  EXPECT_EQ(owner_of(name), "");
  ASSERT_TRUE(instance->take_name_back());
  EXPECT_EQ(owner_of(name), own_unique_name());
}

}  // namespace
}  // namespace meterlo::shell
