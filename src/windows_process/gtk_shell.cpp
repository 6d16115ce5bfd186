/*
 * Drives the program's GTK windows for the resident. Impl owns the web context, the page command
 * table, the page bridge and the windows, and once create_windows has found the main window it
 * sends every show of that window through MainWindowShow, so it maps when its page is ready; other
 * windows show at once. Most window operations look the window up by label and run through
 * call_on_main, answering with an error text when no window has that label. window_call parses the
 * resident's JSON arguments and sends "plugin:" operations to the command table and the rest by
 * name to the methods here, while window_request maps requests on the main window onto the
 * handlers of main_window_events.
 */
#include "windows_process/gtk_shell.h"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#include <webkit2/webkit2.h>

#include <cmath>

#include "logger_setup/log.h"
#include "meterlo/json_text.h"
#include "meterlo/json_writer.h"
#include "meterlo/strict_json.h"
#include "windows_process/bridge_script.h"
#include "connection/connection_reply_target.h"
#include "connection/main_thread.h"
#include "windows_process/main_window_events.h"
#include "windows_process/main_window_show.h"
#include "windows_process/page_bridge.h"
#include "connection/shell_command_table.h"
#include "windows_process/shell_commands.h"
#include "windows_process/shell_window.h"
#include "windows_process/startup_id.h"
#include "windows_process/web_context.h"
#include "windows_process/window_place.h"
#include "windows_process/window_size.h"

namespace meterlo::shell {

namespace {

// The time a request to bring a window forward is made at. Window managers
// that prevent focus stealing (Mutter, KWin) raise and focus a window only
// for a request newer than the user's last action elsewhere; without a
// time GTK sends the last event this program saw, which is older than the
// click on a panel's icon or a launcher.
guint32 user_action_time(GtkWidget* window) {
  // gtk_get_current_event_time gives GDK_CURRENT_TIME (zero) when no event is being handled, and
  // only then are the fallbacks tried.
  if (const guint32 now = gtk_get_current_event_time(); now != GDK_CURRENT_TIME) return now;
#ifdef GDK_WINDOWING_X11
  GdkWindow* gdk = gtk_widget_get_window(window);
  // Asks the X server for its time now; this needs the window's GdkWindow, which present() has
  // made by realizing the window first.
  if (gdk != nullptr && GDK_IS_X11_WINDOW(gdk)) return gdk_x11_get_server_time(gdk);
#endif
  // On other backends zero leaves the choice of time to GTK.
  return GDK_CURRENT_TIME;
}

void present(GtkWindow* window, const std::string& startup_id) {
  // Realizing first gives the window its GdkWindow, which both the start-up id and the X server's
  // time need.
  gtk_widget_realize(GTK_WIDGET(window));
  guint32 time = GDK_CURRENT_TIME;
  if (!startup_id.empty()) {
    // When the id carries a time GTK can read, GTK gets the whole id and the same time is used for
    // the request below.
    if (const auto launch_time = startup_id_time(startup_id)) {
      gtk_window_set_startup_id(window, startup_id.c_str());
      time = *launch_time;
    } else {
      // GTK would read the time again, as loosely as strtoul, and stamp the
      // window with the wrapped value; the id alone goes to the window.
      gdk_window_set_startup_id(gtk_widget_get_window(GTK_WIDGET(window)), startup_id.c_str());
    }
  }
  // Also reached when the id's time reads as zero, so such a launch still gets the event's or the
  // server's time.
  if (time == GDK_CURRENT_TIME) time = user_action_time(GTK_WIDGET(window));
  gtk_window_present_with_time(window, time);
  // The launch's feedback is ended for every non-empty id, with or without a readable time.
  if (!startup_id.empty()) gdk_notify_startup_complete_with_id(startup_id.c_str());
}

// Puts the window where it belongs and shows it, or brings it forward.
void show_now(ShellWindow& window, const ShowGate::Show& show) {
  // The place is set before mapping, so the window appears where it belongs rather than moving
  // after it shows.
  place_for_show(window);
  if (show.focus) {
    present(GTK_WINDOW(window.window), show.startup_id);
  } else {
    // Maps the window without asking the window manager for focus.
    gtk_widget_show(window.window);
  }
}

}  // namespace

// Members go in reverse order: the windows before the bridge's content
// manager and the web context their views use.
struct GtkShell::Impl {
  // A reference: the context must outlive the shell.
  const app::AppContext& context;
  WebContext web;
  // The lookup runs at each command, so it finds windows that create_windows makes after
  // construction.
  ShellCommandTable<ShellWindow> shell_commands;
  PageBridge bridge;
  ShellWindows windows;
  // The main window's shows, once the windows exist.
  std::unique_ptr<MainWindowShow> main_show;

