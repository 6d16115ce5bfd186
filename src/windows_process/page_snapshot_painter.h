// Shows a transparent window's page from fresh snapshots of the page.
//
// Without GPU compositing (our views' policy), WebKitGTK 2.50 keeps each
// view's picture in a backing store that every repainted region is blended
// over instead of replacing it (its Skia build drops the copy operator
// there). On an opaque page that is harmless; on a transparent one every
// repaint of a translucent pixel adds its alpha again, so regions that
// happened to repaint (a value, a bar's transition, a resize) end up nearly
// opaque beside the ones that did not, and which ones differs from start to
// start. A snapshot is painted by the web process into a new, cleared bitmap,
// so it has the page's true alpha: after every draw of the window the page is
// snapshotted again, and the last snapshot is painted over the view's own
// picture. The old store still takes its repaints, so input, sizing and
// throttling stay WebKit's own; a snapshot equal to the one shown ends the
// round, so a still page costs nothing. While the page keeps changing,
// snapshots come at most every 80 ms (snapshot_pacer.h), the last one after
// the last change. After a hide the window shows nothing until its first new
// snapshot: neither the picture from before the hide nor the view's own,
// which the show's repaint has blended over the old one.
//
// Threads: GTK thread only.
#pragma once

#include <gtk/gtk.h>

typedef struct _WebKitWebView WebKitWebView;

namespace meterlo::shell {

// From now on `window` (whose child is `view`) shows `view`'s page from
// snapshots. The state lives as long as the window.
void paint_page_from_snapshots(GtkWidget* window, WebKitWebView* view);

}  // namespace meterlo::shell
