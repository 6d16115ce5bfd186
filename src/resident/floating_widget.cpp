/*
 * Runs the floating usage widget: a small undecorated window kept above the others, as a
 * layer-shell surface where the compositor offers one. Settings, usage results, monitor changes
 * and theme changes each end in refresh, which builds a view, lays it out with painter_, resizes,
 * reshapes and places the window, and shows it. Pointer events go to pointer_, and the actions it
 * answers go through act to moves, drops, the time view and the main window. placement_ holds the
 * place and the one it keeps; a changed kept place is written to place_file_ on a one-thread pool
 * after the widget has stood still briefly. Timers redraw at each whole minute and run the update
 * border's light.
 */
#include "resident/floating_widget.h"

#include <gtk-layer-shell/gtk-layer-shell.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string_view>
#include <system_error>
#include <utility>

#include "connection/c_boundary.h"
#include "logger_setup/log.h"
#include "meterlo/write_atomic.h"

namespace meterlo::shell {
namespace {

// The update border's light: one run at once, then one a minute, drawn in
// steps of 80 ms (the page's pace); standing still in between.
constexpr guint kLightEverySeconds = 60;
constexpr guint kLightFrameMs = 80;
// How long the widget stands still after a drop before its place is written.
constexpr guint kPlaceSettleMs = 500;

// Wall-clock milliseconds (g_get_real_time gives microseconds), used only to line the minute timer
// up with whole minutes.
std::int64_t wall_now_ms() {
  return g_get_real_time() / 1000;
}

using TimerStep = gboolean (*)(FloatingWidget*);

// A timeout that calls `step` with the widget on the GTK thread.
guint add_timeout(guint ms, FloatingWidget* self, TimerStep step) {
  // Heap-held pair that the destroy notify frees whenever the source goes, whether the step
  // returns G_SOURCE_REMOVE or g_source_remove is called.
  struct Call {
    FloatingWidget* self;
    TimerStep step;
  };
  return g_timeout_add_full(
      G_PRIORITY_DEFAULT, ms,
      +[](gpointer data) -> gboolean {
        return guard_c_callback([&]() -> gboolean {
          auto* call = static_cast<Call*>(data);
          return call->step(call->self);
        });
      },
      new Call{self, step}, +[](gpointer data) { delete static_cast<Call*>(data); });
}

// The desktop's double-click time and distance.
widget::DoubleClickRule double_click_rule() {
  // DoubleClickRule keeps its own defaults when GTK has no settings or reports a value of zero or
  // less.
  widget::DoubleClickRule rule;
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return rule;
  gint time = 0;
  gint distance = 0;
  g_object_get(settings, "gtk-double-click-time", &time, "gtk-double-click-distance", &distance, nullptr);
  if (time > 0) rule.time_ms = static_cast<std::uint32_t>(time);
  if (distance > 0) rule.distance_px = distance;
  return rule;
}

widget::PointerButton button_of(guint button) {
  switch (button) {
    case GDK_BUTTON_PRIMARY:
      return widget::PointerButton::left;
    case GDK_BUTTON_MIDDLE:
      return widget::PointerButton::middle;
    case GDK_BUTTON_SECONDARY:
      return widget::PointerButton::right;
    // Any button beyond the three named ones maps to other.
    default:
      return widget::PointerButton::other;
  }
}

// One write of the kept place: its text, or none to remove the file.
struct PlaceWrite {
  std::filesystem::path file;
  std::optional<std::string> text;
};

// Runs on the pool's single thread, so writes happen one at a time; it takes ownership of the
// PlaceWrite and frees it on return.
void write_place(gpointer data, gpointer) {
  const std::unique_ptr<PlaceWrite> write(static_cast<PlaceWrite*>(data));
  if (write->text) {
    std::error_code error;
    // A failure to create the folder is not reported here; if the folder is missing, write_atomic
    // then fails and warns.
    std::filesystem::create_directories(write->file.parent_path(), error);
    if (auto written = meterlo::write_atomic(write->file, *write->text); !written) {
      METERLO_LOG_WARN("FloatingWidget::keep_place", "Failed to keep the widget's place(path: {}, error: {})",
                       write->file.string(), written.error());
    }
    return;
  }
  std::error_code error;
  // A file that is already gone sets no error, so forgetting a place twice stays quiet.
  std::filesystem::remove(write->file, error);
  if (error) {
    METERLO_LOG_WARN("FloatingWidget::keep_place", "Failed to forget the widget's place(path: {}, error: {})",
                     write->file.string(), error.message());
  }
}

// The place kept by an earlier start; nullopt without one (or with a file
// that holds none, which the next drop replaces).
std::optional<widget::KeptWidgetPlace> read_place(const std::filesystem::path& file) {
  if (file.empty()) return std::nullopt;
  gchar* text = nullptr;
  gsize length = 0;
  // A file that is absent or cannot be read gives nullopt without a warning; only content that
  // does not parse is warned about.
  if (!g_file_get_contents(file.c_str(), &text, &length, nullptr)) return std::nullopt;
  auto kept = widget::read_kept_widget_place(std::string_view(text, length));
  // The buffer is freed only after the parse, since the string_view points into it.
  g_free(text);
  if (!kept) {
    METERLO_LOG_WARN("FloatingWidget", "The widget's kept place is unreadable; it stands at its anchor(path: {})",
                     file.string());
  }
  return kept;
}

}  // namespace

FloatingWidget::FloatingWidget(glance::TranslationTables tables, Hooks hooks, std::filesystem::path place_file)
    : tables_(std::move(tables)),
      hooks_(std::move(hooks)),
      icons_(ProviderIcons::load()),
      pointer_(double_click_rule()),
      place_file_(std::move(place_file)) {
  // An empty place file means no kept place and no writer thread. keep_place and write_place_now
  // then do nothing.
  if (!place_file_.empty()) {
    // At most one thread, not exclusive: file writes leave the GTK thread and never run side by
    // side.
    place_writer_ = g_thread_pool_new(write_place, nullptr, 1, FALSE, nullptr);
    saved_place_ = read_place(place_file_);
    // placement_ starts from the kept place before the first placement uses it.
    if (saved_place_) placement_.restore(*saved_place_);
  }
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* w = GTK_WINDOW(window_);
  // Where the compositor offers layer-shell (sway, Hyprland, river, KDE
  // Plasma), the widget is a layer surface: Wayland lets no program place
  // or raise its own windows, and an ordinary one would open where the
  // compositor likes, decorated, and take the focus.
  layer_surface_ = gtk_layer_is_supported();
  if (layer_surface_) {
    gtk_layer_init_for_window(w);
    gtk_layer_set_namespace(w, "meterlo-widget");
    gtk_layer_set_layer(w, GTK_LAYER_SHELL_LAYER_TOP);
    // With keyboard mode none the surface never takes the keyboard.
    gtk_layer_set_keyboard_mode(w, GTK_LAYER_SHELL_KEYBOARD_MODE_NONE);
    // With exclusive zone 0, other surfaces do not make room for the widget.
    gtk_layer_set_exclusive_zone(w, 0);
  }
  gtk_window_set_title(w, kFloatingWidgetTitle);
  gtk_window_set_decorated(w, FALSE);
  gtk_window_set_resizable(w, FALSE);
  gtk_window_set_keep_above(w, TRUE);
  gtk_window_set_skip_taskbar_hint(w, TRUE);
  gtk_window_set_skip_pager_hint(w, TRUE);
  gtk_window_set_focus_on_map(w, FALSE);
  gtk_window_set_deletable(w, FALSE);
  // See-through outside the rounded box wherever a compositor blends it.
  if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window_)); visual != nullptr) {
    gtk_widget_set_visual(window_, visual);
  }
  // App-paintable: GTK paints no background, and on_draw clears and paints the whole window
  // itself.
  gtk_widget_set_app_paintable(window_, TRUE);
  // Press, release and motion are all needed by pointer_, which turns them into clicks, double
  // clicks and drags.
  gtk_widget_add_events(window_, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK);
  g_signal_connect(window_, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer data) -> gboolean {
                     return guard_c_callback([&] { return static_cast<FloatingWidget*>(data)->on_draw(cr); });
                   }),
                   this);
  g_signal_connect(
      window_, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, gpointer data) -> gboolean {
        return guard_c_callback([&] { return static_cast<FloatingWidget*>(data)->on_button_press(event); });
      }),
      this);
  g_signal_connect(
      window_, "button-release-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, gpointer data) -> gboolean {
        return guard_c_callback([&] { return static_cast<FloatingWidget*>(data)->on_button_release(event); });
      }),
      this);
  g_signal_connect(window_, "motion-notify-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventMotion* event, gpointer data) -> gboolean {
                     return guard_c_callback([&] { return static_cast<FloatingWidget*>(data)->on_motion(event); });
                   }),
                   this);
  g_signal_connect(window_, "configure-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventConfigure* event, gpointer data) -> gboolean {
                     return guard_c_callback([&] { return static_cast<FloatingWidget*>(data)->on_configure(event); });
                   }),
                   this);
  g_signal_connect(window_, "realize", G_CALLBACK(+[](GtkWidget* widget, gpointer) {
                     guard_c_callback([&] {
                       // The page's move cursor over the whole box.
                       GdkCursor* cursor = gdk_cursor_new_from_name(gtk_widget_get_display(widget), "move");
                       if (cursor != nullptr) {
                         gdk_window_set_cursor(gtk_widget_get_window(widget), cursor);
                         g_object_unref(cursor);
                       }
                     });
                   }),
                   nullptr);
  // Both the shape and the opaque fallback in on_draw depend on compositing, so both are redone
  // when a compositor starts or stops. The destructor disconnects this handler by its data, since
  // the screen is not destroyed with the window.
  g_signal_connect_swapped(gtk_widget_get_screen(window_), "composited-changed", G_CALLBACK(+[](gpointer data) {
                             guard_c_callback([&] {
                               auto* self = static_cast<FloatingWidget*>(data);
                               self->apply_shape();
                               gtk_widget_queue_draw(self->window_);
                             });
                           }),
                           this);
  // Closing it from a window list only hides it until the settings show it again.
  g_signal_connect(window_, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);
}

