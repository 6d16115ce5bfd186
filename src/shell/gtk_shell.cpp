/*
 * Implements the shell services on GTK: most queries and window operations run their GTK work
 * through `call_on_main` and return its result, while `emit` only posts its work and returns
 * success at once. `Impl` owns the web context, the updater with its own task runner, the command
 * table, the page bridge and the windows. The constructor registers the shell and updater
 * commands, whose restart and update requests read handlers that may be set later, and starts the
 * colour-mode and keyring watchers. Until `create_windows` has run, every label lookup finds
 * nothing, so window operations fail with the missing-window text.
 */
#include "shell/gtk_shell.h"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#include <webkit2/webkit2.h>

#include <cmath>

#include "app/task_runner.h"
#include "logger_setup/log.h"
#include "meterlo/json_text.h"
#include "shell/bridge_script.h"
#include "shell/color_mode_watcher.h"
#include "shell/keyring_unlock_watcher.h"
#include "shell/main_thread.h"
#include "shell/page_bridge.h"
#include "shell/shell_command_table.h"
#include "shell/shell_commands.h"
#include "shell/shell_window.h"
#include "shell/startup_id.h"
#include "shell/updater_commands.h"
#include "shell/web_context.h"
#include "shell/window_size.h"
#include "update/url_policy.h"

namespace meterlo::shell {

namespace {

// Endpoints and the current version come from the context; the key, URL policy and dpkg admin
// directory come from the update module's configured values. The user agent is the product name
// followed by "-Updater/" and the version.
update::UpdaterOptions updater_options(const app::AppContext& context) {
  update::UpdaterOptions options;
  options.endpoints = context.updater.endpoints;
  options.public_key = update::configured_public_key(context.updater.pubkey);
  options.current_version = context.version;
  options.url_policy = update::build_url_policy();
  options.user_agent = context.product_name + "-Updater/" + context.version;
  options.dpkg_admin_dir = update::configured_dpkg_admin_dir();
  return options;  // the target: this program's own file, found now
}

// The time a request to bring a window forward is made at. Window managers
// that prevent focus stealing (Mutter, KWin) raise and focus a window only
// for a request newer than the user's last action elsewhere; without a
// time GTK sends the last event this program saw, which is older than the
// click on a panel's icon or a launcher.
guint32 user_action_time(GtkWidget* window) {
  // The time of the GTK event being handled wins when there is one; GDK_CURRENT_TIME (zero) means
  // no event is being handled.
  if (const guint32 now = gtk_get_current_event_time(); now != GDK_CURRENT_TIME) return now;
#ifdef GDK_WINDOWING_X11
  GdkWindow* gdk = gtk_widget_get_window(window);
  // On X11 this makes a round trip to read the server's current time, which is newer than any user
  // action already handled.
  if (gdk != nullptr && GDK_IS_X11_WINDOW(gdk)) return gdk_x11_get_server_time(gdk);
#endif
  // On other backends the request goes without a time.
  return GDK_CURRENT_TIME;
}

void present(GtkWindow* window, const std::string& startup_id) {
  // Realizing first gives the widget its GdkWindow, which `gdk_window_set_startup_id` and the X11
  // time lookup both need.
  gtk_widget_realize(GTK_WIDGET(window));
  guint32 time = GDK_CURRENT_TIME;
  if (!startup_id.empty()) {
    // A usable launch time in the id gives the window both the id and that time.
    if (const auto launch_time = startup_id_time(startup_id)) {
      gtk_window_set_startup_id(window, startup_id.c_str());
      time = *launch_time;
    } else {
      // GTK would read the time again, as loosely as strtoul, and stamp the
      // window with the wrapped value; the id alone goes to the window.
      gdk_window_set_startup_id(gtk_widget_get_window(GTK_WIDGET(window)), startup_id.c_str());
    }
  }
  // The order of preference is the launch time, then the current event's time, then the server's
  // time.
  if (time == GDK_CURRENT_TIME) time = user_action_time(GTK_WIDGET(window));
  gtk_window_present_with_time(window, time);
  // Ends the launcher's start-up feedback for this id, whether or not its time was usable.
  if (!startup_id.empty()) gdk_notify_startup_complete_with_id(startup_id.c_str());
}

}  // namespace

// Members go in reverse order: the windows before the bridge's content
// manager and the web context their views use.
struct GtkShell::Impl {
  const app::AppContext& context;
  WebContext web;
  // The updater and its worker outlive the commands that use them.
  update::Updater updater;
  // The worker that the updater's post hook hands its work to.
  app::TaskRunner updater_tasks;
  // The lookup lambda reads `windows`, a later member, so it must not be called before `Impl` is
  // fully constructed.
  ShellCommandTable<ShellWindow> shell_commands;
  PageBridge bridge;
  ShellWindows windows;
  ColorModeWatcher color_mode;
  KeyringUnlockWatcher keyring_unlock;

