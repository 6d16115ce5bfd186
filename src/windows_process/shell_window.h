// The program's windows: each a GTK window holding a WebKit view of the
// embedded web UI, created hidden from the context's window list.
//
// Threads: GTK thread only.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/app_context.h"
#include "windows_process/window_place.h"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace meterlo::shell {

struct ShellWindow {
  std::string label;
  GtkWidget* window = nullptr;  // null once the window is closed
  WebKitWebView* view = nullptr;
  const app::WindowConfig* config = nullptr;
  // Size limits the page set (set_min_size / set_max_size).
  int hint_flags = 0;
  GdkGeometry geometry{};
  // The size last asked for (logical pixels) until the next configure
  // event: gtk_window_get_size answers the old size of a mapped window
  // until the X server has configured it.
  std::optional<std::pair<int, int>> requested_size;
  // The size of the last request, answered or not.
  std::optional<std::pair<int, int>> last_requested_size;
  // The main window stands where the user left it: shown again after a
  // hide, it goes back to that place (`place`), and it stays inside its
  // monitor's work area (`work_area`) as it grows.
  bool keeps_place = false;
  std::optional<WindowPlace> place;
  std::optional<PlaceRect> work_area;
  // The position last asked for (logical pixels) until the next configure
  // event, as for the size.
  std::optional<std::pair<int, int>> requested_position;
  // Where the last configure event put the window (root coordinates).
  std::optional<std::pair<int, int>> configured_position;
};

// The window's size in logical pixels: the size asked for until a configure
// event has answered the request, else GTK's.
std::pair<int, int> current_window_size(const ShellWindow& window);

// Sets a window's size (logical pixels); size limits the page set are
// widened as far as the new size needs. A window that keeps its place and
// is shown stays inside its work area: one that would reach below it moves
// up first, then gets no taller than the work area (the page scrolls).
void resize_window(ShellWindow& window, int width, int height);
// Applies the window's size limits (hint_flags, geometry), for a window
// that keeps its place no taller than its work area.
void apply_size_hints(ShellWindow& window);
// Hides the window; one that keeps its place remembers it first.
void hide_shell_window(ShellWindow& window);
// Before a hidden window that keeps its place is shown (or presented):
// puts it back where it stood, on the same monitor if that is still there,
// else centred on the primary one, inside the work area. Nothing for a
// window that is shown, or was never hidden (the window manager places it).
void place_for_show(ShellWindow& window);

class ShellWindows {
 public:
  ShellWindows() = default;
  // Destroys the windows still open.
  ~ShellWindows();
  ShellWindows(const ShellWindows&) = delete;
  ShellWindows& operator=(const ShellWindows&) = delete;

  // Creates a hidden window for every window of `context` (the main window:
  // the floating widget is the resident's own) and loads its page. The views
  // use `web_context` and `content_manager`.
  void create(const app::AppContext& context, WebKitWebContext* web_context, WebKitUserContentManager* content_manager);

  // The open window with this label, or null (closed, or not created yet).
  ShellWindow* find(std::string_view label);
  // The views of the open windows.
  std::vector<WebKitWebView*> views() const;
  // Whether every view shows one of the program's own pages.
  bool pages_are_ours() const;
  // The labels of the open windows shown now.
  std::vector<std::string> shown_labels() const;
  // Called after a window was shown, hidden or closed, with its label.
  void on_shown_changed(std::function<void(const std::string& label, bool shown)> listener) {
    shown_listener_ = std::move(listener);
  }

 private:
  void create_window(const app::AppContext& context, const app::WindowConfig& config, WebKitWebContext* web_context,
                     WebKitUserContentManager* content_manager);
  void forget(GtkWidget* closed);
  void shown_changed(GtkWidget* window, bool shown);

  std::map<std::string, ShellWindow, std::less<>> windows_;
  std::function<void(const std::string& label, bool shown)> shown_listener_;
};

}  // namespace meterlo::shell