FloatingWidget::~FloatingWidget() {
  // Every timer is removed first, since each callback holds this pointer.
  for (guint* timer : {&minute_timer_, &light_every_timer_, &light_frame_timer_}) {
    if (*timer != 0) g_source_remove(std::exchange(*timer, 0));
  }
  g_signal_handlers_disconnect_by_data(gtk_widget_get_screen(window_), this);
  gtk_widget_destroy(window_);
  // A drop just before the quit is kept: the writes end first.
  if (place_timer_ != 0) {
    g_source_remove(std::exchange(place_timer_, 0));
    write_place_now();
  }
  // Freed with immediate FALSE and wait TRUE: writes already queued run to the end before the pool
  // goes, including the one just pushed.
  if (place_writer_ != nullptr) g_thread_pool_free(place_writer_, FALSE, TRUE);
}

void FloatingWidget::set_settings(const settings::Settings& settings, bool shown) {
  // Only the first settings or a change of position or monitor forces a new placement; other
  // changes only rebuild the view.
  if (!settings_ || settings_->widget_position != settings.widget_position ||
      settings_->widget_monitor_id != settings.widget_monitor_id) {
    place_due_ = true;
  }
  settings_ = settings;
  wanted_ = shown;
  // What the settings no longer name is no longer the widget's.
  std::erase_if(usage_, [&](const auto& entry) {
    return std::none_of(settings.provider_profiles.begin(), settings.provider_profiles.end(),
                        [&](const settings::ProviderProfile& p) { return p.id == entry.first; });
  });
  refresh();
}

