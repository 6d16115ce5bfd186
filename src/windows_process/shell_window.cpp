#include "windows_process/shell_window.h"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "connection/c_boundary.h"
#include "logger_setup/log.h"
#include "meterlo/endpoints.h"
#include "windows_process/web_context.h"

namespace meterlo::shell {
namespace {

int whole(double logical) {
  return static_cast<int>(std::lround(logical));
}

// Only the program's own pages: other addresses and new windows are refused
// (links go to the browser through open_url).
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  return guard_c_callback([&]() -> gboolean {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (is_own_uri(uri)) {
        webkit_policy_decision_use(decision);
      } else {
        METERLO_LOG_WARN("decide_policy", "Refused navigation away from the program's pages");
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    return FALSE;
  });
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  guard_c_callback([&] {
    METERLO_LOG_ERROR("on_web_process_terminated", "Web process ended(reason: {})", static_cast<int>(reason));
    webkit_web_view_reload(view);
  });
}

// Closes the tooltip of an element's title that the view shows. WebKit
// hands the title to GTK's tooltip and takes it back only once the pointer
// moves over something else: a window that moves under a still pointer
// would leave it standing over whatever comes there. The view turns its
// tooltip on again as soon as the pointer reaches another title.
void close_view_tooltip(WebKitWebView* view) {
  GtkWidget* widget = GTK_WIDGET(view);
  if (!gtk_widget_get_has_tooltip(widget)) return;
  gtk_widget_set_has_tooltip(widget, FALSE);
  gtk_widget_trigger_tooltip_query(widget);
}

// The first configure event after a resize request answers it: with the
// size asked for, or with the one the window manager chose instead (it may
// clamp a request, or refuse it and confirm the old size). Either way GTK's
// own answer is right again from here on. A window that moved closes its
// tooltip.
gboolean on_configure_event(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  return guard_c_callback([&]() -> gboolean {
    auto* window = static_cast<ShellWindow*>(data);
    window->requested_size.reset();
    window->requested_position.reset();
    const std::pair<int, int> position{event->x, event->y};
    if (window->configured_position && *window->configured_position != position && window->view != nullptr) {
      close_view_tooltip(window->view);
    }
    window->configured_position = position;
    return FALSE;
  });
}

// Closing the main window only hides it.
gboolean on_main_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  return guard_c_callback([&]() -> gboolean {
    hide_shell_window(*static_cast<ShellWindow*>(data));
    return TRUE;
  });
}

PlaceRect place_rect(const GdkRectangle& r) {
  return PlaceRect{r.x, r.y, r.width, r.height};
}

PlaceMonitor place_monitor(GdkMonitor* monitor) {
  PlaceMonitor m;
  if (const char* model = gdk_monitor_get_model(monitor); model != nullptr) m.name = model;
  GdkRectangle r{};
  gdk_monitor_get_geometry(monitor, &r);
  m.geometry = place_rect(r);
  gdk_monitor_get_workarea(monitor, &r);
  m.work_area = place_rect(r);
  m.primary = gdk_monitor_is_primary(monitor);
  return m;
}

std::vector<PlaceMonitor> place_monitors(GdkDisplay* display) {
  std::vector<PlaceMonitor> list;
  const int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i) list.push_back(place_monitor(gdk_display_get_monitor(display, i)));
  return list;
}

// The monitor the shown window is on (most of it); nullptr before it is shown.
GdkMonitor* monitor_of(const ShellWindow& window) {
  if (!gtk_widget_get_mapped(window.window)) return nullptr;
  GdkWindow* gdk = gtk_widget_get_window(window.window);
  return gdk != nullptr ? gdk_display_get_monitor_at_window(gdk_window_get_display(gdk), gdk) : nullptr;
}

// The window's top-left corner (its frame's, as gtk_window_move takes it):
// the one asked for until a configure event has answered, else the X
// server's.
std::pair<int, int> current_window_position(const ShellWindow& window) {
  if (window.requested_position) return *window.requested_position;
  int x = 0, y = 0;
  gtk_window_get_position(GTK_WINDOW(window.window), &x, &y);
  return {x, y};
}

