/*
 * Implements the Linux desktop helpers: the XDG autostart entry, opening a target through GIO,
 * reading the portal's colour scheme over the session bus, and finding the program's own file.
 * Autostart reads go through read_entry and a small [Desktop Entry] key scanner, and writes
 * replace the whole file through write_atomic. The program's path comes from /proc/self/exe. It is
 * replaced by $APPIMAGE only when executable_from finds the running file inside $APPDIR, and
 * program_users_start prefers the launcher that program_layout finds for it. GErrors and the bus
 * connection are held in unique_ptrs with their free functions, so early returns release them.
 */
#include "desktop/linux_desktop.h"

#include <gio/gio.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <system_error>
#include <vector>

#include "desktop/gvariant_unwrap.h"
#include "desktop/program_layout.h"
#include "meterlo/write_atomic.h"

namespace meterlo::desktop {
namespace {

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};

// XDG_CONFIG_HOME counts only when it is absolute. An unset, empty or relative value falls back to
// the home's .config folder.
std::filesystem::path config_home() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && *xdg == '/') return xdg;
  return user_home_dir() / ".config";
}

// A "Key=value" line of the [Desktop Entry] group: its value (spaces
// around "=" dropped, escapes left as written) and where the line ends,
// past its newline (or at the end of a text without a last newline).
struct KeyLine {
  std::string value;
  std::size_t end = 0;
};

// Scans line by line. in_entry holds only while the last group header is exactly "[Desktop
// Entry]", so the same key under any other group is skipped. The first match wins. Only spaces are
// trimmed, not tabs. Example: "Exec = /usr/bin/a" followed by CRLF gives the value "/usr/bin/a",
// and end lies just past the newline.
std::optional<KeyLine> find_key(const std::string& text, std::string_view key) {
  bool in_entry = false;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t newline = text.find('\n', at);
    // end is where the next line begins. add_missing_try_exec inserts there.
    const std::size_t end = newline == std::string::npos ? text.size() : newline + 1;
    std::string line = text.substr(at, (newline == std::string::npos ? text.size() : newline) - at);
    at = end;
    // CRLF files are read like LF files.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line.front() == '[') {
      in_entry = line == "[Desktop Entry]";
      continue;
    }
    if (!in_entry) continue;
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string name = line.substr(0, eq);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (name != key) continue;
    std::string value = line.substr(eq + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    return KeyLine{std::move(value), end};
  }
  return std::nullopt;
}

std::optional<std::string> desktop_key(const std::string& text, std::string_view key) {
  auto found = find_key(text, key);
  if (!found) return std::nullopt;
  return std::move(found->value);
}

// The entry's text; nullopt when there is no entry.
meterlo::Result<std::optional<std::string>, std::string> read_entry(const std::filesystem::path& path) {
  std::error_code ec;
  // A missing file is no entry, not an error. An error from exists itself is a failure, so an
  // unreadable folder does not read as disabled.
  if (!std::filesystem::exists(path, ec)) {
    if (ec) return meterlo::fail("cannot read autostart entry " + path.string() + ": " + ec.message());
    return std::optional<std::string>();
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return meterlo::fail("cannot read autostart entry " + path.string());
  std::stringstream buffer;
  buffer << in.rdbuf();
  return std::optional<std::string>(buffer.str());
}

}  // namespace

XdgAutoStart::XdgAutoStart(std::string id, std::string display_name, std::filesystem::path executable)
    : id_(std::move(id)), display_name_(std::move(display_name)), executable_(std::move(executable)) {}

std::filesystem::path XdgAutoStart::entry_path() const { return config_home() / "autostart" / (id_ + ".desktop"); }

// A missing entry reads as disabled. Values are compared exactly, so "Hidden=True" does not hide
// the entry, and a key that is absent never matches.
meterlo::Result<bool, std::string> XdgAutoStart::is_enabled() const {
  auto entry = read_entry(entry_path());
  if (!entry) return meterlo::fail(std::move(entry).error());
  if (!entry->has_value()) return false;
  const std::string& text = **entry;
  if (desktop_key(text, "Hidden") == "true") return false;
  if (desktop_key(text, "X-GNOME-Autostart-enabled") == "false") return false;
  return true;
}