void FloatingWidget::result(const glance::UsageResult& result) {
  // A forgotten result drops the e-mail even if it carried one, since the erase comes after the
  // store.
  if (result.account_email) emails_[result.profile_id] = *result.account_email;
  if (result.kind == glance::UsageResult::Kind::forgotten) emails_.erase(result.profile_id);
  // Redraws only when take_usage_result reports that the usage changed.
  if (glance::take_usage_result(usage_, result)) refresh();
}

void FloatingWidget::monitors_changed() {
  // The monitor set changed, so the anchored place is worked out again.
  place_due_ = true;
  refresh();
}

void FloatingWidget::set_desktop_dark(bool dark) {
  if (dark == desktop_dark_) return;
  desktop_dark_ = dark;
  refresh();
}

void FloatingWidget::set_update_available(bool available) {
  if (available == update_available_) return;
  update_available_ = available;
  refresh();
}

bool FloatingWidget::shown() const {
  return gtk_widget_get_visible(window_);
}

void FloatingWidget::toggle_time_view() {
  show_remaining_time_ = !show_remaining_time_;
  refresh();
}

void FloatingWidget::refresh() {
  // Without settings, or when not wanted, the widget hides and drops its view. arm_minute and
  // light_changed then stop their timers, since both need a view.
  if (!settings_ || !wanted_) {
    hide();
    view_.reset();
    arm_minute();
    light_changed();
    return;
  }
  const glance::GlanceTexts texts(tables_, settings_->language);
  glance::FloatingWidgetView view = glance::floating_widget_view(
      {*settings_, usage_, emails_, texts, std::chrono::system_clock::now(), show_remaining_time_,
       glance::widget_dark(settings_->main_window_color_mode, desktop_dark_), update_available_});
  // view_number_ counts content changes only, so the painted hook fires once for each new view and
  // not for each redraw.
  const bool changed = !view_ || *view_ != view;
  const WidgetRoom room = this->room();
  // The layout is redone for a new view or for new room on the monitor; a change of room alone
  // leaves view_number_ and the drawn hook alone.
  if (changed || room != room_) {
    view_ = std::move(view);
    room_ = room;
    if (changed) ++view_number_;
    const WidgetGeometry geometry = painter_.layout(*view_, room_);
    // Only a change of size resets the window's size and shape and calls for a new placement, as
    // the anchored place depends on the size.
    const bool resized = geometry.width != geometry_.width || geometry.height != geometry_.height;
    geometry_ = geometry;
    if (resized) {
      gtk_widget_set_size_request(window_, geometry_.width, geometry_.height);
      gtk_window_resize(GTK_WINDOW(window_), geometry_.width, geometry_.height);
      apply_shape();
      place_due_ = true;
    }
    std::string names;
    // Profile names are joined by newlines; with none, the tooltip is cleared.
    for (const auto& profile : view_->profiles) names += (names.empty() ? "" : "\n") + profile.name;
    gtk_widget_set_tooltip_text(window_, names.empty() ? nullptr : names.c_str());
    gtk_widget_queue_draw(window_);
    if (changed && hooks_.drawn) hooks_.drawn(*view_);
  }
  // Every show from hidden is preceded by a placement.
  if (!shown()) place_due_ = true;
  if (place_due_) place();
  if (!shown()) gtk_widget_show(window_);
  arm_minute();
  light_changed();
}

