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
// the pager, see-through outside its rounded box under a compositor (cut
// to the box without one), sized to the box, which keeps inside its
// monitor's work area (more columns, or the least used profiles folded
// into a count), at its anchor of its monitor
// or where the user dropped it (widget/floating_widget_place.h). The
// pointer, by the rules of widget/widget_pointer.h: a press and a move past
// 5 px drags it (the window manager moves it), a right click switches
// between percentages and times to the reset, a double click opens the
// main window.
//
// Threads: the GTK thread only.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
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

  FloatingWidget(glance::TranslationTables tables, Hooks hooks);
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

  guint minute_timer_ = 0;
  // The update border's light: the run now under way began at light_start_us_.
  guint light_every_timer_ = 0;
  guint light_frame_timer_ = 0;
  gint64 light_start_us_ = 0;
};

}  // namespace meterlo::shell
