// The read-only description of the application the shell starts with: its
// identity, its window, the content policy, the embedded web UI, the
// shell commands each window may call and the default window icon. Built
// once at start-up; shared read-only afterwards (any thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/embedded_assets.h"

namespace meterlo::app {

struct WindowConfig {
  std::string label;
  std::string url;  // relative to the application origin
  std::string title;
  double width = 0;   // logical pixels
  double height = 0;
  std::optional<double> x;  // logical; none = chosen by the system
  std::optional<double> y;
  bool decorations = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool focus = true;
  bool shadow = true;
};

// 128 x 128 pixels, RGBA, 8 bits per channel, rows top to bottom.
struct WindowIcon {
  static constexpr int kSize = 128;
  std::vector<std::uint8_t> rgba;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;  // Base64 of a minisign public-key file; empty when the build names none
};

struct AppContext {
  std::string product_name;
  std::string version;
  // The version and this build's id ("0.6.0+1a2b3c4d5e6f"): the two
  // processes of one build say it to each other, as two builds of one
  // version may not speak alike.
  std::string build_identity;
  std::string identifier;
  std::string authors;
  std::string description;
  std::vector<WindowConfig> windows;
  const EmbeddedAssets* assets = nullptr;
  UpdaterConfig updater;
  WindowIcon icon;

  const WindowConfig* window(std::string_view label) const;
};

AppContext build_app_context(const EmbeddedAssets& assets);

// Whether a shell command ("plugin:window|start_dragging") is granted to
// the window `label`. The application's own commands are not checked here.
bool is_shell_command_allowed(std::string_view label, std::string_view command);
// How many shell commands the list grants (each to both windows).
std::size_t shell_allow_list_size();

}  // namespace meterlo::app
