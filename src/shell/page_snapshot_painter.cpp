#include "shell/page_snapshot_painter.h"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "shell/c_boundary.h"

namespace meterlo::shell {
namespace {

struct SnapshotPainter {
  GtkWidget* window = nullptr;  // null once the window is destroyed
  WebKitWebView* view = nullptr;
  GCancellable* cancellable = g_cancellable_new();
  cairo_surface_t* shown = nullptr;  // the last snapshot, painted over the view
  bool in_flight = false;
  bool again = false;  // the window drew while a snapshot was on its way

  SnapshotPainter() = default;
  SnapshotPainter(const SnapshotPainter&) = delete;
  SnapshotPainter& operator=(const SnapshotPainter&) = delete;
  ~SnapshotPainter() {
    if (shown != nullptr) cairo_surface_destroy(shown);
    g_object_unref(cancellable);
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

void request_snapshot(const PainterRef& painter);

void on_snapshot(GObject* source, GAsyncResult* result, gpointer data) {
  guard_c_callback([&] {
    std::unique_ptr<PainterRef> holder(static_cast<PainterRef*>(data));
    SnapshotPainter& painter = **holder;
    GError* error = nullptr;
    cairo_surface_t* snapshot = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (error != nullptr) g_error_free(error);
    painter.in_flight = false;
    if (painter.window == nullptr) {
      if (snapshot != nullptr) cairo_surface_destroy(snapshot);
      return;
    }
    // A failed snapshot (a page still loading) leaves the view's own
    // picture or the last snapshot; the next draw asks again.
    if (snapshot != nullptr && cairo_surface_get_type(snapshot) == CAIRO_SURFACE_TYPE_IMAGE &&
        !same_pixels(snapshot, painter.shown)) {
      match_view_scale(snapshot, painter.view);
      if (painter.shown != nullptr) cairo_surface_destroy(painter.shown);
      painter.shown = snapshot;
      gtk_widget_queue_draw(painter.window);
    } else if (snapshot != nullptr) {
      cairo_surface_destroy(snapshot);
    }
    if (painter.again) {
      painter.again = false;
      request_snapshot(*holder);
    }
  });
}

void request_snapshot(const PainterRef& painter) {
  if (painter->in_flight) {
    painter->again = true;
    return;
  }
  painter->in_flight = true;
  webkit_web_view_get_snapshot(painter->view, WEBKIT_SNAPSHOT_REGION_VISIBLE,
                               WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND, painter->cancellable, on_snapshot,
                               new PainterRef(painter));
}

// Runs after the window (and the view in it) drew: the last snapshot goes
// over the view's picture, and the page is snapshotted again in case the
// draw was for a change.
gboolean on_window_drawn(GtkWidget*, cairo_t* cr, gpointer data) {
  return guard_c_callback([&]() -> gboolean {
    const PainterRef& painter = *static_cast<PainterRef*>(data);
    if (painter->shown != nullptr) {
      GtkAllocation view_area;
      gtk_widget_get_allocation(GTK_WIDGET(painter->view), &view_area);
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
    request_snapshot(painter);
    return FALSE;
  });
}

}  // namespace

void paint_page_from_snapshots(GtkWidget* window, WebKitWebView* view) {
  auto painter = std::make_shared<SnapshotPainter>();
  painter->window = window;
  painter->view = view;
  auto* holder = new PainterRef(painter);
  g_object_set_data_full(
      G_OBJECT(window), "meterlo-snapshot-painter", holder,
      +[](gpointer data) { guard_c_callback([data] { delete static_cast<PainterRef*>(data); }); });
  g_signal_connect_after(window, "draw", G_CALLBACK(on_window_drawn), holder);
  // Snapshots still on their way find the window gone and are dropped.
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     guard_c_callback([data] {
                       SnapshotPainter& gone = **static_cast<PainterRef*>(data);
                       gone.window = nullptr;
                       g_cancellable_cancel(gone.cancellable);
                     });
                   }),
                   holder);
}

}  // namespace meterlo::shell