  Impl(const app::AppContext& c, const ShellOptions& options)
      : context(c),
        web(options.web_data_dir, options.web_cache_dir, *c.assets),
        updater(updater_options(c)),
        shell_commands([this](std::string_view label) { return windows.find(label); }),
        bridge(windows, shell_commands) {}

  ShellWindow* find(std::string_view label) { return windows.find(label); }
};

GtkShell::GtkShell(const app::AppContext& context, ShellOptions options)
    : impl_(std::make_unique<Impl>(context, options)),
      auto_start_("meterlo", context.product_name, desktop::current_executable()) {
  // `restart_handler_` is read when the command runs, so a handler set after construction is used;
  // with none, the page's call fails with a text.
  add_shell_commands(impl_->shell_commands, context, [this]() -> meterlo::Result<void, std::string> {
    if (!restart_handler_) return meterlo::fail(std::string("restart is not available"));
    return restart_handler_();
  });
  // The three hooks post work to `updater_tasks`, send updater events to the pages through `emit`,
  // and pass the replaced program file to `update_handler_`, read when it is called.
  add_updater_commands(impl_->shell_commands, impl_->updater,
                       UpdaterHooks{
                           [this](std::function<void()> work) { impl_->updater_tasks.post(std::move(work)); },
                           [this](std::string_view event, const std::string& payload) { (void)emit(event, payload); },
                           [this](const std::filesystem::path& program) -> meterlo::Result<void, std::string> {
                             if (!update_handler_) return meterlo::fail(std::string("the update cannot be started"));
                             return update_handler_(program);
                           }});
  impl_->color_mode.start();
  // Profiles whose credentials waited for a locked keyring read them again.
  impl_->keyring_unlock.start([this] { (void)emit("keyring-unlocked", "null"); });
}

GtkShell::~GtkShell() = default;

void GtkShell::create_windows(commands::Dispatcher& dispatcher) {
  // The bridge is connected to the dispatcher before the windows and their pages are created with
  // its content manager.
  impl_->bridge.connect(dispatcher);
  impl_->windows.create(impl_->context, impl_->web.get(), impl_->bridge.content_manager());
}

void GtkShell::set_tray_host(bool present) {
  impl_->bridge.set_tray_host(present);
  (void)emit(kTrayHostEvent, present ? R"({"present":true})" : R"({"present":false})");
}

bool GtkShell::is_window_visible(std::string_view label) {
  return call_on_main([&] {
    auto* w = impl_->find(label);
    // An unknown label answers false.
    return w != nullptr && gtk_widget_get_visible(w->window);
  });
}

namespace {

// Whether the keyboard focus is in `window` now, as the X server says: on its
// toplevel or a window inside it (GDK's focus window). GTK's own answer
// (gtk_window_is_active) follows the focus events it has handled so far,
// which a busy program may not have read when a tray click comes, so the
// click would show a window that is already in front instead of hiding it.
bool has_focus_now(GtkWidget* window) {
#ifdef GDK_WINDOWING_X11
  GdkWindow* gdk = gtk_widget_get_window(window);
  if (gdk != nullptr && GDK_IS_X11_WINDOW(gdk)) {
    // An unmapped window cannot hold the focus, so no server call is made.
    if (!gtk_widget_get_mapped(window)) return false;
    GdkDisplay* display = gdk_window_get_display(gdk);
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    const Window toplevel = GDK_WINDOW_XID(gdk);
    Window at = None;
    int revert_to = 0;
    bool inside = false;
    // A window on the way up may go meanwhile.
    gdk_x11_display_error_trap_push(display);
    XGetInputFocus(x, &at, &revert_to);
    // The walk climbs from the focus window through its parents; None or PointerRoot means the
    // focus is not on one particular window.
    while (at != None && at != PointerRoot) {
      if (at == toplevel) {
        inside = true;
        break;
      }
      Window root = None;
      Window parent = None;
      Window* children = nullptr;
      unsigned int count = 0;
      // A failed query ends the walk with `inside` still false.
      if (XQueryTree(x, at, &root, &parent, &children, &count) == 0) break;
      if (children != nullptr) XFree(children);
      // Once the parent is the root, no ancestor is left that could be the toplevel, since the
      // window itself was already compared.
      if (parent == root) break;
      at = parent;
    }
    gdk_x11_display_error_trap_pop_ignored(display);
    return inside;
  }
#endif
  // Off X11, GTK's record of the active window is the only answer.
  return gtk_window_is_active(GTK_WINDOW(window));
}

}  // namespace

bool GtkShell::is_window_focused(std::string_view label) {
  return call_on_main([&] {
    auto* w = impl_->find(label);
    return w != nullptr && has_focus_now(w->window);
  });
}

namespace {

app::ShellMonitor to_shell_monitor(GdkMonitor* monitor) {
  app::ShellMonitor m;
  GdkRectangle geometry{};
  gdk_monitor_get_geometry(monitor, &geometry);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  // GDK works in logical pixels: physical = logical x scale.
  m.x = geometry.x * scale;
  m.y = geometry.y * scale;
  // Clamping at zero keeps a negative size from wrapping in the unsigned cast.
  m.width = static_cast<std::uint32_t>(std::max(0, geometry.width * scale));
  m.height = static_cast<std::uint32_t>(std::max(0, geometry.height * scale));
  m.scale_factor = scale;
  // A monitor without a model keeps an empty name.
  if (const char* model = gdk_monitor_get_model(monitor); model != nullptr) m.name = model;
  return m;
}

}  // namespace

meterlo::Result<std::vector<app::ShellMonitor>, std::string> GtkShell::monitors() {
  return call_on_main([]() -> meterlo::Result<std::vector<app::ShellMonitor>, std::string> {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return meterlo::fail(std::string("no display"));
    std::vector<app::ShellMonitor> list;
    const int n = gdk_display_get_n_monitors(display);
    // Monitors are listed in GDK's index order.
    for (int i = 0; i < n; ++i) list.push_back(to_shell_monitor(gdk_display_get_monitor(display, i)));
    return list;
  });
}

meterlo::Result<std::optional<app::ShellMonitor>, std::string> GtkShell::primary_monitor() {
  return call_on_main([]() -> meterlo::Result<std::optional<app::ShellMonitor>, std::string> {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return meterlo::fail(std::string("no display"));
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    // Having no primary monitor is an empty answer, not an error.
    if (primary == nullptr) return std::optional<app::ShellMonitor>();
    return std::optional<app::ShellMonitor>(to_shell_monitor(primary));
  });
}

meterlo::Result<void, std::string> GtkShell::emit(std::string_view event, std::string_view payload_json) {
  // The event name is quoted as a JSON string, but the payload is spliced in as is, so it must
  // already be valid JSON. For example, emit("keyring-unlocked", "null") yields
  // `window.__METERLO_SHELL_DELIVER__ && window.__METERLO_SHELL_DELIVER__("keyring-unlocked",
  // null);`. The guard makes pages without the bridge ignore it.
  std::string script = "window.__METERLO_SHELL_DELIVER__ && window.__METERLO_SHELL_DELIVER__(" +
                       meterlo::json::string_text(event) + ", " + std::string(payload_json) + ");";
  // Copies of the script, event and payload are captured because the task runs later on the GTK
  // thread; the caller gets success before any page has run it.
  post_to_main([this, script = std::move(script), event = std::string(event), payload = std::string(payload_json)] {
    for (WebKitWebView* view : impl_->windows.views()) {
      // No result callback is passed, so errors in the script are not reported back.
      webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
    }
    if (event_listener_) event_listener_(event, payload);
  });
  return {};
}

meterlo::Result<void, std::string> GtkShell::open(std::string_view path_or_url) {
  return desktop::open_with_default_program(path_or_url);
}

meterlo::Result<bool, std::string> GtkShell::is_auto_start_enabled() { return auto_start_.is_enabled(); }

meterlo::Result<void, std::string> GtkShell::set_auto_start(bool enabled) { return auto_start_.set_enabled(enabled); }

void GtkShell::update_earlier_auto_start_entry() {
  // The result is an error, true when the entry was changed, or false when nothing needed
  // changing, which logs nothing.
  auto added = auto_start_.add_missing_try_exec();
  if (!added) {
    METERLO_LOG_WARN("update_earlier_auto_start_entry", "Failed to update the autostart entry(error: {})",
                     added.error());
  } else if (*added) {
    METERLO_LOG_INFO("update_earlier_auto_start_entry", "Autostart entry given its TryExec(path: {})",
                     auto_start_.entry_path().string());
  }
}

meterlo::Result<app::SystemColorMode, std::string> GtkShell::system_color_mode() {
  // The watcher's value comes first when it has one.
  if (auto mode = impl_->color_mode.current()) return *mode;
  // No portal: the GTK theme's own preference.
  return call_on_main([]() -> meterlo::Result<app::SystemColorMode, std::string> {
    GtkSettings* settings = gtk_settings_get_default();
    // Without GTK settings the answer is light.
    if (settings == nullptr) return app::SystemColorMode::light;
    gboolean prefer_dark = FALSE;
    gchar* theme = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme, nullptr);
    std::string name = theme != nullptr ? theme : "";
    g_free(theme);
    for (auto& c : name) c = static_cast<char>(g_ascii_tolower(c));
    // The theme name is lowercased before matching, so "Adwaita-dark" becomes "adwaita-dark" and
    // counts as dark, while "Adwaita" is light unless the prefer-dark setting is on.
    const bool dark = prefer_dark || name.find("-dark") != std::string::npos || name.find(":dark") != std::string::npos;
    return dark ? app::SystemColorMode::dark : app::SystemColorMode::light;
  });
}

