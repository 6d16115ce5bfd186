#include "windows_process/page_snapshot_painter.h"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "meterlo/endpoints.h"
#include "connection/c_boundary.h"
#include "windows_process/snapshot_pacer.h"

namespace meterlo::shell {
namespace {

// While the page keeps changing, snapshots come at most this often (about
// 12 a second): each costs the web process a paint of the whole page. Draws
// in between show the last snapshot.
constexpr std::int64_t kMinSnapshotGapUs = 80'000;

struct SnapshotPainter {
  GtkWidget* window = nullptr;  // null once the window is destroyed
  WebKitWebView* view = nullptr;
  GCancellable* cancellable = g_cancellable_new();
  cairo_surface_t* shown = nullptr;  // the last snapshot, painted over the view
  SnapshotPacer pacer{kMinSnapshotGapUs};
  guint planned_ask = 0;  // the timer of the pacer's next ask
  // Shown again after a hide: the view repaints the page over the picture it
  // had, so nothing shows until the first snapshot.
  bool blank = false;
  bool trace = false;  // test builds: each snapshot's fate on stderr

  SnapshotPainter() = default;
  SnapshotPainter(const SnapshotPainter&) = delete;
  SnapshotPainter& operator=(const SnapshotPainter&) = delete;
  ~SnapshotPainter() {
    drop_shown();
    g_object_unref(cancellable);
  }

  void drop_shown() {
    if (shown != nullptr) cairo_surface_destroy(shown);
    shown = nullptr;
  }
  void stop_planned_ask() {
    if (planned_ask != 0) g_source_remove(planned_ask);
    planned_ask = 0;
  }
};

using PainterRef = std::shared_ptr<SnapshotPainter>;

bool same_pixels(cairo_surface_t* a, cairo_surface_t* b) {
  if (a == nullptr || b == nullptr) return false;
  const int width = cairo_image_surface_get_width(a);
  const int height = cairo_image_surface_get_height(a);
  if (width != cairo_image_surface_get_width(b) || height != cairo_image_surface_get_height(b) ||
      cairo_image_surface_get_format(a) != cairo_image_surface_get_format(b)) {
    return false;
  }
  cairo_surface_flush(a);
  cairo_surface_flush(b);
  const int stride_a = cairo_image_surface_get_stride(a);
  const int stride_b = cairo_image_surface_get_stride(b);
  const unsigned char* row_a = cairo_image_surface_get_data(a);
  const unsigned char* row_b = cairo_image_surface_get_data(b);
  // The pixels only: what pads a row is not painted.
  const auto row_bytes = static_cast<size_t>(std::min({stride_a, stride_b, width * 4}));
  for (int y = 0; y < height; ++y, row_a += stride_a, row_b += stride_b) {
    if (std::memcmp(row_a, row_b, row_bytes) != 0) return false;
  }
  return true;
}

// Snapshots come in device pixels; one without a device scale gets the
// view's, so that it covers the view at any scale factor.
void match_view_scale(cairo_surface_t* snapshot, WebKitWebView* view) {
  double x_scale = 1, y_scale = 1;
  cairo_surface_get_device_scale(snapshot, &x_scale, &y_scale);
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(view));
  if (x_scale == 1 && scale > 1 &&
      cairo_image_surface_get_width(snapshot) == gtk_widget_get_allocated_width(GTK_WIDGET(view)) * scale) {
    cairo_surface_set_device_scale(snapshot, scale, scale);
  }
}

void take_step(const PainterRef& painter, SnapshotPacer::Step step);

void trace_snapshot(const SnapshotPainter& painter, const char* fate) {
  if (painter.trace) std::fprintf(stderr, "page-snapshot: %s\n", fate);
}

void on_snapshot(GObject* source, GAsyncResult* result, gpointer data) {
  guard_c_callback([&] {
    std::unique_ptr<PainterRef> holder(static_cast<PainterRef*>(data));
    SnapshotPainter& painter = **holder;
    GError* error = nullptr;
    cairo_surface_t* snapshot = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (error != nullptr) g_error_free(error);
    if (painter.window == nullptr) {
      if (snapshot != nullptr) cairo_surface_destroy(snapshot);
      return;
    }
    const SnapshotPacer::Answer answer = painter.pacer.answered(g_get_monotonic_time());
    // A failed snapshot (a page still loading) leaves what was shown; the
    // next draw asks again.
    if (snapshot == nullptr || cairo_surface_get_type(snapshot) != CAIRO_SURFACE_TYPE_IMAGE) {
      trace_snapshot(painter, "failed");
      // The view's own picture is better than none.
      if (painter.blank) gtk_widget_queue_draw(painter.window);
      painter.blank = false;
    } else if (!answer.show) {
      trace_snapshot(painter, "stale");
    } else if (same_pixels(snapshot, painter.shown)) {
      trace_snapshot(painter, "same");
    } else {
      trace_snapshot(painter, "new");
      match_view_scale(snapshot, painter.view);
      painter.drop_shown();
      painter.shown = std::exchange(snapshot, nullptr);
      painter.blank = false;
      gtk_widget_queue_draw(painter.window);
    }
    if (snapshot != nullptr) cairo_surface_destroy(snapshot);
    take_step(*holder, answer.next);
  });
}

void take_step(const PainterRef& painter, SnapshotPacer::Step step) {
  switch (step.kind) {
    case SnapshotPacer::Step::Kind::nothing:
      return;
    case SnapshotPacer::Step::Kind::ask_now:
      webkit_web_view_get_snapshot(painter->view, WEBKIT_SNAPSHOT_REGION_VISIBLE,
                                   WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND, painter->cancellable, on_snapshot,
                                   new PainterRef(painter));
      return;
    case SnapshotPacer::Step::Kind::ask_at: {
      const std::int64_t wait_us = std::max<std::int64_t>(step.at - g_get_monotonic_time(), 0);
      painter->stop_planned_ask();
      painter->planned_ask = g_timeout_add_full(
          G_PRIORITY_DEFAULT, static_cast<guint>((wait_us + 999) / 1000),
          +[](gpointer data) -> gboolean {
            return guard_c_callback([data] {
              const PainterRef& due = *static_cast<PainterRef*>(data);
              due->planned_ask = 0;
              take_step(due, due->pacer.due(g_get_monotonic_time()));
              return G_SOURCE_REMOVE;
            });
          },
          new PainterRef(painter),
          +[](gpointer data) { guard_c_callback([data] { delete static_cast<PainterRef*>(data); }); });
      return;
    }
  }
}

// Runs after the window (and the view in it) drew: the last snapshot goes
// over the view's picture, and the page is snapshotted again (now or at the
// pacer's next time) in case the draw was for a change.
gboolean on_window_drawn(GtkWidget*, cairo_t* cr, gpointer data) {
  return guard_c_callback([&]() -> gboolean {
    const PainterRef& painter = *static_cast<PainterRef*>(data);
    GtkAllocation view_area;
    gtk_widget_get_allocation(GTK_WIDGET(painter->view), &view_area);
    if (painter->shown == nullptr && painter->blank) {
      cairo_save(cr);
      cairo_rectangle(cr, view_area.x, view_area.y, view_area.width, view_area.height);
      cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
      cairo_fill(cr);
      cairo_restore(cr);
    } else if (painter->shown != nullptr) {
      double x_scale = 1, y_scale = 1;
      cairo_surface_get_device_scale(painter->shown, &x_scale, &y_scale);
      // Only where the snapshot reaches: after the view grew, the rest stays
      // the view's own (fresh) picture until the next snapshot.
      const double width = std::min<double>(view_area.width, cairo_image_surface_get_width(painter->shown) / x_scale);
      const double height =
          std::min<double>(view_area.height, cairo_image_surface_get_height(painter->shown) / y_scale);
      cairo_save(cr);
      cairo_rectangle(cr, view_area.x, view_area.y, width, height);
      cairo_clip(cr);
      cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
      cairo_set_source_surface(cr, painter->shown, view_area.x, view_area.y);
      cairo_paint(cr);
      cairo_restore(cr);
    }
    take_step(painter, painter->pacer.drawn(g_get_monotonic_time()));
    return FALSE;
  });
}

}  // namespace

