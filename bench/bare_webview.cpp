// The start-up benchmark's baseline: one bare WebKitGTK window that loads one
// page embedded in the program through a custom scheme. Prints
// "page-script: first-paint" on stderr once the loaded page has painted its
// first frame, as the program does with bench/first_paint.js.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string_view>

namespace {

constexpr std::string_view kPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Bare</title>"
    "<style>body{font-family:sans-serif;margin:0;background:#fdfdfc}</style></head>"
    "<body><div id=\"root\"><h1>Hello</h1><p>One embedded page.</p></div></body></html>";

void serve(WebKitURISchemeRequest* request, gpointer) {
  GInputStream* stream = g_memory_input_stream_new_from_data(kPage.data(), static_cast<gssize>(kPage.size()), nullptr);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(kPage.size()), "text/html");
  g_object_unref(stream);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  // A context of the program's own, so the scheme is registered before the view that uses it is
  // created.
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "bench", serve, nullptr, nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 610, 410);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  // Only the finished load counts; waiting two animation frames means the page has painted its
  // first frame before the callback prints the marker.
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer) {
                     if (event != WEBKIT_LOAD_FINISHED) return;
                     webkit_web_view_call_async_javascript_function(
                         v, "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))); return 1;",
                         -1, nullptr, nullptr, nullptr, nullptr,
                         +[](GObject*, GAsyncResult*, gpointer) {
                           std::fprintf(stderr, "page-script: first-paint\n");
                           std::fflush(stderr);
                         },
                         nullptr);
                   }),
                   nullptr);
  // The host name is never read by serve.
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bench://localhost/index.html");
  gtk_widget_show_all(window);
  // Runs until the window's destroy signal quits the loop.
  gtk_main();
  return 0;
}
