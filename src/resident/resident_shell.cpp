/*
 * Gives the application its desktop side on the resident's GTK thread: it relays events to the
 * windows process and to an optional listener, reports monitors, the system colour mode and
 * autostart, and forwards window operations to the windows process. GTK and GDK signals for theme
 * and monitor changes turn into emitted events; the monitor ones are coalesced into one idle
 * callback. Window operations post their work to the GTK thread and block the calling thread on a
 * future for up to 30 seconds, so they are refused on the GTK thread itself. Once
 * own_widget_window has been called, operations on "widget" are answered here without the windows
 * process.
 */
#include "resident/resident_shell.h"

#include <gtk/gtk.h>

#include <chrono>
#include <cmath>
#include <future>

#include "logger_setup/log.h"
#include "meterlo/json_text.h"
#include "meterlo/strict_json.h"
#include "connection/c_boundary.h"
#include "connection/main_thread.h"
#include "connection/shell_command_table.h"
#include "resident/windows_process.h"

namespace meterlo::shell {
namespace {

// A window operation that gets no answer by then fails (the windows process
// hangs); one whose process ends gets its error at once.
constexpr std::chrono::seconds kWindowCallWait{30};

// Converts one GDK monitor into physical pixels. Example: logical geometry 1920x1080 at (1920,0)
// with scale 2 gives 3840x2160 at (3840,0).
app::ShellMonitor to_shell_monitor(GdkMonitor* monitor) {
  app::ShellMonitor m;
  GdkRectangle geometry{};
  gdk_monitor_get_geometry(monitor, &geometry);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  // GDK works in logical pixels: physical = logical x scale.
  m.x = geometry.x * scale;
  m.y = geometry.y * scale;
  // A negative product is clamped to 0 before the unsigned cast, so it cannot wrap to a huge size.
  m.width = static_cast<std::uint32_t>(std::max(0, geometry.width * scale));
  m.height = static_cast<std::uint32_t>(std::max(0, geometry.height * scale));
  m.scale_factor = scale;
  // A monitor without a model keeps the default name.
  if (const char* model = gdk_monitor_get_model(monitor); model != nullptr) m.name = model;
  return m;
}

}  // namespace

ResidentShell::ResidentShell(const app::AppContext& context, WindowsProcess& windows)
    : windows_(windows), auto_start_("meterlo", context.product_name, desktop::program_users_start()) {
  // The handler is set before start so that any change reported once watching begins reaches it.
  color_mode_.on_change([this](app::SystemColorMode) { color_mode_may_have_changed(); });
  color_mode_.start();
  watch_desktop();
  // Profiles whose credentials waited for a locked keyring read them again.
  keyring_unlock_.start([this] { (void)emit("keyring-unlocked", "null"); });
}

ResidentShell::~ResidentShell() {
  // The pending idle source holds `this`; removing it keeps it from running on a destroyed shell.
  if (monitors_idle_ != 0) g_source_remove(monitors_idle_);
  if (GtkSettings* settings = gtk_settings_get_default(); settings != nullptr) {
    // Every handler watch_desktop connected has `this` as its data, so disconnecting by data
    // removes them all.
    g_signal_handlers_disconnect_by_data(settings, this);
  }
  if (GdkDisplay* display = gdk_display_get_default(); display != nullptr) {
    g_signal_handlers_disconnect_by_data(display, this);
    g_signal_handlers_disconnect_by_data(gdk_display_get_default_screen(display), this);
  }
}

void ResidentShell::watch_desktop() {
  // The unary plus turns the captureless lambda into a plain function pointer that G_CALLBACK can
  // take.
  auto theme_changed = +[](GObject*, GParamSpec*, gpointer self) {
    guard_c_callback([&] { static_cast<ResidentShell*>(self)->color_mode_may_have_changed(); });
  };
  if (GtkSettings* settings = gtk_settings_get_default(); settings != nullptr) {
    g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(theme_changed), this);
    g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme", G_CALLBACK(theme_changed), this);
  }
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return;
  // The swapped connections below pass `this` as the first argument, so this one-parameter
  // callback serves all three signals and ignores their other arguments.
  auto changed =
      +[](gpointer self) { guard_c_callback([&] { static_cast<ResidentShell*>(self)->monitors_changed(); }); };
  // A monitor plugged in or out comes as monitor-added/removed; a new
  // geometry, scale or primary monitor as the screen's monitors-changed.
  g_signal_connect_swapped(display, "monitor-added", G_CALLBACK(changed), this);
  g_signal_connect_swapped(display, "monitor-removed", G_CALLBACK(changed), this);
  g_signal_connect_swapped(gdk_display_get_default_screen(display), "monitors-changed", G_CALLBACK(changed), this);
}