void FloatingWidget::hide() {
  if (!shown()) return;
  gtk_widget_hide(window_);
}

std::vector<widget::FloatingMonitor> FloatingWidget::monitors() const {
  std::vector<widget::FloatingMonitor> out;
  GdkDisplay* display = gtk_widget_get_display(window_);
  // gdk_display_get_primary_monitor may return null; the first monitor then counts as primary.
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  const int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    GdkRectangle geometry{};
    GdkRectangle work{};
    gdk_monitor_get_geometry(monitor, &geometry);
    gdk_monitor_get_workarea(monitor, &work);
    // Logical geometry times scale gives physical pixels. For example, a 1920×1080 monitor at x
    // 1920 with scale 2 reports 3840×2160 at x 3840, while the work area below stays in logical
    // pixels.
    const int scale = gdk_monitor_get_scale_factor(monitor);
    // As the shell reports monitors to the pages: physical pixels, whose
    // identifiers widgetMonitorId stores.
    app::ShellMonitor shell_monitor;
    shell_monitor.x = geometry.x * scale;
    shell_monitor.y = geometry.y * scale;
    shell_monitor.width = static_cast<std::uint32_t>(std::max(0, geometry.width * scale));
    shell_monitor.height = static_cast<std::uint32_t>(std::max(0, geometry.height * scale));
    shell_monitor.scale_factor = scale;
    if (const char* model = gdk_monitor_get_model(monitor); model != nullptr) shell_monitor.name = model;
    out.push_back(widget::floating_monitor(shell_monitor, shell::PlaceRect{work.x, work.y, work.width, work.height},
                                           monitor == primary || (primary == nullptr && i == 0)));
  }
  return out;
}