  Impl(const app::AppContext& c, const ShellOptions& options)
      : context(c),
        web(options.web_data_dir, options.web_cache_dir, *c.assets),
        shell_commands([this](std::string_view label) { return windows.find(label); }),
        bridge(&windows) {}

  // nullptr when no window has the label.
  ShellWindow* find(std::string_view label) { return windows.find(label); }

  // Shows the window, or brings it forward: the main window once its page
  // is ready.
  void show(ShellWindow& window, const ShowGate::Show& show) {
    // main_show stays null until create_windows has found a main window; until then the main
    // window also shows at once.
    if (main_show != nullptr && window.label == "main") {
      main_show->ask(show);
    } else {
      show_now(window, show);
    }
  }
  // Hides the window; a show of the main window that waits is dropped.
  void hide(ShellWindow& window) {
    // The waiting show is dropped first, so a deadline or a snapshot still on its way cannot map
    // the window after it was hidden.
    if (main_show != nullptr && window.label == "main") main_show->hide();
    hide_shell_window(window);
  }
};

GtkShell::GtkShell(const app::AppContext& context, ShellOptions options)
    : impl_(std::make_unique<Impl>(context, options)) {
  // The commands find their windows through the table's lookup.
  add_shell_commands(impl_->shell_commands);
}

GtkShell::~GtkShell() = default;

void GtkShell::create_windows(PageBridge::CallSink calls) {
  // The bridge has its sink before the windows load their pages, so the pages' first calls have
  // somewhere to go.
  impl_->bridge.connect(std::move(calls));
  impl_->windows.create(impl_->context, impl_->web.get(), impl_->bridge.content_manager());
  if (ShellWindow* main = impl_->find("main"); main != nullptr) {
    // The window is looked up again at each carried-out show instead of being held by this lambda.
    impl_->main_show = std::make_unique<MainWindowShow>(*main, [this](const ShowGate::Show& show) {
      if (ShellWindow* entry = impl_->find("main"); entry != nullptr) show_now(*entry, show);
    });
  }
  // States of other windows are ignored; for the main window a ready page lets a waiting show go
  // on, and any other state counts as painted, which drops the snapshot cover.
  impl_->bridge.on_page_state([this](const std::string& label, PageState state) {
    if (label != "main" || !impl_->main_show) return;
    if (state == PageState::ready) {
      impl_->main_show->page_ready();
    } else {
      impl_->main_show->page_painted();
    }
  });
}

void GtkShell::set_tray_host(bool present) {
  impl_->bridge.set_tray_host(present);
  emit(kTrayHostEvent, present ? R"({"present":true})" : R"({"present":false})");
}

void GtkShell::on_windows_changed(std::function<void(const std::string& label, bool shown)> listener) {
  impl_->windows.on_shown_changed(std::move(listener));
}

std::vector<std::string> GtkShell::shown_windows() { return impl_->windows.shown_labels(); }

std::optional<std::string> GtkShell::kept_place(std::string_view label) {
  ShellWindow* w = impl_->find(label);
  // nullopt for an unknown label, a window that does not keep its place, or one with no place
  // recorded yet.
  if (w == nullptr || !w->keeps_place || !w->place) return std::nullopt;
  // The size is read from the window as it is now.
  const auto [width, height] = current_window_size(*w);
  return kept_place_json(KeptPlace{*w->place, width, height});
}

void GtkShell::keep_place(std::string_view label, std::string_view place_json) {
  ShellWindow* w = impl_->find(label);
  const auto kept = read_kept_place(place_json);
  // A visible window is left where it is; the kept place only takes effect at the window's next
  // show.
  if (w == nullptr || !w->keeps_place || !kept || gtk_widget_get_visible(w->window)) return;
  w->place = kept->place;
  resize_window(*w, kept->width, kept->height);
}

bool GtkShell::is_window_visible(std::string_view label) {
  // The lookup and the GTK query both run through call_on_main, so GTK is touched from its own
  // thread.
  return call_on_main([&] {
    auto* w = impl_->find(label);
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
    // An unmapped window cannot hold the focus, which spares the round trips to the server.
    if (!gtk_widget_get_mapped(window)) return false;
    GdkDisplay* display = gdk_window_get_display(gdk);
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    const Window toplevel = GDK_WINDOW_XID(gdk);
    Window at = None;
    int revert_to = 0;
    bool inside = false;
    // A window on the way up may go meanwhile.
    gdk_x11_display_error_trap_push(display);
    // The focus window may be a window inside the toplevel, so the walk below climbs its parents;
    // None or PointerRoot means no single window holds it.
    XGetInputFocus(x, &at, &revert_to);
    while (at != None && at != PointerRoot) {
      if (at == toplevel) {
        inside = true;
        break;
      }
      Window root = None;
      Window parent = None;
      Window* children = nullptr;
      unsigned int count = 0;
      // XQueryTree gives zero for a window that has gone meanwhile; the error trap keeps that from
      // reaching GDK's error handler.
      if (XQueryTree(x, at, &root, &parent, &children, &count) == 0) break;
      // Only the parent is needed; the children list is freed.
      if (children != nullptr) XFree(children);
      // Reaching a child of the root without passing the toplevel means the focus is in a window
      // outside this one.
      if (parent == root) break;
      at = parent;
    }
    gdk_x11_display_error_trap_pop_ignored(display);
    return inside;
  }
#endif
  // Without X11, GTK's record of the focus events it has read is all there is.
  return gtk_window_is_active(GTK_WINDOW(window));
}

}  // namespace

bool GtkShell::is_window_focused(std::string_view label) {
  return call_on_main([&] {
    auto* w = impl_->find(label);
    return w != nullptr && has_focus_now(w->window);
  });
}

void GtkShell::emit(std::string_view event, std::string_view payload_json) {
  // The guard turns the script into nothing on a page that has not defined the delivery function;
  // the event is quoted as a JSON string and the payload is pasted as is, so it must be JSON text,
  // e.g. emit("tray-host-changed", {"present":true}) calls the function with those two values.
  const std::string script = "window.__METERLO_SHELL_DELIVER__ && window.__METERLO_SHELL_DELIVER__(" +
                             meterlo::json::string_text(event) + ", " + std::string(payload_json) + ");";
  for (WebKitWebView* view : impl_->windows.views()) {
    // No callback is given, so the script's result and any error are not read.
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }
}

bool GtkShell::has_window(std::string_view label) {
  return impl_->find(label) != nullptr;
}

// Runs the statement on the GTK thread with `entry` and `w` in scope, answers an unknown label
// with its error text, and succeeds once the statement has run; `(void)w` keeps operations that do
// not use `w` free of warnings.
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
  // Without focus, show_now maps the window without presenting it.
  return METERLO_WINDOW_OP(label, impl_->show(*entry, ShowGate::Show{false, std::string()}));
}

