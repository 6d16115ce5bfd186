// Whether the Wayland compositor of this session offers layer-shell
// (zwlr_layer_shell_v1: sway, Hyprland, river, KDE Plasma; not GNOME), on
// which the floating widget is a layer surface. GDK's back end is chosen
// when GTK starts, so this asks the compositor itself before then.
//
// Threads: any; it opens a connection of its own and closes it.
#pragma once

namespace meterlo::shell {

// False without a Wayland session (no WAYLAND_DISPLAY), when the
// compositor cannot be reached, or when it does not list the protocol.
bool wayland_offers_layer_shell();

}  // namespace meterlo::shell
