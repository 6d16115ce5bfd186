// The idle benchmark's baseline for the resident program: a bare GTK 3
// program with one tray icon (a GtkStatusIcon showing a drawn square) and
// nothing else, GDK's GL off as the resident has it. Prints
// "bare-tray: ready" on stderr once its main loop runs.
#include <gtk/gtk.h>

#include <cstdio>

int main(int argc, char** argv) {
  // Before gtk_init: on X11, GDK otherwise opens GL at display start to
  // choose visuals, which maps the Mesa driver (and LLVM) for good.
  g_setenv("GDK_GL", "disable", TRUE);
  gtk_init(&argc, &argv);

  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 22, 22);
  gdk_pixbuf_fill(pixbuf, 0x3584e4ff);
  // GtkStatusIcon is deprecated, but it is the XEmbed tray icon a tray
  // program falls back to without a StatusNotifier watcher.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GtkStatusIcon* icon = gtk_status_icon_new_from_pixbuf(pixbuf);
  G_GNUC_END_IGNORE_DEPRECATIONS
  g_object_unref(pixbuf);

  g_idle_add(
      +[](gpointer) -> gboolean {
        std::fprintf(stderr, "bare-tray: ready\n");
        std::fflush(stderr);
        return G_SOURCE_REMOVE;
      },
      nullptr);
  gtk_main();
  g_object_unref(icon);
  return 0;
}