meterlo::Result<void, std::string> GtkShell::hide_window(std::string_view label) {
  return METERLO_WINDOW_OP(label, impl_->hide(*entry));
}

meterlo::Result<bool, std::string> GtkShell::is_window_minimized(std::string_view label) {
  return call_on_main([&]() -> meterlo::Result<bool, std::string> {
    auto* entry = impl_->find(label);
    if (entry == nullptr) return meterlo::fail(window_missing_text(label));
    GdkWindow* gdk = gtk_widget_get_window(entry->window);
    // A window never realized has no GdkWindow and counts as not minimized.
    return gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  });
}

meterlo::Result<void, std::string> GtkShell::unminimize_window(std::string_view label) {
  return METERLO_WINDOW_OP(label, gtk_window_deiconify(w));
}

meterlo::Result<void, std::string> GtkShell::present_window(std::string_view label, const std::string& startup_id) {
  // With focus and the launch's id, so show_now presents the window with that id's time.
  return METERLO_WINDOW_OP(label, impl_->show(*entry, ShowGate::Show{true, startup_id}));
}

meterlo::Result<void, std::string> GtkShell::set_window_position(std::string_view label, double x, double y) {
  // Coordinates round to the nearest whole pixel, e.g. 10.5 becomes 11.
  return METERLO_WINDOW_OP(label, gtk_window_move(w, static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y))));
}