WidgetRoom FloatingWidget::room() const {
  // The monitor its settings name: the one its anchor stands on.
  const auto all = monitors();
  const widget::FloatingMonitor* monitor = widget::floating_widget_monitor(settings_->widget_monitor_id, all);
  // If no monitor is found, a default WidgetRoom is returned.
  if (monitor == nullptr) return WidgetRoom{};
  const widget::WidgetSize size = widget::floating_widget_room(*monitor);
  return WidgetRoom{size.width, size.height};
}

void FloatingWidget::place() {
  // The flag is cleared first, so a placement that fails is not retried until something sets it
  // again.
  place_due_ = false;
  const widget::WidgetSize size{geometry_.width, geometry_.height};
  if (layer_surface_) {
    // layer_place gives anchors and margins, or nothing when no place can be made. keep_place runs
    // either way, so a changed kept place is still written.
    const auto layer =
        placement_.layer_place(settings_->widget_position, settings_->widget_monitor_id, size, monitors());
    keep_place();
    if (!layer) return;
    pointer_.placed();
    // Any layer move in progress is dropped; the new anchors replace it.
    layer_move_.reset();
    layer_place_ = layer;
    GtkWindow* w = GTK_WINDOW(window_);
    // layer->monitor is an index into the display's monitors, in the same order monitors() builds
    // its list.
    gtk_layer_set_monitor(w,
                          gdk_display_get_monitor(gtk_widget_get_display(window_), static_cast<int>(layer->monitor)));
    const std::pair<GtkLayerShellEdge, std::pair<bool, int>> edges[] = {
        {GTK_LAYER_SHELL_EDGE_TOP, {layer->top, layer->margin_top}},
        {GTK_LAYER_SHELL_EDGE_BOTTOM, {layer->bottom, layer->margin_bottom}},
        {GTK_LAYER_SHELL_EDGE_LEFT, {layer->left, layer->margin_left}},
        {GTK_LAYER_SHELL_EDGE_RIGHT, {layer->right, layer->margin_right}},
    };
    for (const auto& [edge, anchored] : edges) {
      gtk_layer_set_anchor(w, edge, anchored.first);
      gtk_layer_set_margin(w, edge, anchored.second);
    }
    return;
  }
  const auto point = placement_.place(settings_->widget_position, settings_->widget_monitor_id, size, monitors());
  keep_place();
  if (!point) return;
  pointer_.placed();
  gtk_window_move(GTK_WINDOW(window_), point->x, point->y);
}

void FloatingWidget::keep_place() {
  // There is nothing to do without a writer, or when the kept place equals what was last written.
  if (place_writer_ == nullptr || placement_.kept() == saved_place_) return;
  // A move reports a drop at every step: the file is written once the
  // widget has stood still a moment.
  if (place_timer_ != 0) g_source_remove(std::exchange(place_timer_, 0));
  place_timer_ = add_timeout(
      kPlaceSettleMs, this, +[](FloatingWidget* self) -> gboolean {
        self->place_timer_ = 0;
        self->write_place_now();
        return G_SOURCE_REMOVE;
      });
}

