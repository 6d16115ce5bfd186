// The floating widget as a window of the resident, drawn with cairo and
// Pango (floating_widget_painter.h): no web page, so the default settings
// (the widget shown) need no windows process and no WebKit while the main
// window is hidden.
//
// It follows what it shows as it changes: the settings, every usage answer
// of the program, the desktop's colour scheme, the available update. Each
// change builds the view (glance/floating_widget.h) afresh and draws it
// only when it differs from the one drawn. The only timers: the minute of
// the time view while it is on (the countdown), and while an update is
// available, the border's light that runs round the edge once when it
// appears and then once a minute.
//
// The window: undecorated, above the others, in neither the taskbar nor
// the pager, see-through outside its rounded box and at the settings'
// opacity under a compositor; without one (no owner of _NET_WM_CM_S<n>),
// whose X server would show the clear parts over black, cut to the box and
// opaque, following a compositor that starts or stops. Sized to the box,
// which keeps inside its monitor's work area (more columns, or the least
// used profiles folded into a count), at its anchor of its monitor or where
// the user dropped it, kept across starts until the settings choose a
// position again (widget/floating_widget_place.h). On a Wayland compositor
// that offers layer-shell it is a layer surface anchored to its monitor's
// edges, above the windows and never taking the keyboard. The pointer, by
// the rules of widget/widget_pointer.h: a press and a move past 5 px drags
// it (the window manager moves it; a layer surface the program moves
// itself), a right click switches between percentages and times to the
// reset, a double click opens the main window.
//
// Threads: the GTK thread only.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "glance/floating_widget.h"
#include "resident/floating_widget_painter.h"
#include "widget/floating_widget_place.h"
#include "widget/widget_pointer.h"

namespace meterlo::shell {

// The widget window's title, which tests and window rules find it by.
inline constexpr const char* kFloatingWidgetTitle = "Meterlo Widget";

class FloatingWidget {
 public:
  struct Hooks {
    // A double click: the main window shows, as the tray's "Open" does.
    std::function<void()> open_main;
    // Each new view, when it is built (test builds report it).
    std::function<void(const glance::FloatingWidgetView&)> drawn;
    // Each new view, once it is painted into the window (test builds time it).
    std::function<void(const glance::FloatingWidgetView&)> painted;
  };

  // `place_file`: where the place the user dropped the widget on is kept
  // across starts (none kept when empty).
  FloatingWidget(glance::TranslationTables tables, Hooks hooks, std::filesystem::path place_file = {});
  ~FloatingWidget();
  FloatingWidget(const FloatingWidget&) = delete;
  FloatingWidget& operator=(const FloatingWidget&) = delete;

  // The settings as saved, and whether the widget is to show (see
  // glance::floating_widget_shown).
  void set_settings(const settings::Settings& settings, bool shown);
  // A usage answer, failure or sign-in change of a profile.
  void result(const glance::UsageResult& result);
  // The display's monitors changed: the widget goes to its place on them.
  void monitors_changed();
  // The desktop prefers dark (the portal's scheme, or the GTK theme).
  void set_desktop_dark(bool dark);
  // An update is available (the update border shows).
  void set_update_available(bool available);

  bool shown() const;
  // The window's size in logical pixels (0 × 0 before the first layout).
  int width() const { return geometry_.width; }
  int height() const { return geometry_.height; }
  // The view drawn last; nullopt before the first.
  const std::optional<glance::FloatingWidgetView>& view() const { return view_; }
  GtkWidget* window() const { return window_; }
  // Whether the widget is a layer-shell surface (a Wayland compositor that
  // offers the protocol) rather than a window the program moves.
  bool layer_surface() const { return layer_surface_; }

  // Pointer input, as the window's events give it (also for tests).
  void toggle_time_view();

 private:
  std::vector<widget::FloatingMonitor> monitors() const;
  // The room the box may take on its monitor (see widget::floating_widget_room).
  WidgetRoom room() const;
  void act(const widget::PointerActions& actions, guint32 time);
  gboolean on_configure(GdkEventConfigure* event);
  void refresh();
  void apply_shape();
  void place();
  void keep_place();
  void write_place_now();
  void start_layer_move();
  void move_layer_surface(const widget::PointerPoint& to);
  void end_layer_move();
  void hide();
  void arm_minute();
  void light_changed();
  gboolean on_draw(cairo_t* cr);
  gboolean on_button_press(GdkEventButton* event);
  gboolean on_button_release(GdkEventButton* event);
  gboolean on_motion(GdkEventMotion* event);

  glance::TranslationTables tables_;
  Hooks hooks_;
  ProviderIcons icons_;
  FloatingWidgetPainter painter_;
  GtkWidget* window_ = nullptr;
  bool layer_surface_ = false;

  std::optional<settings::Settings> settings_;
  bool wanted_ = false;
  glance::WidgetUsage usage_;
  glance::AccountEmails emails_;
  bool desktop_dark_ = false;
  bool update_available_ = false;
  bool show_remaining_time_ = false;

  std::optional<glance::FloatingWidgetView> view_;
  // Counts the views built; the one painted last, for the painted hook.
  std::uint64_t view_number_ = 0;
  std::uint64_t painted_number_ = 0;
  WidgetRoom room_;  // that the geometry was laid out in
  WidgetGeometry geometry_;
  bool place_due_ = true;  // its size, its place's settings or the monitors changed
  widget::FloatingWidgetPlacement placement_;
  widget::WidgetPointer pointer_;
  // The kept place as last written (or read) and the writer of the file,
  // one write at a time in order, off the GTK thread.
  std::filesystem::path place_file_;
  std::optional<widget::KeptWidgetPlace> saved_place_;
  GThreadPool* place_writer_ = nullptr;
  guint place_timer_ = 0;
  // A layer surface's move, which the program makes itself: its top-left
  // corner on its monitor (the margins of the top and left edges) and the
  // pointer's place on the surface when the move began.
  struct LayerMove {
    std::size_t monitor = 0;
    shell::PlacePoint top_left;
    widget::PointerPoint grab;
  };
  std::optional<LayerMove> layer_move_;
  widget::PointerPoint layer_grab_;  // the last press, on the surface
  std::optional<widget::LayerPlace> layer_place_;

  guint minute_timer_ = 0;
  // The update border's light: the run now under way began at light_start_us_.
  guint light_every_timer_ = 0;
  guint light_frame_timer_ = 0;
  gint64 light_start_us_ = 0;
};

}  // namespace meterlo::shell
