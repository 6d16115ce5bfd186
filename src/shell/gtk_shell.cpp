#include "shell/gtk_shell.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "app/asset_protocol.h"
#include "commands/dispatcher.h"
#include "logger_setup/log.h"
#include "meterlo/endpoints.h"
#include "meterlo/json_text.h"
#include "shell/bridge_script.h"
#include "shell/color_mode_watcher.h"
#include "shell/main_thread.h"

namespace meterlo::shell {
namespace {

constexpr std::string_view kScheme = "meterlo";
constexpr std::string_view kOrigin = "meterlo://localhost";

bool is_own_uri(const char* uri) {
  if (uri == nullptr) return false;
  const std::string_view u(uri);
  return u == kOrigin || (u.size() > kOrigin.size() && u.substr(0, kOrigin.size()) == kOrigin &&
                          (u[kOrigin.size()] == '/' || u[kOrigin.size()] == '?'));
}

std::string window_missing(std::string_view label) { return "window not found: " + std::string(label); }

// The answer a page's promise receives, as JSON text.
std::string ok_answer(std::string_view value_json) { return "{\"ok\":true,\"value\":" + std::string(value_json) + "}"; }
std::string error_answer(std::string_view text) { return "{\"ok\":false,\"error\":" + meterlo::json::string_text(text) + "}"; }

// A page call waiting for its answer. Replies on the GTK thread only.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;

  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void send(const std::string& answer_json) {
    JSCValue* value = jsc_value_new_string(context, answer_json.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  }
};

}  // namespace

struct GtkShell::Window {
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  const app::WindowConfig* config = nullptr;
  // Size limits the page set (set_min_size / set_max_size).
  int hint_flags = 0;
  GdkGeometry geometry{};
};

namespace {

// Sets a window's size; size hints the page set are widened as far as the
// new size needs.
void resize_window(GtkShell::Window& window, int width, int height) {
  auto& g = window.geometry;
  if ((window.hint_flags & GDK_HINT_MIN_SIZE) != 0) {
    g.min_width = std::min(g.min_width, width);
    g.min_height = std::min(g.min_height, height);
  }
  if ((window.hint_flags & GDK_HINT_MAX_SIZE) != 0) {
    g.max_width = std::max(g.max_width, width);
    g.max_height = std::max(g.max_height, height);
  }
  GtkWindow* w = GTK_WINDOW(window.window);
  gtk_window_set_geometry_hints(w, nullptr, &g, static_cast<GdkWindowHints>(window.hint_flags));
  gtk_widget_set_size_request(GTK_WIDGET(window.view), width, height);
  gtk_window_resize(w, width, height);
}

}  // namespace

struct GtkShell::Impl {
  const app::AppContext& context;
  ShellOptions options;
  GtkShell* owner = nullptr;
  commands::Dispatcher* dispatcher = nullptr;
  WebKitWebContext* web_context = nullptr;
  WebKitUserContentManager* content_manager = nullptr;
  std::map<std::string, Window, std::less<>> windows;
  ColorModeWatcher color_mode;

  Impl(const app::AppContext& c, ShellOptions o) : context(c), options(std::move(o)) {}

  Window* find(std::string_view label) {
    auto it = windows.find(label);
    return it == windows.end() || it->second.window == nullptr ? nullptr : &it->second;
  }

  // Pages waiting for the main page to load: window label and address.
  std::vector<std::pair<std::string, std::string>> deferred_loads;
  void load_deferred_pages() {
    for (const auto& [label, uri] : deferred_loads) {
      if (Window* w = find(label); w != nullptr) webkit_web_view_load_uri(w->view, uri.c_str());
    }
    deferred_loads.clear();
  }