void FloatingWidget::write_place_now() {
  auto kept = placement_.kept();
  // Checked again when the timer fires, since a later drop may have brought the place back to what
  // is saved.
  if (kept == saved_place_) return;
  saved_place_ = kept;
  // text stays nullopt when placement_ keeps no place, and write_place then removes the file.
  auto* write = new PlaceWrite{place_file_, std::nullopt};
  if (kept) write->text = widget::kept_widget_place_json(*kept);
  // The pool thread takes ownership of the write.
  g_thread_pool_push(place_writer_, write, nullptr);
}

void FloatingWidget::move_layer_surface(const widget::PointerPoint& to) {
  // The surface moves under the pointer: its place on the surface comes
  // back to where it took hold once the compositor has moved it.
  layer_move_->top_left.x += static_cast<int>(std::lround(to.x - layer_move_->grab.x));
  layer_move_->top_left.y += static_cast<int>(std::lround(to.y - layer_move_->grab.y));
  GtkWindow* w = GTK_WINDOW(window_);
  // Anchored to top and left only, so the two margins are the surface's top-left corner inside its
  // monitor.
  for (const auto edge : {GTK_LAYER_SHELL_EDGE_BOTTOM, GTK_LAYER_SHELL_EDGE_RIGHT}) {
    gtk_layer_set_anchor(w, edge, FALSE);
    gtk_layer_set_margin(w, edge, 0);
  }
  gtk_layer_set_anchor(w, GTK_LAYER_SHELL_EDGE_TOP, TRUE);
  gtk_layer_set_anchor(w, GTK_LAYER_SHELL_EDGE_LEFT, TRUE);
  gtk_layer_set_margin(w, GTK_LAYER_SHELL_EDGE_TOP, layer_move_->top_left.y);
  gtk_layer_set_margin(w, GTK_LAYER_SHELL_EDGE_LEFT, layer_move_->top_left.x);
}

void FloatingWidget::apply_shape() {
  if (geometry_.width <= 0 || geometry_.height <= 0) return;
  // The rounded box: where the pointer reaches the widget, and without a
  // compositor to blend the clear corners, the window's own outline.
  cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, geometry_.width, geometry_.height);
  cairo_t* cr = cairo_create(mask);
  // The radius of the box's rounded corners, in pixels.
  const double r = 8;
  const double w = geometry_.width;
  const double h = geometry_.height;
  cairo_new_sub_path(cr);
  cairo_arc(cr, w - r, r, r, -M_PI / 2, 0);
  cairo_arc(cr, w - r, h - r, r, 0, M_PI / 2);
  cairo_arc(cr, r, h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, r, r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
  // Without antialiasing each mask pixel is fully in or fully out, so the region follows the arcs
  // exactly.
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  cairo_fill(cr);
  cairo_destroy(cr);
  cairo_region_t* region = gdk_cairo_region_create_from_surface(mask);
  cairo_surface_destroy(mask);
  // The input shape is always set, so clicks on the clear corners pass through to whatever lies
  // below.
  gtk_widget_input_shape_combine_region(window_, region);
  const bool composited = gdk_screen_is_composited(gtk_widget_get_screen(window_));
  // The visible outline is cut only without a compositor; null removes any earlier cut once one
  // runs.
  gtk_widget_shape_combine_region(window_, composited ? nullptr : region);
  cairo_region_destroy(region);
}

gboolean FloatingWidget::on_draw(cairo_t* cr) {
  cairo_save(cr);
  // SOURCE with a clear colour wipes the buffer to transparent, so the corners start empty on
  // every frame.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(cr, 0, 0, 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
  if (!view_) return TRUE;
  WidgetPaintState state;
  // Light time is given only while a run's frame timer is active; otherwise light_elapsed_s keeps
  // its default.
  if (light_frame_timer_ != 0)
    state.light_elapsed_s = static_cast<double>(g_get_monotonic_time() - light_start_us_) / 1e6;
  if (gdk_screen_is_composited(gtk_widget_get_screen(window_))) {
    painter_.paint(cr, *view_, geometry_, icons_, state);
  } else {
    // No compositing manager blends the window with what lies under it: the
    // X server shows a see-through box over black, so it is drawn opaque
    // until one starts (composited-changed draws it again).
    glance::FloatingWidgetView opaque = *view_;
    opaque.opacity = 1.0;
    painter_.paint(cr, opaque, geometry_, icons_, state);
  }
  // The painted hook reports each new view once, on its first paint.
  if (painted_number_ != view_number_) {
    painted_number_ = view_number_;
    if (hooks_.painted) hooks_.painted(*view_);
  }
  return TRUE;
}