void ResidentShell::color_mode_may_have_changed() {
  auto mode = system_color_mode();
  // No mode could be read: nothing is told, and the next notification tries again.
  if (!mode) return;
  // 2 stands for dark and 1 for light. Example: switching the theme from "Adwaita" to
  // "Adwaita-dark" turns 1 into 2 and emits "dark"; a second notification with the same result
  // emits nothing.
  const int code = *mode == app::SystemColorMode::dark ? 2 : 1;
  if (code == told_color_mode_) return;
  // The first one too: a page that asked before the portal answered was
  // given the theme's guess.
  told_color_mode_ = code;
  (void)emit("system-color-mode-changed", code == 2 ? "\"dark\"" : "\"light\"");
}

void ResidentShell::monitors_changed() {
  // One idle callback at a time: a burst such as monitor-removed followed by monitors-changed
  // yields one "monitors-changed" event.
  if (monitors_idle_ != 0) return;
  monitors_idle_ = g_idle_add(
      +[](gpointer self) -> gboolean {
        guard_c_callback([&] {
          auto* shell = static_cast<ResidentShell*>(self);
          // Cleared before emitting, so a change arriving after this point schedules a fresh idle
          // callback.
          shell->monitors_idle_ = 0;
          (void)shell->emit("monitors-changed", "null");
        });
        return G_SOURCE_REMOVE;
      },
      this);
}

meterlo::Result<std::vector<app::ShellMonitor>, std::string> ResidentShell::monitors() {
  // The GDK reads run through call_on_main, and this answers whatever it returns.
  return call_on_main([]() -> meterlo::Result<std::vector<app::ShellMonitor>, std::string> {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return meterlo::fail(std::string("no display"));
    std::vector<app::ShellMonitor> list;
    const int n = gdk_display_get_n_monitors(display);
    for (int i = 0; i < n; ++i) list.push_back(to_shell_monitor(gdk_display_get_monitor(display, i)));
    return list;
  });
}

meterlo::Result<std::optional<app::ShellMonitor>, std::string> ResidentShell::primary_monitor() {
  return call_on_main([]() -> meterlo::Result<std::optional<app::ShellMonitor>, std::string> {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return meterlo::fail(std::string("no display"));
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    // Wayland names no primary monitor: the first one stands in, as it
    // does for the widget.
    if (primary == nullptr) primary = gdk_display_get_monitor(display, 0);
    // A display with no monitor at all answers an empty optional rather than an error.
    if (primary == nullptr) return std::optional<app::ShellMonitor>();
    return std::optional<app::ShellMonitor>(to_shell_monitor(primary));
  });
}

meterlo::Result<void, std::string> ResidentShell::emit(std::string_view event, std::string_view payload_json) {
  // Event and payload are copied into owned strings because the caller's views may be gone when
  // the posted task runs; the windows process is told before the listener.
  post_to_main([this, event = std::string(event), payload = std::string(payload_json)] {
    windows_.send_event(event, payload);
    if (event_listener_) event_listener_(event, payload);
  });
  return {};
}

meterlo::Result<void, std::string> ResidentShell::open(std::string_view path_or_url) {
  return desktop::open_with_default_program(path_or_url);
}

meterlo::Result<bool, std::string> ResidentShell::is_auto_start_enabled() { return auto_start_.is_enabled(); }