  void create_web_context();
  void create_window(const app::WindowConfig& config);
  void handle_message(JSCValue* value, WebKitScriptMessageReply* reply);
  std::optional<meterlo::Result<std::string, std::string>> run_shell_command(std::string_view label,
                                                                             std::string_view command,
                                                                             const nlohmann::json& args);
  bool pages_are_ours() const {
    for (const auto& [label, w] : windows) {
      if (w.view != nullptr && !is_own_uri(webkit_web_view_get_uri(w.view))) return false;
    }
    return true;
  }
};

namespace {

void serve_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto response = app::serve_asset(*impl->context.assets, path != nullptr ? path : "");
  if (!response) {
    METERLO_LOG_ERROR("serve_request", "Failed to serve the web UI(error: {})", response.error());
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, response.error().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GBytes* bytes = g_bytes_new(response->body.data(), response->body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(stream, static_cast<gint64>(response->body.size()));
  webkit_uri_scheme_response_set_content_type(answer, response->mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (response->content_security_policy) {
    soup_message_headers_append(headers, "Content-Security-Policy", response->content_security_policy->c_str());
  }
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(answer, headers);
  webkit_uri_scheme_request_finish_with_response(request, answer);
  g_object_unref(answer);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Only the program's own pages: other addresses and new windows are refused
// (links go to the browser through open_external_url).
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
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
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  static_cast<GtkShell::Impl*>(data)->handle_message(value, reply);
  return TRUE;
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  METERLO_LOG_ERROR("on_web_process_terminated", "Web process ended(reason: {})", static_cast<int>(reason));
  webkit_web_view_reload(view);
}

// Test builds: METERLO_TEST_PAGE_SCRIPT names a file holding the body of an
// async function that runs once in the main page after it first loaded; its
// answer goes to stderr as "page-script: ANSWER" (or "page-script-error: …").
// Tests use it to call the bridge as the page does; the start-up benchmark
// to mark the first paint.
void watch_for_test_page_script(WebKitWebView* view) {
  const char* path = std::getenv("METERLO_TEST_PAGE_SCRIPT");
  if (!meterlo::endpoints::is_test_build() || path == nullptr || *path == '\0') return;
  gchar* body = nullptr;
  if (!g_file_get_contents(path, &body, nullptr, nullptr)) {
    std::fprintf(stderr, "page-script-error: cannot read %s\n", path);
    return;
  }
  g_signal_connect_data(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer data) {
                          auto* script = static_cast<gchar*>(data);
                          if (event != WEBKIT_LOAD_FINISHED || script[0] == '\0') return;
                          webkit_web_view_call_async_javascript_function(
                              v, script, -1, nullptr, nullptr, nullptr, nullptr,
                              +[](GObject* source, GAsyncResult* result, gpointer) {
                                GError* error = nullptr;
                                JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                                    WEBKIT_WEB_VIEW(source), result, &error);
                                if (value == nullptr) {
                                  std::fprintf(stderr, "page-script-error: %s\n", error->message);
                                  g_error_free(error);
                                } else {
                                  gchar* text = jsc_value_to_string(value);
                                  std::fprintf(stderr, "page-script: %s\n", text);
                                  g_free(text);
                                  g_object_unref(value);
                                }
                                std::fflush(stderr);
                              },
                              nullptr);
                          script[0] = '\0';  // once
                        }),
                        body, +[](gpointer data, GClosure*) { g_free(data); }, G_CONNECT_DEFAULT);
}

GdkPixbuf* icon_pixbuf(const app::WindowIcon& icon) {
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, app::WindowIcon::kSize,
                                                app::WindowIcon::kSize, app::WindowIcon::kSize * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

}  // namespace

void GtkShell::Impl::create_web_context() {
  const std::string data_dir = options.web_data_dir.string(), cache_dir = options.web_cache_dir.string();
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                                   "base-cache-directory", cache_dir.c_str(), nullptr);
  web_context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // Everything the pages load is local.
  webkit_web_context_set_cache_model(web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(web_context, std::string(kScheme).c_str(), serve_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kScheme).c_str());