void paint_page_from_snapshots(GtkWidget* window, WebKitWebView* view) {
  auto painter = std::make_shared<SnapshotPainter>();
  painter->window = window;
  painter->view = view;
  painter->trace = meterlo::endpoints::is_test_build() && std::getenv("METERLO_TEST_TRACE_SNAPSHOTS") != nullptr;
  auto* holder = new PainterRef(painter);
  g_object_set_data_full(
      G_OBJECT(window), "meterlo-snapshot-painter", holder,
      +[](gpointer data) { guard_c_callback([data] { delete static_cast<PainterRef*>(data); }); });
  g_signal_connect_after(window, "draw", G_CALLBACK(on_window_drawn), holder);
  // What was shown before a hide is old news when the window shows again.
  g_signal_connect(window, "unmap", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     guard_c_callback([data] {
                       SnapshotPainter& hidden = **static_cast<PainterRef*>(data);
                       hidden.pacer.hidden();
                       hidden.stop_planned_ask();
                       hidden.drop_shown();
                       hidden.blank = true;
                     });
                   }),
                   holder);
  // Snapshots still on their way find the window gone and are dropped.
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     guard_c_callback([data] {
                       SnapshotPainter& gone = **static_cast<PainterRef*>(data);
                       gone.window = nullptr;
                       gone.stop_planned_ask();
                       g_cancellable_cancel(gone.cancellable);
                     });
                   }),
                   holder);
}

}  // namespace meterlo::shell