meterlo::Result<void, std::string> ResidentShell::set_auto_start(bool enabled) {
  return auto_start_.set_enabled(enabled);
}

void ResidentShell::update_earlier_auto_start_entry() {
  auto added = auto_start_.add_missing_try_exec();
  if (!added) {
    METERLO_LOG_WARN("update_earlier_auto_start_entry", "Failed to update the autostart entry(error: {})",
                     added.error());
  } else if (*added) {
    METERLO_LOG_INFO("update_earlier_auto_start_entry", "Autostart entry given its TryExec(path: {})",
                     auto_start_.entry_path().string());
  }
}

meterlo::Result<app::SystemColorMode, std::string> ResidentShell::system_color_mode() {
  // The portal's answer, when it has one, wins over the GTK theme.
  if (auto mode = color_mode_.current()) return *mode;
  // No portal: the GTK theme's own preference.
  return call_on_main([]() -> meterlo::Result<app::SystemColorMode, std::string> {
    GtkSettings* settings = gtk_settings_get_default();
    if (settings == nullptr) return app::SystemColorMode::light;
    gboolean prefer_dark = FALSE;
    gchar* theme = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme, nullptr);
    std::string name = theme != nullptr ? theme : "";
    g_free(theme);
    // Lower-cased so that "Adwaita-Dark" and "Adwaita:dark" both count as dark.
    for (auto& c : name) c = static_cast<char>(g_ascii_tolower(c));
    const bool dark = prefer_dark || name.find("-dark") != std::string::npos || name.find(":dark") != std::string::npos;
    return dark ? app::SystemColorMode::dark : app::SystemColorMode::light;
  });
}

std::filesystem::path ResidentShell::home_dir() { return desktop::user_home_dir(); }

meterlo::Result<std::string, std::string> ResidentShell::window_call(std::string_view label,
                                                                     std::string_view operation, std::string args_json,
                                                                     bool start) {
  // The widget's own answers need no windows process, so they hold on any thread, the GTK thread
  // included.
  if (auto own = own_widget_answer(label, operation)) return *own;
  if (on_main_thread()) {
    // The answer comes through this thread's loop: waiting here would never end.
    METERLO_LOG_ERROR("ResidentShell::window_call", "A window operation was asked on the GTK thread(operation: {})",
                      operation);
    return meterlo::fail(std::string("window operations wait for the windows process: not on the GTK thread"));
  }
  // The promise is shared with the posted task so that an answer arriving after the wait gave up
  // still finds a live promise to fill.
  auto answer = std::make_shared<std::promise<connection::Answer>>();
  auto future = answer->get_future();
  post_to_main([this, answer, start,
                call = connection::WindowCall{std::string(label), std::string(operation), std::move(args_json)}] {
    // With `start` false a stopped windows process fails the call at once; with `start` true
    // ensure_running is tried first, and only its failure fails the call.
    if (!windows_.running() && !(start && windows_.ensure_running())) {
      answer->set_value(meterlo::fail(window_missing_text(call.label)));
      return;
    }
    windows_.call(call, [answer](connection::Answer result) { answer->set_value(std::move(result)); });
  });
  // The wait is at most kWindowCallWait (30 s) from here; after that the answer, if it ever comes,
  // is dropped.
  if (future.wait_for(kWindowCallWait) != std::future_status::ready) {
    METERLO_LOG_ERROR("ResidentShell::window_call", "The windows process did not answer(operation: {})", operation);
    return meterlo::fail("no answer from the windows process to " + std::string(operation));
  }
  return future.get();
}

meterlo::Result<void, std::string> ResidentShell::window_step(std::string_view label, std::string_view operation,
                                                              std::string args_json, bool start) {
  // The answer text is dropped: only success or the error text matters to a step.
  auto answer = window_call(label, operation, std::move(args_json), start);
  if (!answer) return meterlo::fail(std::move(answer).error());
  return {};
}