void move_window(ShellWindow& window, int x, int y) {
  gtk_window_move(GTK_WINDOW(window.window), x, y);
  window.requested_position = std::make_pair(x, y);
}

// The shown window's work area, kept for the size limits.
void update_work_area(ShellWindow& window) {
  if (GdkMonitor* monitor = monitor_of(window); monitor != nullptr) {
    GdkRectangle r{};
    gdk_monitor_get_workarea(monitor, &r);
    window.work_area = place_rect(r);
  }
}

// What a test page script answered, on stderr after `prefix` (for the tests to read).
void on_page_script_finished(GObject* source, GAsyncResult* result, gpointer data) {
  guard_c_callback([&] {
    const char* prefix = static_cast<const char*>(data);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (value == nullptr) {
      std::fprintf(stderr, "%s-error: %s\n", prefix, error->message);
      g_error_free(error);
    } else {
      gchar* text = jsc_value_to_string(value);
      std::fprintf(stderr, "%s: %s\n", prefix, text);
      g_free(text);
      g_object_unref(value);
    }
    std::fflush(stderr);
  });
}

struct PageScript {
  gchar* body;
  const char* prefix;  // a string literal
};

void run_page_script_once(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  guard_c_callback([&] {
    auto* script = static_cast<PageScript*>(data);
    if (event != WEBKIT_LOAD_FINISHED || script->body[0] == '\0') return;
    webkit_web_view_call_async_javascript_function(view, script->body, -1, nullptr, nullptr, nullptr, nullptr,
                                                   on_page_script_finished, const_cast<char*>(script->prefix));
    script->body[0] = '\0';  // once
  });
}

// Test builds: the environment variable `variable` names a file holding the
// body of an async function that runs once in the view's page after it first
// loaded; its answer goes to stderr as "PREFIX: ANSWER" (or "PREFIX-error: …").
// Tests use it to call the bridge as the page does; the start-up benchmark
// to mark the first paint.
void watch_for_test_page_script(WebKitWebView* view, const char* variable, const char* prefix) {
  const char* path = std::getenv(variable);
  if (!meterlo::endpoints::is_test_build() || path == nullptr || *path == '\0') return;
  gchar* body = nullptr;
  if (!g_file_get_contents(path, &body, nullptr, nullptr)) {
    std::fprintf(stderr, "%s-error: cannot read %s\n", prefix, path);
    return;
  }
  g_signal_connect_data(
      view, "load-changed", G_CALLBACK(run_page_script_once), new PageScript{body, prefix},
      +[](gpointer data, GClosure*) {
        guard_c_callback([data] {
          auto* script = static_cast<PageScript*>(data);
          g_free(script->body);
          delete script;
        });
      },
      G_CONNECT_DEFAULT);
}

GdkPixbuf* icon_pixbuf(const app::WindowIcon& icon) {
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, app::WindowIcon::kSize,
                                                app::WindowIcon::kSize, app::WindowIcon::kSize * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

// GTK sizes a hidden window's content only when it shows: the page of a
// realized window that waits to show would lay out, and be snapshotted for
// the window's first frame, at its old size. Its view gets the new size now.
void allocate_hidden(ShellWindow& window, int width, int height) {
  if (!gtk_widget_get_realized(window.window) || gtk_widget_get_visible(window.window)) return;
  GtkRequisition minimum{};
  gtk_widget_get_preferred_size(window.window, &minimum, nullptr);
  GtkAllocation allocation{0, 0, std::max(width, minimum.width), std::max(height, minimum.height)};
  gtk_widget_size_allocate(window.window, &allocation);
}

}  // namespace

