/*
 * Checks before GTK starts whether the session's Wayland compositor advertises
 * zwlr_layer_shell_v1, by opening a private connection, listening to the registry's global
 * announcements for one roundtrip, and closing it again.
 */
#include "resident/layer_shell_probe.h"

#include <glib.h>
#include <wayland-client.h>

#include <cstdint>
#include <cstring>

namespace meterlo::shell {

bool wayland_offers_layer_shell() {
  const char* name = g_getenv("WAYLAND_DISPLAY");
  if (name == nullptr || *name == '\0') return false;
  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) return false;
  bool offered = false;
  // Static so the listener outlives its use by the registry; the per-call state travels through
  // `data`, which points at `offered` on this stack.
  static const wl_registry_listener listener{
      +[](void* data, wl_registry*, std::uint32_t, const char* interface, std::uint32_t) {
        if (std::strcmp(interface, "zwlr_layer_shell_v1") == 0) *static_cast<bool*>(data) = true;
      },
      +[](void*, wl_registry*, std::uint32_t) {},
  };
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &listener, &offered);
  // The compositor lists its globals in answer to the registry request.
  if (wl_display_roundtrip(display) < 0) offered = false;
  // The registry is destroyed right after the roundtrip, so the empty global-remove handler never
  // has anything to follow.
  wl_registry_destroy(registry);
  wl_display_disconnect(display);
  return offered;
}

}  // namespace meterlo::shell