std::filesystem::path GtkShell::home_dir() { return desktop::user_home_dir(); }

bool GtkShell::has_window(std::string_view label) {
  return call_on_main([&] { return impl_->find(label) != nullptr; });
}

// Runs the body on the GTK thread with `entry` and `w` in scope; an unknown label fails with
// `window_missing_text`. `(void)w` serves bodies that use only `entry`. Commas in a body split it
// into several macro arguments, but `__VA_ARGS__` joins them again.
#define METERLO_WINDOW_OP(label, ...)                                              \
  call_on_main([&]() -> meterlo::Result<void, std::string> {                    \
    auto* entry = impl_->find(label);                                           \
    if (entry == nullptr) return meterlo::fail(window_missing_text(label));     \
    GtkWindow* w = GTK_WINDOW(entry->window);                                   \
    (void)w;                                                                    \
    __VA_ARGS__;                                                                \
    return {};                                                                  \
  })

meterlo::Result<void, std::string> GtkShell::show_window(std::string_view label) {
  // `place_for_show` runs before the window is shown.
  return METERLO_WINDOW_OP(label, place_for_show(*entry); gtk_widget_show(entry->window));
}

meterlo::Result<void, std::string> GtkShell::hide_window(std::string_view label) {
  return METERLO_WINDOW_OP(label, hide_shell_window(*entry));
}