meterlo::Result<void, std::string> XdgAutoStart::set_enabled(bool enabled) const {
  const auto path = entry_path();
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  // The autostart folder may not exist yet on a fresh account.
  if (ec) return meterlo::fail("cannot create " + path.parent_path().string() + ": " + ec.message());
  // Switched off, the entry stays but is hidden: a user's hidden entry also
  // overrides a system-wide one of the same name (/etc/xdg/autostart),
  // which removing ours would not.
  std::string entry =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=" + display_name_ + "\n"
      "Exec=" + desktop_string_escape(desktop_exec_quote(executable_.string())) + "\n"
      "TryExec=" + desktop_string_escape(executable_.string()) + "\n"
      "Terminal=false\n";
  // Disabled writes both keys, covering sessions that honour either one.
  entry += enabled ? "X-GNOME-Autostart-enabled=true\n" : "Hidden=true\nX-GNOME-Autostart-enabled=false\n";
  return meterlo::write_atomic(path, entry);
}

// Returns false without writing when there is no entry, when TryExec is already present, or when
// Exec is missing or names another program.
meterlo::Result<bool, std::string> XdgAutoStart::add_missing_try_exec() const {
  const auto path = entry_path();
  auto entry = read_entry(path);
  if (!entry) return meterlo::fail(std::move(entry).error());
  if (!entry->has_value()) return false;
  std::string text = std::move(**entry);
  if (find_key(text, "TryExec")) return false;
  const auto exec = find_key(text, "Exec");
  // Earlier versions wrote the quoted path without the string escapes; the
  // two differ only for paths with a backslash or a control character.
  const std::string quoted = desktop_exec_quote(executable_.string());
  // exec->value keeps its escapes as written, so it is compared against both quoting forms without
  // unescaping.
  if (!exec || (exec->value != desktop_string_escape(quoted) && exec->value != quoted)) return false;
  std::string line = "TryExec=" + desktop_string_escape(executable_.string()) + "\n";
  // When Exec is the text's last line and has no newline, its end is the text's end. A newline is
  // added so that TryExec starts its own line. text is not empty here, because Exec was found in
  // it.
  if (exec->end == text.size() && text.back() != '\n') line.insert(0, "\n");
  text.insert(exec->end, line);
  if (auto written = meterlo::write_atomic(path, text); !written) return meterlo::fail(std::move(written).error());
  return true;
}

// Example: "/opt/my app/run" contains a space and becomes "/opt/my app/run" wrapped in double
// quotes. "/opt/a%b" has no reserved character and becomes /opt/a%%b without quotes. An empty
// argument becomes "" so it still counts as an argument.
std::string desktop_exec_quote(std::string_view argument) {
  // Reserved characters force quoting; inside quotes ", `, $ and \ are
  // escaped. % is the field-code character and is always doubled.
  static constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  bool needs_quotes = argument.empty();
  for (char c : argument) {
    if (kReserved.find(c) != std::string_view::npos) needs_quotes = true;
  }
  std::string out;
  if (needs_quotes) out += '"';
  for (char c : argument) {
    if (c == '%') {
      out += "%%";
      continue;
    }
    if (needs_quotes && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
    out += c;
  }
  if (needs_quotes) out += '"';
  return out;
}

// Only the first character's space becomes \s. Inner spaces stay, because readers drop spaces only
// after "=".
std::string desktop_string_escape(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == ' ' && i == 0) {
      out += "\\s";
    } else {
      out += c;
    }
  }
  return out;
}