gboolean FloatingWidget::on_button_press(GdkEventButton* event) {
  // GDK's double-press events come besides the plain ones: the rules count clicks themselves.
  if (event->type != GDK_BUTTON_PRESS) return TRUE;
  // The surface-relative press point is kept as the grab a layer move starts from; the rules get
  // root coordinates.
  layer_grab_ = widget::PointerPoint{event->x, event->y};
  act(pointer_.press(button_of(event->button), widget::PointerPoint{event->x_root, event->y_root}, event->time),
      event->time);
  return TRUE;
}

gboolean FloatingWidget::on_button_release(GdkEventButton* event) {
  // A release ends a layer move before the rules see it, so the drop comes from the last position.
  if (layer_move_) end_layer_move();
  act(pointer_.release(button_of(event->button), widget::PointerPoint{event->x_root, event->y_root}), event->time);
  return TRUE;
}

gboolean FloatingWidget::on_motion(GdkEventMotion* event) {
  if (layer_move_) {
    // While button 1 is held, the surface keeps moving; once it is up, the move ends here as it
    // would on release.
    if ((event->state & GDK_BUTTON1_MASK) != 0) {
      move_layer_surface(widget::PointerPoint{event->x, event->y});
      return TRUE;
    }
    end_layer_move();
  }
  act(pointer_.motion(widget::PointerPoint{event->x_root, event->y_root}, (event->state & GDK_BUTTON1_MASK) != 0),
      event->time);
  return TRUE;
}

gboolean FloatingWidget::on_configure(GdkEventConfigure* event) {
  // A layer surface learns nothing of its place from the compositor: its
  // moves are the program's own (end_layer_move).
  if (layer_surface_) return FALSE;
  // Each configure reports the window's position to pointer_; returning FALSE lets GTK go on
  // handling the event.
  act(pointer_.window_moved(shell::PlacePoint{event->x, event->y}), GDK_CURRENT_TIME);
  return FALSE;
}

void FloatingWidget::act(const widget::PointerActions& actions, guint32 time) {
  // A drop updates placement_ with the current size and monitors; keep_place then schedules the
  // write.
  if (actions.keep_place) {
    placement_.dropped(*actions.keep_place, widget::WidgetSize{geometry_.width, geometry_.height}, monitors());
    keep_place();
  }
  if (actions.start_move && layer_surface_) {
    start_layer_move();
  } else if (actions.start_move) {
    // Some window managers refuse to move a window kept above the others:
    // it is let go for the move and kept above again.
    GtkWindow* w = GTK_WINDOW(window_);
    gtk_window_set_keep_above(w, FALSE);
    gtk_window_begin_move_drag(w, GDK_BUTTON_PRIMARY, static_cast<int>(actions.start_move->x),
                               static_cast<int>(actions.start_move->y), time);
    gtk_window_set_keep_above(w, TRUE);
  }
  // The time view is toggled by a click that pointer_ recognises; refresh redraws and arms or
  // stops the minute timer.
  if (actions.toggle_time_view) toggle_time_view();
  if (actions.open_main_window && hooks_.open_main) hooks_.open_main();
}