meterlo::Result<void, std::string> GtkShell::set_window_size(std::string_view label, double width, double height) {
  // Both sizes are checked before the window is looked up, so an out-of-range size is reported
  // even for an unknown label, width before height.
  const auto wi = whole_window_size(width), he = whole_window_size(height);
  if (!wi) return meterlo::fail(window_size_range_text("width"));
  if (!he) return meterlo::fail(window_size_range_text("height"));
  return METERLO_WINDOW_OP(label, resize_window(*entry, *wi, *he));
}

meterlo::Result<void, std::string> GtkShell::set_window_always_on_top(std::string_view label, bool value) {
  return METERLO_WINDOW_OP(label, gtk_window_set_keep_above(w, value));
}

#undef METERLO_WINDOW_OP

meterlo::Result<std::pair<std::uint32_t, std::uint32_t>, std::string> GtkShell::window_outer_size(
    std::string_view label) {
  auto* entry = impl_->find(label);
  if (entry == nullptr) return meterlo::fail(window_missing_text(label));
  const auto [width, height] = current_window_size(*entry);
  // GTK's size is in logical pixels; e.g. 800 by 600 at a scale of 2 answers 1600 by 1200.
  const int scale = gtk_widget_get_scale_factor(entry->window);
  return std::make_pair(static_cast<std::uint32_t>(width * scale), static_cast<std::uint32_t>(height * scale));
}

namespace {

// The main window as the tray's click drives it.
class MainWindow final : public MainWindowControl {
 public:
  explicit MainWindow(GtkShell& shell, std::string startup_id = {})
      : shell_(shell), startup_id_(std::move(startup_id)) {}

  bool exists() override { return shell_.has_window("main"); }
  meterlo::Result<bool, std::string> is_visible() override { return shell_.is_window_visible("main"); }
  meterlo::Result<bool, std::string> is_focused() override { return shell_.is_window_focused("main"); }
  meterlo::Result<void, std::string> hide() override { return shell_.hide_window("main"); }
  meterlo::Result<void, std::string> show() override { return shell_.show_window("main"); }
  meterlo::Result<void, std::string> unminimize() override { return shell_.unminimize_window("main"); }
  meterlo::Result<void, std::string> focus() override { return shell_.present_window("main", startup_id_); }
  // The resident ends the program.
  void request_exit(int) override {}

 private:
  GtkShell& shell_;
  std::string startup_id_;
};

// The event on_tray_icon_event acts on, so a toggle request behaves as the tray's left click.
constexpr TrayMouseEvent kLeftClickReleased{TrayMouseKind::click, TrayMouseButton::left, TrayButtonState::up};

// Reads a number argument of a window operation.
std::optional<double> number_argument(const json::Value& args, const char* name) {
  // An absent member or one that is not a number gives nullopt, which the callers turn into their
  // error text.
  const auto found = args.find(name);
  if (found == args.end() || !found->is_number()) return std::nullopt;
  return found->get<double>();
}


}  // namespace