meterlo::Result<bool, std::string> GtkShell::is_window_minimized(std::string_view label) {
  return call_on_main([&]() -> meterlo::Result<bool, std::string> {
    auto* entry = impl_->find(label);
    if (entry == nullptr) return meterlo::fail(window_missing_text(label));
    GdkWindow* gdk = gtk_widget_get_window(entry->window);
    // A window that has no GdkWindow yet counts as not minimized.
    return gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  });
}

meterlo::Result<void, std::string> GtkShell::unminimize_window(std::string_view label) {
  return METERLO_WINDOW_OP(label, gtk_window_deiconify(w));
}

meterlo::Result<void, std::string> GtkShell::focus_window(std::string_view label) {
  // With no startup id, the time comes from the current event or, on X11, from the server.
  return present_window(label, std::string());
}

meterlo::Result<void, std::string> GtkShell::present_window(std::string_view label, const std::string& startup_id) {
  return METERLO_WINDOW_OP(label, place_for_show(*entry); present(w, startup_id));
}

meterlo::Result<void, std::string> GtkShell::set_window_position(std::string_view label, double x, double y) {
  // Coordinates are rounded to the nearest integer, with halves rounded away from zero, so 10.5
  // becomes 11.
  return METERLO_WINDOW_OP(label, gtk_window_move(w, static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y))));
}

meterlo::Result<void, std::string> GtkShell::set_window_size(std::string_view label, double width, double height) {
  // Both sizes are checked before the window is touched; when both are out of range, only the
  // width error is reported.
  const auto wi = whole_window_size(width), he = whole_window_size(height);
  if (!wi) return meterlo::fail(window_size_range_text("width"));
  if (!he) return meterlo::fail(window_size_range_text("height"));
  return METERLO_WINDOW_OP(label, resize_window(*entry, *wi, *he));
}

meterlo::Result<void, std::string> GtkShell::set_window_always_on_top(std::string_view label, bool value) {
  return METERLO_WINDOW_OP(label, gtk_window_set_keep_above(w, value));
}

#undef METERLO_WINDOW_OP

meterlo::Result<app::PhysicalSize, std::string> GtkShell::window_outer_size(std::string_view label) {
  return call_on_main([&]() -> meterlo::Result<app::PhysicalSize, std::string> {
    auto* entry = impl_->find(label);
    if (entry == nullptr) return meterlo::fail(window_missing_text(label));
    const auto [width, height] = current_window_size(*entry);
    const int scale = gtk_widget_get_scale_factor(entry->window);
    // The logical size is multiplied by the widget's scale, so 400x300 at scale 2 answers 800x600.
    return app::PhysicalSize{static_cast<std::uint32_t>(width * scale), static_cast<std::uint32_t>(height * scale)};
  });
}

}  // namespace meterlo::shell