void FloatingWidget::start_layer_move() {
  if (!layer_place_) return;
  const auto list = monitors();
  // A monitor index beyond the current list, after a monitor is gone, starts no move.
  if (layer_place_->monitor >= list.size()) return;
  // Where the compositor put the surface, from its anchors and margins.
  const shell::PlaceRect& area = list[layer_place_->monitor].place.geometry;
  // Gives the offset along one axis. A low anchor uses its margin, a high anchor counts back from
  // the far edge, and no anchor centres. For example, room 1920 and length 300 give 810 when
  // centred, or 1600 when anchored high with margin 20.
  const auto along = [](bool low, bool high, int margin_low, int margin_high, int room, int length) {
    if (low) return margin_low;
    if (high) return room - length - margin_high;
    return (room - length) / 2;
  };
  LayerMove move;
  move.monitor = layer_place_->monitor;
  move.top_left.x = along(layer_place_->left, layer_place_->right, layer_place_->margin_left,
                          layer_place_->margin_right, area.width, geometry_.width);
  move.top_left.y = along(layer_place_->top, layer_place_->bottom, layer_place_->margin_top,
                          layer_place_->margin_bottom, area.height, geometry_.height);
  move.grab = layer_grab_;
  layer_move_ = move;
}

void FloatingWidget::end_layer_move() {
  // layer_move_ is cleared before refresh runs, so place no longer sees a move in progress.
  const LayerMove move = *std::exchange(layer_move_, std::nullopt);
  const auto list = monitors();
  if (move.monitor >= list.size()) return;
  const shell::PlaceRect& area = list[move.monitor].place.geometry;
  const widget::WidgetSize size{geometry_.width, geometry_.height};
  // The monitor's origin plus top_left gives the drop in the coordinates of the monitor list.
  placement_.dropped(shell::PlacePoint{area.x + move.top_left.x, area.y + move.top_left.y}, size, list);
  keep_place();
  // Anchored as the drop now is (its top and left edges, inside its monitor).
  place_due_ = true;
  refresh();
}

void FloatingWidget::arm_minute() {
  const bool wanted = view_ && show_remaining_time_;
  if (!wanted) {
    if (minute_timer_ != 0) g_source_remove(std::exchange(minute_timer_, 0));
    return;
  }
  // An armed timer is left alone, so repeated refreshes do not push the next tick back.
  if (minute_timer_ != 0) return;
  // At the next whole minute of the wall clock, as the page counted.
  const auto wait = static_cast<guint>(60'000 - wall_now_ms() % 60'000);
  minute_timer_ = add_timeout(
      wait, this, +[](FloatingWidget* self) -> gboolean {
        self->minute_timer_ = 0;
        // The timer fires once; refresh calls arm_minute, which arms the next whole minute.
        self->refresh();
        return G_SOURCE_REMOVE;
      });
}

void FloatingWidget::light_changed() {
  const bool wanted = view_ && view_->update_border;
  if (!wanted) {
    for (guint* timer : {&light_every_timer_, &light_frame_timer_}) {
      if (*timer != 0) g_source_remove(std::exchange(*timer, 0));
    }
    return;
  }
  // A schedule already running is left as it is.
  if (light_every_timer_ != 0) return;
  auto start_run = +[](FloatingWidget* self) -> gboolean {
    // A run that is still drawing is not restarted; the every-minute timer keeps going.
    if (self->light_frame_timer_ != 0) return G_SOURCE_CONTINUE;
    self->light_start_us_ = g_get_monotonic_time();
    self->light_frame_timer_ = add_timeout(
        kLightFrameMs, self, +[](FloatingWidget* widget) -> gboolean {
          gtk_widget_queue_draw(widget->window_);
          const double elapsed = static_cast<double>(g_get_monotonic_time() - widget->light_start_us_) / 1e6;
          // Frames continue until the run's length has passed. The timer is cleared before the
          // last queued draw, so that draw paints without the light.
          if (elapsed < update_light_run_seconds()) return G_SOURCE_CONTINUE;
          widget->light_frame_timer_ = 0;
          return G_SOURCE_REMOVE;
        });
    gtk_widget_queue_draw(self->window_);
    return G_SOURCE_CONTINUE;
  };
  // start_run returns G_SOURCE_CONTINUE, so the same function serves for the first run now and as
  // the repeating minute timer.
  start_run(this);
  light_every_timer_ = add_timeout(kLightEverySeconds * 1000, this, start_run);
}

}  // namespace meterlo::shell