  content_manager = webkit_user_content_manager_new();
  const char* allowed[] = {"meterlo://localhost/*", nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(std::string(kBridgeScript).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed, nullptr);
  webkit_user_content_manager_add_script(content_manager, script);
  webkit_user_script_unref(script);
  g_signal_connect(content_manager, "script-message-with-reply-received::meterlo", G_CALLBACK(on_script_message),
                   this);
  webkit_user_content_manager_register_script_message_handler_with_reply(
      content_manager, std::string(kBridgeHandlerName).c_str(), nullptr);
}

void GtkShell::Impl::create_window(const app::WindowConfig& config) {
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
  gtk_window_set_default_size(w, static_cast<int>(std::lround(config.width)), static_cast<int>(std::lround(config.height)));
  if (config.x && config.y) gtk_window_move(w, static_cast<int>(std::lround(*config.x)), static_cast<int>(std::lround(*config.y)));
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

  WebKitWebView* view = nullptr;
  auto main_window = windows.find("main");
  if (main_window != windows.end() && main_window->second.view != nullptr) {
    // Related to the main view: both pages share one web process.
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", main_window->second.view, "user-content-manager", content_manager, "settings",
                                        settings, nullptr));
  } else {
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                        content_manager, "settings", settings, nullptr));
  }
  g_object_unref(settings);

  if (config.transparent) {
    GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window));
    if (visual != nullptr) gtk_widget_set_visual(window, visual);
    gtk_widget_set_app_paintable(window, TRUE);
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  }
  gtk_widget_set_size_request(GTK_WIDGET(view), static_cast<int>(std::lround(config.width)),
                              static_cast<int>(std::lround(config.height)));
  g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));

  Window& entry = windows[config.label];
  entry.label = config.label;
  entry.window = window;
  entry.view = view;
  entry.config = &config;
  if (!config.resizable) {
    entry.hint_flags = GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE;
    entry.geometry.min_width = entry.geometry.max_width = static_cast<int>(std::lround(config.width));
    entry.geometry.min_height = entry.geometry.max_height = static_cast<int>(std::lround(config.height));
    gtk_window_set_geometry_hints(w, nullptr, &entry.geometry, static_cast<GdkWindowHints>(entry.hint_flags));
  }

  // Closing the main window only hides it; the widget window goes away.
  if (config.label == "main") {
    g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer) -> gboolean {
                       gtk_widget_hide(widget);
                       return TRUE;
                     }),
                     nullptr);
  }
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget* widget, gpointer data) {
                     auto* self = static_cast<Impl*>(data);
                     for (auto& [label, closed] : self->windows) {
                       if (closed.window == widget) {
                         closed.window = nullptr;
                         closed.view = nullptr;
                       }
                     }
                   }),
                   this);

  if (config.label == "main") watch_for_test_page_script(view);
  const std::string uri = std::string(kOrigin) + "/" + config.url;
  if (config.label == "main") {
    webkit_web_view_load_uri(view, uri.c_str());
    // The other pages wait until the main page has loaded: they share its
    // web process, and the main window is the one the user looks at first.
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                       if (event == WEBKIT_LOAD_FINISHED) static_cast<Impl*>(data)->load_deferred_pages();
                     }),
                     this);
  } else {
    deferred_loads.emplace_back(config.label, uri);
  }
}

void GtkShell::Impl::handle_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  // The reply and its JavaScript context are GTK-thread objects: whichever
  // thread drops the last reference, they are released on the GTK thread.
  std::shared_ptr<PendingReply> pending(new PendingReply(reply, jsc_value_get_context(value)), [](PendingReply* p) {
    if (on_main_thread()) {
      delete p;
    } else {
      post_to_main([p] { delete p; });
    }
  });
  if (!jsc_value_is_string(value)) {
    pending->send(error_answer("invalid bridge message"));
    return;
  }
  char* text = jsc_value_to_string(value);
  nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
  g_free(text);
  if (message.is_discarded() || !message.is_object() || !message["cmd"].is_string() || !message["window"].is_string() ||
      !message["args"].is_object()) {
    pending->send(error_answer("invalid bridge message"));
    return;
  }
  const std::string command = message["cmd"].get<std::string>();
  const std::string label = message["window"].get<std::string>();
  // Both views share one content manager, so a call does not say which view
  // sent it: accept calls only while every view shows our own pages.
  if ((label != "main" && label != "widget") || !pages_are_ours()) {
    METERLO_LOG_WARN("handle_message", "Refused a call from outside the program's pages");
    pending->send(error_answer("calls are accepted only from the program's own pages"));
    return;
  }

  if (command.rfind("plugin:", 0) == 0) {
    if (!app::is_shell_command_allowed(label, command)) {
      pending->send(error_answer(command + " not allowed on window " + label));
      return;
    }
    auto result = run_shell_command(label, command, message["args"]);
    if (!result) {
      pending->send(error_answer("not supported by this shell: " + command));
    } else if (*result) {
      pending->send(ok_answer(**result));
    } else {
      pending->send(error_answer(result->error()));
    }
    return;
  }

  const bool handled = dispatcher->invoke_parsed(command, std::move(message["args"]), [pending](commands::CommandResult result) {
    std::string answer = result ? ok_answer(*result) : error_answer(result.error());
    post_to_main([pending, answer = std::move(answer)] { pending->send(answer); });
  });
  if (!handled) pending->send(error_answer("command " + command + " not found"));
}

