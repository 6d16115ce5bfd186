// The notification-area icon with its two-item menu. GTK thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_context.h"
#include "glance/glance_texts.h"
#include "glance/tray_usage.h"
#include "meterlo/result.h"

typedef struct _GdkPixbuf GdkPixbuf;

namespace meterlo::shell {

// Tray menu item ids.
inline constexpr std::string_view kTrayShowId = "show";
inline constexpr std::string_view kTrayQuitId = "quit";

// The menu's two labels, in the settings' language.
struct TrayMenuLabels {
  std::string show;
  std::string quit;
  bool operator==(const TrayMenuLabels&) const = default;
};

// The labels in the language of `texts`.
TrayMenuLabels tray_menu_labels(const glance::GlanceTexts& texts);

class Tray {
 public:
  virtual ~Tray() = default;
  // Whether a panel shows the icon now.
  virtual bool shown() const = 0;
  // Calls `done(true)` as soon as a panel shows the icon (at once when one
  // does already), else `done(false)` once `grace` has passed without one.
  // One wait at a time.
  virtual void wait_until_shown(std::chrono::milliseconds grace, std::function<void(bool shown)> done) = 0;
  // Calls `listener` with each change of shown() from now on: a panel or
  // tray that comes or goes.
  virtual void on_shown_changed(std::function<void(bool shown)> listener) = 0;
  // Draws the pinned profiles' usage into the icon and gives it the
  // tooltip; nullopt (or no profile): the program's icon, no tooltip.
  virtual void show_usage(const std::optional<glance::TrayUsage>& usage) = 0;
  // Relabels the menu (the language changed); panels are told.
  virtual void set_menu_labels(const TrayMenuLabels& labels) = 0;
};

// The program's icon as a new pixbuf (the caller unrefs it). GTK thread.
GdkPixbuf* program_icon(const app::AppContext& context);

// What the icon's clicks do. GTK thread.
struct TrayActions {
  // A released left click (it toggles the main window).
  std::function<void()> click;
  // A menu item was chosen: kTrayShowId or kTrayQuitId.
  std::function<void(const std::string& item_id)> menu;
};

// Builds the icon and its menu ("Open Meterlo", "Quit" in the language of
// `labels`). Panels that speak
// StatusNotifierItem get the item and its exported menu; while none is on
// the session bus, an XEmbed tray gets a GTK status icon. Either way a left
// click calls `actions.click` and the right button opens the menu.
meterlo::Result<std::unique_ptr<Tray>, std::string> build_tray(const app::AppContext& context, TrayActions actions,
                                                               const TrayMenuLabels& labels);

}  // namespace meterlo::shell
