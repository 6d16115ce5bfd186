#include "windows_process/main_window_show.h"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "connection/c_boundary.h"
#include "logger_setup/log.h"
#include "meterlo/endpoints.h"

namespace meterlo::shell {
namespace {

// Test builds may wait longer on a busy machine (or shorter, to see the
// deadline at work).
int show_wait_ms() {
  const char* text = std::getenv("METERLO_TEST_SHOW_WAIT_MS");
  if (!meterlo::endpoints::is_test_build() || text == nullptr || *text == '\0') return kShowWaitMs;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  return end != text && *end == '\0' && value > 0 && value < 600'000 ? static_cast<int>(value) : kShowWaitMs;
}

void remove_source(guint& id) {
  if (id != 0) g_source_remove(id);
  id = 0;
}

}  // namespace

struct MainWindowShow::State {
  ShellWindow* window = nullptr;
  CarryOut carry_out;
  ShowGate gate;
  int wait_ms = kShowWaitMs;
  gint64 asked_at_us = 0;  // when the show that waits for the page was asked
  guint deadline = 0;
  // The page has not been on screen since it started loading: the next show
  // puts its snapshot up first.
  bool needs_cover = true;
  // A show waiting for its snapshot, which is on its way.
  std::optional<ShowGate::Show> snapshotting;
  bool snapshot_asked = false;
  guint snapshot_wait = 0;           // a web process that does not answer keeps no window away
  cairo_surface_t* cover = nullptr;  // painted over the view until the page has painted
  guint cover_timer = 0;
  GCancellable* cancellable = g_cancellable_new();
  bool alive = true;

  ~State() {
    drop_cover();
    g_object_unref(cancellable);
  }

  void drop_cover() {
    remove_source(cover_timer);
    if (cover == nullptr) return;
    cairo_surface_destroy(cover);
    cover = nullptr;
    if (window->window != nullptr) gtk_widget_queue_draw(window->window);
  }
};

namespace {

using StateRef = std::shared_ptr<MainWindowShow::State>;

void on_snapshot(GObject* source, GAsyncResult* result, gpointer data) {
  guard_c_callback([&] {
    std::unique_ptr<StateRef> holder(static_cast<StateRef*>(data));
    auto& state = **holder;
    GError* error = nullptr;
    cairo_surface_t* snapshot = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (error != nullptr) {
      if (state.alive) METERLO_LOG_WARN("MainWindowShow", "No snapshot of the page(error: {})", error->message);
      g_error_free(error);
    }
    state.snapshot_asked = false;
    remove_source(state.snapshot_wait);
    if (!state.alive || state.window->window == nullptr) {
      if (snapshot != nullptr) cairo_surface_destroy(snapshot);
      return;
    }
    const auto show = std::exchange(state.snapshotting, std::nullopt);
    if (!show || snapshot == nullptr || cairo_surface_get_type(snapshot) != CAIRO_SURFACE_TYPE_IMAGE) {
      // Hidden meanwhile, or no picture: the window shows the view's own.
      if (snapshot != nullptr) cairo_surface_destroy(snapshot);
    } else {
      // Snapshots come in device pixels.
      const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(state.window->view));
      if (scale > 1 && cairo_image_surface_get_width(snapshot) ==
                           gtk_widget_get_allocated_width(GTK_WIDGET(state.window->view)) * scale) {
        cairo_surface_set_device_scale(snapshot, scale, scale);
      }
      state.drop_cover();
      state.cover = snapshot;
    }
    if (show) state.carry_out(*show);
  });
}

// Carries out a show the page is ready for (or was waited for long enough):
// the first one of a page after its snapshot has come.
void proceed(const StateRef& state, const ShowGate::Show& show) {
  if (!state->needs_cover || gtk_widget_get_visible(state->window->window)) {
    state->carry_out(show);
    return;
  }
  if (state->snapshotting) {
    ShowGate::join(*state->snapshotting, show);
    return;
  }
  state->snapshotting = show;
  if (state->snapshot_wait == 0) {
    state->snapshot_wait = g_timeout_add_full(
        G_PRIORITY_DEFAULT, kSnapshotWaitMs,
        +[](gpointer data) -> gboolean {
          return guard_c_callback([data] {
            auto& late = **static_cast<StateRef*>(data);
            late.snapshot_wait = 0;
            if (auto waiting = std::exchange(late.snapshotting, std::nullopt)) {
              METERLO_LOG_WARN("MainWindowShow", "No snapshot of the page came; showing the window without it");
              late.carry_out(*waiting);
            }
            return G_SOURCE_REMOVE;
          });
        },
        new StateRef(state), +[](gpointer data) { guard_c_callback([data] { delete static_cast<StateRef*>(data); }); });
  }
  if (state->snapshot_asked) return;  // one from before a hide is still on its way
  state->snapshot_asked = true;
  webkit_web_view_get_snapshot(state->window->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
                               state->cancellable, on_snapshot, new StateRef(state));
}

gboolean on_drawn(GtkWidget*, cairo_t* cr, gpointer data) {
  return guard_c_callback([&]() -> gboolean {
    auto& state = **static_cast<StateRef*>(data);
    if (state.cover == nullptr) return FALSE;
    GtkAllocation area;
    gtk_widget_get_allocation(GTK_WIDGET(state.window->view), &area);
    double x_scale = 1, y_scale = 1;
    cairo_surface_get_device_scale(state.cover, &x_scale, &y_scale);
    const double width = std::min<double>(area.width, cairo_image_surface_get_width(state.cover) / x_scale);
    const double height = std::min<double>(area.height, cairo_image_surface_get_height(state.cover) / y_scale);
    cairo_save(cr);
    cairo_rectangle(cr, area.x, area.y, width, height);
    cairo_clip(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, state.cover, area.x, area.y);
    cairo_paint(cr);
    cairo_restore(cr);
    return FALSE;
  });
}

}  // namespace