void apply_size_hints(ShellWindow& window) {
  GdkGeometry g = window.geometry;
  if (window.keeps_place) {
    update_work_area(window);
    if (window.work_area) {
      const int limit = std::max(1, window.work_area->height);
      g.min_height = std::min(g.min_height, limit);
      g.max_height = std::min(g.max_height, limit);
    }
  }
  gtk_window_set_geometry_hints(GTK_WINDOW(window.window), nullptr, &g, static_cast<GdkWindowHints>(window.hint_flags));
}

void resize_window(ShellWindow& window, int width, int height) {
  if (window.keeps_place && gtk_widget_get_mapped(window.window)) {
    update_work_area(window);
    if (window.work_area) {
      const auto [x, y] = current_window_position(window);
      const VerticalFit fit = fit_vertically(y, height, *window.work_area);
      if (fit.y != y) move_window(window, x, fit.y);
      height = fit.height;
    }
  }
  auto& g = window.geometry;
  if ((window.hint_flags & GDK_HINT_MIN_SIZE) != 0) {
    g.min_width = std::min(g.min_width, width);
    g.min_height = std::min(g.min_height, height);
  }
  if ((window.hint_flags & GDK_HINT_MAX_SIZE) != 0) {
    g.max_width = std::max(g.max_width, width);
    g.max_height = std::max(g.max_height, height);
  }
  apply_size_hints(window);
  gtk_widget_set_size_request(GTK_WIDGET(window.view), width, height);
  gtk_window_resize(GTK_WINDOW(window.window), width, height);
  allocate_hidden(window, width, height);
  // GTK asks the window manager nothing when a request repeats its last one
  // (say, after the window manager clamped it): no configure event would
  // come, and the window keeps the size that answered the last one.
  const auto size = std::make_pair(width, height);
  if (window.last_requested_size != size) window.requested_size = size;
  window.last_requested_size = size;
}

std::pair<int, int> current_window_size(const ShellWindow& window) {
  if (window.requested_size) return *window.requested_size;
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(window.window), &width, &height);
  return {width, height};
}

void hide_shell_window(ShellWindow& window) {
  if (GdkMonitor* monitor = window.keeps_place ? monitor_of(window) : nullptr; monitor != nullptr) {
    const auto [x, y] = current_window_position(window);
    window.place = place_on(place_monitor(monitor), x, y);
  }
  gtk_widget_hide(window.window);
}

void place_for_show(ShellWindow& window) {
  if (!window.keeps_place || !window.place || gtk_widget_get_visible(window.window)) return;
  const auto monitors = place_monitors(gtk_widget_get_display(window.window));
  const auto area = restored_work_area(*window.place, monitors);
  if (!area) return;
  window.work_area = area;
  auto [width, height] = current_window_size(window);
  const int fitted = std::min(height, std::max(1, area->height));
  if (fitted != height) resize_window(window, width, fitted);
  if (const auto point = restored_position(*window.place, width, fitted, monitors)) {
    move_window(window, point->x, point->y);
  }
}

ShellWindows::~ShellWindows() {
  shown_listener_ = nullptr;
  for (auto& [label, w] : windows_) {
    if (w.window != nullptr) gtk_widget_destroy(w.window);
  }
}

void ShellWindows::create(const app::AppContext& context, WebKitWebContext* web_context,
                          WebKitUserContentManager* content_manager) {
  for (const auto& config : context.windows) create_window(context, config, web_context, content_manager);
}

ShellWindow* ShellWindows::find(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() || it->second.window == nullptr ? nullptr : &it->second;
}

std::vector<WebKitWebView*> ShellWindows::views() const {
  std::vector<WebKitWebView*> list;
  for (const auto& [label, w] : windows_) {
    if (w.view != nullptr) list.push_back(w.view);
  }
  return list;
}

bool ShellWindows::pages_are_ours() const {
  return std::all_of(windows_.begin(), windows_.end(), [](const auto& entry) {
    return entry.second.view == nullptr || is_own_uri(webkit_web_view_get_uri(entry.second.view));
  });
}