void GtkShell::window_request(const connection::WindowRequest& request) {
  // The main window is the only one this process holds.
  if (request.label != "main") return;
  // Carries the request's start-up id, so a focus of the main window uses that launch's time.
  MainWindow main(*this, request.startup_id);
  switch (request.action) {
    case connection::WindowAction::show:
      (void)show_window("main");
      break;
    case connection::WindowAction::present:
      focus_main_window(main);
      break;
    case connection::WindowAction::toggle:
      on_tray_icon_event(main, kLeftClickReleased);
      break;
    case connection::WindowAction::hide:
      (void)hide_window("main");
      break;
  }
}

void GtkShell::window_call(const connection::WindowCall& call, connection::Reply reply) {
  auto parsed = json::parse_strict(call.args_json);
  // An argument text that is not a JSON object, such as an array or null, is refused; an empty
  // object passes.
  if (!parsed || !parsed->is_object()) return reply.error("invalid window operation arguments");
  const json::Value& args = *parsed;
  const std::string& op = call.operation;
  // A prefix test: "plugin:window|..." and "plugin:dialog|open" go to the command table, which
  // answers through a BridgeReply holding the connection's reply, possibly later.
  if (op.rfind("plugin:", 0) == 0) {
    impl_->shell_commands.run(call.label, op, args,
                              BridgeReply(op, std::make_unique<ConnectionReplyTarget>(std::move(reply))));
    return;
  }
  const std::string& label = call.label;
  // Success answers JSON null, a failure its error text.
  const auto finish = [&reply](const meterlo::Result<void, std::string>& done) {
    done ? reply.ok("null") : reply.error(done.error());
  };
  // The answer is JSON text, true or false.
  if (op == "has_window") return reply.ok(has_window(label) ? "true" : "false");
  if (op == "show_window") return finish(show_window(label));
  if (op == "hide_window") return finish(hide_window(label));
  if (op == "unminimize_window") return finish(unminimize_window(label));
  // No start-up id here, so the time comes from the event being handled or the X server.
  if (op == "focus_window") return finish(present_window(label, std::string()));
  if (op == "is_window_minimized") {
    auto minimized = is_window_minimized(label);
    return minimized ? reply.ok(*minimized ? "true" : "false") : reply.error(minimized.error());
  }
  if (op == "set_window_position") {
    const auto x = number_argument(args, "x"), y = number_argument(args, "y");
    if (!x || !y) return reply.error("set_window_position needs x and y");
    return finish(set_window_position(label, *x, *y));
  }
  if (op == "set_window_size") {
    const auto width = number_argument(args, "width"), height = number_argument(args, "height");
    if (!width || !height) return reply.error("set_window_size needs width and height");
    return finish(set_window_size(label, *width, *height));
  }
  if (op == "set_window_always_on_top") {
    const auto value = args.find("value");
    // Only a JSON boolean is taken; 1 or "true" is refused.
    if (value == args.end() || !value->is_boolean()) return reply.error("set_window_always_on_top needs a value");
    return finish(set_window_always_on_top(label, value->get<bool>()));
  }
  if (op == "window_outer_size") {
    auto size = window_outer_size(label);
    if (!size) return reply.error(size.error());
    std::string out;
    {
      // The block ends the writer before `out` is sent, so the answer is the finished object with
      // width and height.
      meterlo::json::ObjectWriter object(out);
      object.count("width", size->first);
      object.count("height", size->second);
    }
    return reply.ok(out);
  }
  // Any other operation name gets an error naming it.
  reply.error("unknown window operation: " + op);
}

}  // namespace meterlo::shell