MainWindowShow::MainWindowShow(ShellWindow& window, CarryOut carry_out) : state_(std::make_shared<State>()) {
  state_->window = &window;
  state_->carry_out = std::move(carry_out);
  state_->wait_ms = show_wait_ms();
  // Realized, the hidden window gives its view a size: the page lays out
  // for the window it will show in, and can be snapshotted at that size.
  gtk_widget_realize(window.window);

  auto* holder = new StateRef(state_);
  g_object_set_data_full(
      G_OBJECT(window.window), "meterlo-main-window-show", holder,
      +[](gpointer data) { guard_c_callback([data] { delete static_cast<StateRef*>(data); }); });
  g_signal_connect_after(window.window, "draw", G_CALLBACK(on_drawn), holder);
  g_signal_connect(window.window, "map", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     guard_c_callback([data] {
                       const StateRef& state = *static_cast<StateRef*>(data);
                       state->needs_cover = false;
                       if (state->cover == nullptr) return;
                       remove_source(state->cover_timer);
                       state->cover_timer = g_timeout_add_full(
                           G_PRIORITY_DEFAULT, kCoverHoldMs,
                           +[](gpointer ref) -> gboolean {
                             return guard_c_callback([ref] {
                               auto& held = **static_cast<StateRef*>(ref);
                               held.cover_timer = 0;
                               held.drop_cover();
                               return G_SOURCE_REMOVE;
                             });
                           },
                           new StateRef(state),
                           +[](gpointer ref) { guard_c_callback([ref] { delete static_cast<StateRef*>(ref); }); });
                     });
                   }),
                   holder);
  g_signal_connect(window.window, "unmap", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     guard_c_callback([data] { (*static_cast<StateRef*>(data))->drop_cover(); });
                   }),
                   holder);
  // A page that starts loading (a reload after its web process ended) is
  // waited for again, and its first show gets a snapshot.
  g_signal_connect(window.view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     guard_c_callback([&] {
                       if (event != WEBKIT_LOAD_STARTED) return;
                       auto& state = **static_cast<StateRef*>(data);
                       state.gate.page_started();
                       state.needs_cover = true;
                     });
                   }),
                   holder);
}

MainWindowShow::~MainWindowShow() {
  state_->alive = false;
  remove_source(state_->deadline);
  remove_source(state_->cover_timer);
  remove_source(state_->snapshot_wait);
  g_cancellable_cancel(state_->cancellable);
}

void MainWindowShow::ask(const ShowGate::Show& show) {
  if (gtk_widget_get_visible(state_->window->window)) {
    // Shown already (say, after the wait): a focus is carried out at once.
    state_->carry_out(show);
    return;
  }
  if (state_->snapshotting) {
    // On its way (after the wait, say): it shows as soon as its snapshot is in.
    ShowGate::join(*state_->snapshotting, show);
    return;
  }
  switch (state_->gate.ask(show)) {
    case ShowGate::Step::show_now:
      proceed(state_, show);
      return;
    case ShowGate::Step::wait_started:
      state_->asked_at_us = g_get_monotonic_time();
      remove_source(state_->deadline);
      state_->deadline = g_timeout_add_full(
          G_PRIORITY_DEFAULT, static_cast<guint>(state_->wait_ms),
          +[](gpointer data) -> gboolean {
            return guard_c_callback([data] {
              const StateRef& state = *static_cast<StateRef*>(data);
              state->deadline = 0;
              if (auto waited = state->gate.waited_out()) {
                METERLO_LOG_WARN("MainWindowShow",
                                 "The main window's page did not say it was ready; showing the window as the page "
                                 "is(waited: {} ms)",
                                 state->wait_ms);
                proceed(state, *waited);
              }
              return G_SOURCE_REMOVE;
            });
          },
          new StateRef(state_),
          +[](gpointer data) { guard_c_callback([data] { delete static_cast<StateRef*>(data); }); });
      return;
    case ShowGate::Step::still_waiting:
      return;
  }
}

void MainWindowShow::hide() {
  if (state_->gate.cancel()) remove_source(state_->deadline);
  state_->snapshotting.reset();
}

void MainWindowShow::page_ready() {
  if (auto waited = state_->gate.page_ready()) {
    remove_source(state_->deadline);
    METERLO_LOG_DEBUG("MainWindowShow", "The main window's page is ready(waited: {} ms)",
                      (g_get_monotonic_time() - state_->asked_at_us) / 1000);
    proceed(state_, *waited);
  }
}

void MainWindowShow::page_painted() {
  state_->drop_cover();
}

}  // namespace meterlo::shell
