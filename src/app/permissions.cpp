// The shell commands the pages may call. Both windows hold the same grant;
// the application's own commands are not on this list (they are unchecked).
#include <algorithm>
#include <array>
#include <string_view>

#include "app/app_context.h"

namespace meterlo::app {
namespace {

// One facility and its command names, matched against the text after "plugin:" and before the
// first '|'.
struct Facility {
  std::string_view name;
  std::initializer_list<std::string_view> commands;
};

// Built once, on the first call, as a function-local static; its 14 facilities list 114 commands
// in all, the figure shell_allow_list_size reports.
const std::array<Facility, 14>& allow_list() {
  static const std::array<Facility, 14> list{{
      {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
               "version", "shell_version"}},
      {"autostart", {"disable", "enable", "is_enabled"}},
      {"dialog", {"open", "save"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
                "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
                "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
                "set_text", "text"}},
      {"opener", {"open_url", "reveal_item_in_dir"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"process", {"restart"}},
      {"resources", {"close"}},
      {"tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
                "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
                "set_visible"}},
      {"updater", {"check", "download", "download_and_install", "install"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window", {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
                  "inner_position", "inner_size", "is_always_on_top", "is_closable", "is_decorated", "is_enabled",
                  "is_focused", "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized",
                  "is_resizable", "is_visible", "monitor_from_point", "outer_position", "outer_size",
                  "primary_monitor", "scale_factor", "scene_identifier", "theme", "title",
                  "internal_toggle_maximize", "close", "maximize", "minimize", "unmaximize", "set_always_on_top",
                  "set_size", "set_position", "set_min_size", "set_max_size", "start_dragging"}},
  }};
  return list;
}

}  // namespace

// Accepts only the exact labels "main" and "widget" and commands shaped "plugin:FACILITY|NAME";
// every comparison is case-sensitive, so "Main" or "CLOSE" fail. E.g.
// "plugin:window|start_dragging" splits into facility "window" and name "start_dragging", which is
// listed.
bool is_shell_command_allowed(std::string_view label, std::string_view command) {
  if (label != "main" && label != "widget") return false;
  constexpr std::string_view prefix = "plugin:";
  // substr stops at the command's end, so a command shorter than the prefix simply fails the
  // comparison.
  if (command.substr(0, prefix.size()) != prefix) return false;
  command.remove_prefix(prefix.size());
  const auto bar = command.find('|');
  // A command without a '|', such as "plugin:window", names no command and is refused.
  if (bar == std::string_view::npos) return false;
  // Only the first '|' splits; any later one stays in the name, which then matches no listed
  // command.
  const auto facility = command.substr(0, bar), name = command.substr(bar + 1);
  for (const auto& f : allow_list()) {
    // The first facility with this name decides the answer; if its list lacks the name the command
    // is refused, with no further search.
    if (f.name == facility) return std::find(f.commands.begin(), f.commands.end(), name) != f.commands.end();
  }
  // A facility not on the list, such as "os", is refused.
  return false;
}

// Counts every listed command across all facilities.
std::size_t shell_allow_list_size() {
  std::size_t n = 0;
  for (const auto& f : allow_list()) n += f.commands.size();
  return n;
}

}  // namespace meterlo::app