std::optional<meterlo::Result<std::string, std::string>> GtkShell::Impl::run_shell_command(
    std::string_view label, std::string_view command, const nlohmann::json& args) {
  using R = meterlo::Result<std::string, std::string>;
  const auto target_label = args.contains("label") && args["label"].is_string() ? args["label"].get<std::string>()
                                                                                : std::string(label);
  Window* target = find(target_label);
  const auto need_window = [&]() -> std::optional<R> {
    if (target == nullptr) return R(meterlo::fail(window_missing(target_label)));
    return std::nullopt;
  };
  const auto size_arg = [&](const char* name) -> std::optional<int> {
    if (!args.contains(name) || !args[name].is_number()) return std::nullopt;
    return static_cast<int>(std::lround(args[name].get<double>()));
  };
  const std::string_view name = command.substr(command.find('|') + 1);
  const std::string_view facility = command.substr(7, command.find('|') - 7);

  if (facility == "window") {
    if (auto missing = need_window()) return missing;
    GtkWindow* w = GTK_WINDOW(target->window);
    if (name == "scale_factor") return R(meterlo::json::number_text(gtk_widget_get_scale_factor(target->window)));
    if (name == "is_visible") return R(std::string(gtk_widget_get_visible(target->window) ? "true" : "false"));
    if (name == "is_focused") return R(std::string(gtk_window_is_active(w) ? "true" : "false"));
    const auto state = [&](GdkWindowState flag) {
      GdkWindow* gdk = gtk_widget_get_window(target->window);
      return gdk != nullptr && (gdk_window_get_state(gdk) & flag) != 0;
    };
    if (name == "is_maximizable") return R(std::string(target->config->maximizable ? "true" : "false"));
    if (name == "is_minimizable") return R(std::string(target->config->minimizable ? "true" : "false"));
    if (name == "is_maximized") return R(std::string(state(GDK_WINDOW_STATE_MAXIMIZED) ? "true" : "false"));
    if (name == "is_minimized") return R(std::string(state(GDK_WINDOW_STATE_ICONIFIED) ? "true" : "false"));
    if (name == "maximize" || name == "unmaximize") {
      if (target->config->maximizable) {
        name == "maximize" ? gtk_window_maximize(w) : gtk_window_unmaximize(w);
      }
      return R(std::string("null"));
    }
    if (name == "set_size") {
      auto width = size_arg("width"), height = size_arg("height");
      if (!width || !height) return R(meterlo::fail(std::string("set_size needs width and height")));
      resize_window(*target, *width, *height);
      return R(std::string("null"));
    }
    if (name == "set_min_size" || name == "set_max_size") {
      const bool min = name == "set_min_size";
      auto width = size_arg("width"), height = size_arg("height");
      const int flag = min ? GDK_HINT_MIN_SIZE : GDK_HINT_MAX_SIZE;
      if (width && height) {
        target->hint_flags |= flag;
        (min ? target->geometry.min_width : target->geometry.max_width) = *width;
        (min ? target->geometry.min_height : target->geometry.max_height) = *height;
      } else {
        target->hint_flags &= ~flag;
      }
      gtk_window_set_geometry_hints(w, nullptr, &target->geometry, static_cast<GdkWindowHints>(target->hint_flags));
      return R(std::string("null"));
    }
    if (name == "minimize") {
      gtk_window_iconify(w);
      return R(std::string("null"));
    }
    if (name == "close") {
      // A close request: the main window hides, the widget window goes away.
      if (target_label == "main") {
        gtk_widget_hide(target->window);
      } else {
        gtk_widget_destroy(target->window);
      }
      return R(std::string("null"));
    }
    if (name == "start_dragging") {
      GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(target->window)));
      int x = 0, y = 0;
      gdk_device_get_position(pointer, nullptr, &x, &y);
      gtk_window_begin_move_drag(w, 1, x, y, gtk_get_current_event_time());
      return R(std::string("null"));
    }
    return std::nullopt;
  }
  if (facility == "app" && name == "version") return R(meterlo::json::string_text(context.version));
  if (facility == "process" && name == "restart") {
    if (owner->restart_handler_) owner->restart_handler_();
    return R(std::string("null"));
  }
  if (facility == "opener" && name == "open_url") {
    if (!args.contains("url") || !args["url"].is_string()) return R(meterlo::fail(std::string("open_url needs a url")));
    const std::string url = args["url"].get<std::string>();
    char* scheme = g_uri_parse_scheme(url.c_str());
    const std::string s = scheme != nullptr ? scheme : "";
    g_free(scheme);
    if (s != "mailto" && s != "tel" && s != "http" && s != "https") {
      return R(meterlo::fail(std::string("this address may not be opened: only mailto, tel, http and https are allowed")));
    }
    g_app_info_launch_default_for_uri_async(url.c_str(), nullptr, nullptr, nullptr, nullptr);
    return R(std::string("null"));
  }
  return std::nullopt;
}