meterlo::Result<void, std::string> open_with_default_program(std::string_view target) {
  std::string uri;
  const std::string text(target);
  if (text.rfind("http://", 0) == 0 || text.rfind("https://", 0) == 0) {
    uri = text;
  } else if (!text.empty() && text.front() == '/') {
    GError* raw = nullptr;
    gchar* converted = g_filename_to_uri(text.c_str(), nullptr, &raw);
    ErrorPtr error(raw);
    if (converted == nullptr) return meterlo::fail(std::string(error ? error->message : "invalid path"));
    uri = converted;
    g_free(converted);
  } else {
    return meterlo::fail(std::string("only http and https addresses and absolute paths can be opened"));
  }
  GError* raw = nullptr;
  // No launch context is passed. GIO's error message, when there is one, becomes the failure text.
  const gboolean ok = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &raw);
  ErrorPtr error(raw);
  if (!ok) return meterlo::fail(std::string(error ? error->message : "no program could open it"));
  return {};
}

std::optional<app::SystemColorMode> portal_color_scheme() {
  GError* raw = nullptr;
  std::unique_ptr<GDBusConnection, GObjectUnref> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  ErrorPtr bus_error(raw);
  // Without a session bus there is no portal to ask.
  if (!bus) return std::nullopt;
  raw = nullptr;
  // Blocks for up to 2000 ms. Any error, including no portal or a key it does not have, gives
  // nullopt.
  GVariant* reply = g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
      "org.freedesktop.portal.Settings", "Read", g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"),
      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &raw);
  ErrorPtr call_error(raw);
  if (reply == nullptr) return std::nullopt;
  GVariant* outer = nullptr;
  // outer is a new reference, released after unwrapping, which takes its own.
  g_variant_get(reply, "(v)", &outer);
  // Read() wraps the value in one more variant.
  GVariant* value = unwrap_variants(outer);
  if (outer != nullptr) g_variant_unref(outer);
  std::optional<app::SystemColorMode> mode;
  if (value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) {
    // Only 1 means dark. 0, 2 and any other number give light, while a value that is not a uint32
    // gives nullopt.
    mode = g_variant_get_uint32(value) == 1 ? app::SystemColorMode::dark : app::SystemColorMode::light;
  }
  if (value != nullptr) g_variant_unref(value);
  g_variant_unref(reply);
  return mode;
}

// Example: with APPDIR "/tmp/.mount_x/" and running "/tmp/.mount_x/usr/bin/meterlo", inside is
// "usr/bin/meterlo", so the AppImage is returned. With running "/usr/bin/meterlo", inside starts
// with "..", so running is kept. inside is empty when the paths cannot be related.
std::filesystem::path executable_from(const char* appimage, const char* appdir, const std::filesystem::path& running) {
  if (appimage == nullptr || *appimage != '/' || appdir == nullptr || *appdir != '/' || running.empty()) return running;
  std::filesystem::path mount = std::filesystem::path(appdir).lexically_normal();
  if (!mount.has_filename()) mount = mount.parent_path();  // "/mnt/app/" names "/mnt/app"
  const std::filesystem::path inside = running.lexically_normal().lexically_relative(mount);
  if (inside.empty() || *inside.begin() == "..") return running;
  return appimage;
}

std::filesystem::path current_executable() {
  std::error_code ec;
  auto running = std::filesystem::read_symlink("/proc/self/exe", ec);
  // On failure running is empty, and executable_from returns it unchanged.
  if (ec) running.clear();
  return executable_from(std::getenv("APPIMAGE"), std::getenv("APPDIR"), running);
}

std::filesystem::path program_users_start() {
  auto program = current_executable();
  std::error_code ec;
  // Run from an AppImage, the AppImage is what users start.
  if (program.empty() || program != std::filesystem::read_symlink("/proc/self/exe", ec)) return program;
  return launcher_for_resident(program).value_or(program);
}

std::filesystem::path user_home_dir() {
  // HOME comes first. If getpwuid_r fails (a 16384-byte buffer too small included) or finds no
  // entry, "/" is returned.
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr) {
    return found->pw_dir;
  }
  return "/";
}

}  // namespace meterlo::desktop