void ShellWindows::forget(GtkWidget* closed) {
  for (auto& [label, w] : windows_) {
    if (w.window == closed) {
      w.window = nullptr;
      w.view = nullptr;
      if (shown_listener_) shown_listener_(label, false);
    }
  }
}

void ShellWindows::shown_changed(GtkWidget* window, bool shown) {
  for (auto& [label, w] : windows_) {
    if (w.window == window && shown_listener_) shown_listener_(label, shown);
  }
}

std::vector<std::string> ShellWindows::shown_labels() const {
  std::vector<std::string> labels;
  for (const auto& [label, w] : windows_) {
    if (w.window != nullptr && gtk_widget_get_visible(w.window)) labels.push_back(label);
  }
  return labels;
}

void ShellWindows::create_window(const app::AppContext& context, const app::WindowConfig& config,
                                 WebKitWebContext* web_context, WebKitUserContentManager* content_manager) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* w = GTK_WINDOW(window);
  gtk_window_set_title(w, config.title.c_str());
  gtk_window_set_decorated(w, config.decorations);
  // GTK ignores size changes of a window that is not resizable, and the
  // page sizes the main window itself: a fixed window is held at its size
  // by equal minimum and maximum size hints instead (see set_min_size).
  gtk_window_set_resizable(w, TRUE);
  gtk_window_set_keep_above(w, config.always_on_top);
  gtk_window_set_skip_taskbar_hint(w, config.skip_taskbar);
  gtk_window_set_skip_pager_hint(w, config.skip_taskbar);
  gtk_window_set_deletable(w, config.closable);
  gtk_window_set_focus_on_map(w, config.focus);
  gtk_window_set_default_size(w, whole(config.width), whole(config.height));
  if (config.x && config.y) gtk_window_move(w, whole(*config.x), whole(*config.y));
  GdkPixbuf* icon = icon_pixbuf(context.icon);
  gtk_window_set_icon(w, icon);
  g_object_unref(icon);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_webgl(settings, FALSE);
  // The pages are small and mostly still: painting them without GPU
  // compositing saves each view its compositing surfaces (tens of MiB).
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // Test builds: the pages' console goes to standard output for the tests to read.
  if (meterlo::endpoints::is_test_build()) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);

  WebKitWebView* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                   content_manager, "settings", settings, nullptr));
  g_object_unref(settings);

  gtk_widget_set_size_request(GTK_WIDGET(view), whole(config.width), whole(config.height));
  g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));

  ShellWindow& entry = windows_[config.label];
  entry.label = config.label;
  entry.window = window;
  entry.view = view;
  entry.config = &config;
  if (!config.resizable) {
    entry.hint_flags = GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE;
    entry.geometry.min_width = entry.geometry.max_width = whole(config.width);
    entry.geometry.min_height = entry.geometry.max_height = whole(config.height);
    apply_size_hints(entry);
  }

  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure_event), &entry);

  // Closing the main window only hides it.
  if (config.label == "main") {
    entry.keeps_place = true;
    g_signal_connect(window, "delete-event", G_CALLBACK(on_main_delete_event), &entry);
  }
  g_signal_connect(window, "show", G_CALLBACK(+[](GtkWidget* widget, gpointer data) {
                     guard_c_callback([&] { static_cast<ShellWindows*>(data)->shown_changed(widget, true); });
                   }),
                   this);
  g_signal_connect(window, "hide", G_CALLBACK(+[](GtkWidget* widget, gpointer data) {
                     guard_c_callback([&] { static_cast<ShellWindows*>(data)->shown_changed(widget, false); });
                   }),
                   this);
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget* widget, gpointer data) {
                     guard_c_callback([&] { static_cast<ShellWindows*>(data)->forget(widget); });
                   }),
                   this);

  if (config.label == "main") watch_for_test_page_script(view, "METERLO_TEST_PAGE_SCRIPT", "page-script");
  const std::string uri = std::string(kOrigin) + "/" + config.url;
  webkit_web_view_load_uri(view, uri.c_str());
}

}  // namespace meterlo::shell