GtkShell::GtkShell(const app::AppContext& context, ShellOptions options)
    : impl_(std::make_unique<Impl>(context, std::move(options))),
      auto_start_("meterlo", context.product_name, app::current_executable()) {
  impl_->owner = this;
  impl_->create_web_context();
  impl_->color_mode.start();
}

GtkShell::~GtkShell() {
  for (auto& [label, w] : impl_->windows) {
    if (w.window != nullptr) gtk_widget_destroy(w.window);
  }
  if (impl_->content_manager != nullptr) g_object_unref(impl_->content_manager);
  if (impl_->web_context != nullptr) g_object_unref(impl_->web_context);
}

void GtkShell::create_windows(commands::Dispatcher& dispatcher) {
  impl_->dispatcher = &dispatcher;
  for (const auto& config : impl_->context.windows) impl_->create_window(config);
}

GtkWidget* GtkShell::gtk_window(std::string_view label) const {
  auto* w = impl_->find(label);
  return w != nullptr ? w->window : nullptr;
}

bool GtkShell::is_window_visible(std::string_view label) {
  return call_on_main([&] {
    auto* w = impl_->find(label);
    return w != nullptr && gtk_widget_get_visible(w->window);
  });
}

bool GtkShell::is_window_focused(std::string_view label) {
  return call_on_main([&] {
    auto* w = impl_->find(label);
    return w != nullptr && gtk_window_is_active(GTK_WINDOW(w->window));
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
  m.width = static_cast<std::uint32_t>(std::max(0, geometry.width * scale));
  m.height = static_cast<std::uint32_t>(std::max(0, geometry.height * scale));
  m.scale_factor = scale;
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
    for (int i = 0; i < n; ++i) list.push_back(to_shell_monitor(gdk_display_get_monitor(display, i)));
    return list;
  });
}

meterlo::Result<std::optional<app::ShellMonitor>, std::string> GtkShell::primary_monitor() {
  return call_on_main([]() -> meterlo::Result<std::optional<app::ShellMonitor>, std::string> {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return meterlo::fail(std::string("no display"));
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    if (primary == nullptr) return std::optional<app::ShellMonitor>();
    return std::optional<app::ShellMonitor>(to_shell_monitor(primary));
  });
}