void ResidentShell::own_widget_window(std::uint32_t width, std::uint32_t height) {
  // Width in the high 32 bits and height in the low 32, kept in one value. Example: 300x120 is
  // (300 << 32) | 120, which own_widget_answer reads back as {"width":300,"height":120}.
  own_widget_size_ = (static_cast<std::uint64_t>(width) << 32) | height;
  own_widget_ = true;
}

std::optional<std::string> ResidentShell::own_widget_answer(std::string_view label, std::string_view operation) const {
  if (label != "widget" || !own_widget_) return std::nullopt;
  // The resident shows, places and sizes its widget by the settings itself:
  // the pages' steps have nothing left to do.
  if (operation == "has_window") return std::string("true");
  // The resident's own widget is never reported as minimized.
  if (operation == "is_window_minimized") return std::string("false");
  if (operation == "window_outer_size") {
    const std::uint64_t size = own_widget_size_;
    return "{\"width\":" + std::to_string(size >> 32) + ",\"height\":" + std::to_string(size & 0xFFFFFFFFu) + "}";
  }
  // Every other operation on the own widget succeeds with "null", doing nothing.
  return std::string("null");
}

bool ResidentShell::has_window(std::string_view label) {
  if (auto own = own_widget_answer(label, "has_window")) return *own == "true";
  // On the GTK thread window_call would fail and log an error, so the answer here is simply false.
  if (on_main_thread()) return false;
  auto answer = window_call(label, "has_window", "{}", false);
  return answer && *answer == "true";
}

meterlo::Result<void, std::string> ResidentShell::show_window(std::string_view label) {
  // Showing and focusing start the windows process when it is not running; the other steps fail
  // instead.
  return window_step(label, "show_window", "{}", true);
}

meterlo::Result<void, std::string> ResidentShell::hide_window(std::string_view label) {
  return window_step(label, "hide_window");
}

meterlo::Result<bool, std::string> ResidentShell::is_window_minimized(std::string_view label) {
  auto answer = window_call(label, "is_window_minimized", "{}", false);
  if (!answer) return meterlo::fail(std::move(answer).error());
  return *answer == "true";
}

meterlo::Result<void, std::string> ResidentShell::unminimize_window(std::string_view label) {
  return window_step(label, "unminimize_window");
}

meterlo::Result<void, std::string> ResidentShell::focus_window(std::string_view label) {
  return window_step(label, "focus_window", "{}", true);
}

meterlo::Result<void, std::string> ResidentShell::set_window_position(std::string_view label, double x, double y) {
  return window_step(label, "set_window_position",
                     "{\"x\":" + meterlo::json::number_text(x) + ",\"y\":" + meterlo::json::number_text(y) + "}");
}

meterlo::Result<void, std::string> ResidentShell::set_window_size(std::string_view label, double width,
                                                                  double height) {
  return window_step(label, "set_window_size",
                     "{\"width\":" + meterlo::json::number_text(width) +
                         ",\"height\":" + meterlo::json::number_text(height) + "}");
}

meterlo::Result<void, std::string> ResidentShell::set_window_always_on_top(std::string_view label, bool value) {
  // The two payloads are fixed JSON texts, so no number formatting is needed.
  return window_step(label, "set_window_always_on_top", value ? R"({"value":true})" : R"({"value":false})");
}

meterlo::Result<app::PhysicalSize, std::string> ResidentShell::window_outer_size(std::string_view label) {
  auto answer = window_call(label, "window_outer_size", "{}", false);
  if (!answer) return meterlo::fail(std::move(answer).error());
  auto parsed = json::parse_strict(*answer);
  // Both fields must be non-negative integers; a negative, fractional or missing value fails the
  // call instead of being converted.
  if (!parsed || !parsed->is_object() || !(*parsed)["width"].is_number_unsigned() ||
      !(*parsed)["height"].is_number_unsigned()) {
    return meterlo::fail(std::string("the windows process answered window_outer_size unreadably"));
  }
  return app::PhysicalSize{(*parsed)["width"].get<std::uint32_t>(), (*parsed)["height"].get<std::uint32_t>()};
}

}  // namespace meterlo::shell