meterlo::Result<void, std::string> GtkShell::emit(std::string_view event, std::string_view payload_json) {
  std::string script = "window.__METERLO_SHELL_DELIVER__ && window.__METERLO_SHELL_DELIVER__(" +
                       meterlo::json::string_text(event) + ", " + std::string(payload_json) + ");";
  post_to_main([this, script = std::move(script)] {
    for (auto& [label, w] : impl_->windows) {
      if (w.view != nullptr) {
        webkit_web_view_evaluate_javascript(w.view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
      }
    }
  });
  return {};
}

meterlo::Result<void, std::string> GtkShell::open(std::string_view path_or_url) {
  return app::open_with_default_program(path_or_url);
}

meterlo::Result<bool, std::string> GtkShell::is_auto_start_enabled() { return auto_start_.is_enabled(); }

meterlo::Result<void, std::string> GtkShell::set_auto_start(bool enabled) { return auto_start_.set_enabled(enabled); }

meterlo::Result<app::SystemColorMode, std::string> GtkShell::system_color_mode() {
  if (auto mode = impl_->color_mode.current()) return *mode;
  // No portal: the GTK theme's own preference.
  return call_on_main([]() -> meterlo::Result<app::SystemColorMode, std::string> {
    GtkSettings* settings = gtk_settings_get_default();
    if (settings == nullptr) return app::SystemColorMode::light;
    gboolean prefer_dark = FALSE;
    gchar* theme = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme, nullptr);
    std::string name = theme != nullptr ? theme : "";
    g_free(theme);
    for (auto& c : name) c = static_cast<char>(g_ascii_tolower(c));
    const bool dark = prefer_dark || name.find("-dark") != std::string::npos || name.find(":dark") != std::string::npos;
    return dark ? app::SystemColorMode::dark : app::SystemColorMode::light;
  });
}

std::filesystem::path GtkShell::home_dir() { return app::user_home_dir(); }

bool GtkShell::has_window(std::string_view label) {
  return call_on_main([&] { return impl_->find(label) != nullptr; });
}

#define METERLO_WINDOW_OP(label, ...)                                              \
  call_on_main([&]() -> meterlo::Result<void, std::string> {                    \
    auto* entry = impl_->find(label);                                           \
    if (entry == nullptr) return meterlo::fail(window_missing(label));          \
    GtkWindow* w = GTK_WINDOW(entry->window);                                   \
    (void)w;                                                                    \
    __VA_ARGS__;                                                                    \
    return {};                                                                  \
  })

meterlo::Result<void, std::string> GtkShell::show_window(std::string_view label) {
  return METERLO_WINDOW_OP(label, gtk_widget_show(entry->window));
}

meterlo::Result<void, std::string> GtkShell::hide_window(std::string_view label) {
  return METERLO_WINDOW_OP(label, gtk_widget_hide(entry->window));
}

meterlo::Result<bool, std::string> GtkShell::is_window_minimized(std::string_view label) {
  return call_on_main([&]() -> meterlo::Result<bool, std::string> {
    auto* entry = impl_->find(label);
    if (entry == nullptr) return meterlo::fail(window_missing(label));
    GdkWindow* gdk = gtk_widget_get_window(entry->window);
    return gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  });
}

meterlo::Result<void, std::string> GtkShell::unminimize_window(std::string_view label) {
  return METERLO_WINDOW_OP(label, gtk_window_deiconify(w));
}

meterlo::Result<void, std::string> GtkShell::focus_window(std::string_view label) {
  return METERLO_WINDOW_OP(label, gtk_window_present(w));
}

meterlo::Result<void, std::string> GtkShell::set_window_position(std::string_view label, double x, double y) {
  return METERLO_WINDOW_OP(label, gtk_window_move(w, static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y))));
}

meterlo::Result<void, std::string> GtkShell::set_window_size(std::string_view label, double width, double height) {
  return METERLO_WINDOW_OP(label, {
    const int wi = static_cast<int>(std::lround(width)), he = static_cast<int>(std::lround(height));
    resize_window(*entry, wi, he);
  });
}

meterlo::Result<void, std::string> GtkShell::set_window_always_on_top(std::string_view label, bool value) {
  return METERLO_WINDOW_OP(label, gtk_window_set_keep_above(w, value));
}

#undef METERLO_WINDOW_OP

meterlo::Result<app::PhysicalSize, std::string> GtkShell::window_outer_size(std::string_view label) {
  return call_on_main([&]() -> meterlo::Result<app::PhysicalSize, std::string> {
    auto* entry = impl_->find(label);
    if (entry == nullptr) return meterlo::fail(window_missing(label));
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(entry->window), &width, &height);
    const int scale = gtk_widget_get_scale_factor(entry->window);
    return app::PhysicalSize{static_cast<std::uint32_t>(width * scale), static_cast<std::uint32_t>(height * scale)};
  });
}

}  // namespace meterlo::shell
