/*
 * Shows an AppIndicator tray icon whose picture is the context's RGBA icon, written as a PNG under
 * the user runtime folder because the indicator loads icons by name from a folder. Its GTK menu
 * holds the show and quit items and an item that is never shown. The two shown items pass their
 * stored id to on_tray_menu_event. The unshown item is the indicator's secondary-activate target
 * and sends an empty mouse event to on_tray_icon_event. build_tray hands out the tray only when
 * every step succeeded.
 */
#include "shell/tray.h"

#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <filesystem>

#include "shell/c_boundary.h"

namespace meterlo::shell {
namespace {

class IndicatorTray final : public Tray {
 public:
  explicit IndicatorTray(MainWindowControl& main) : main_(main) {}
  ~IndicatorTray() override {
    if (indicator_ != nullptr) g_object_unref(indicator_);
    if (menu_ != nullptr) gtk_widget_destroy(menu_);
  }

  meterlo::Result<void, std::string> build(const app::AppContext& context) {
    // The indicator takes its icon from a theme folder: write ours there.
    const std::filesystem::path dir = std::filesystem::path(g_get_user_runtime_dir()) / "meterlo" / "icons";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return meterlo::fail("cannot create the tray icon folder: " + ec.message());
    // The bytes are read as kSize by kSize pixels, four 8-bit channels each with alpha, and rows
    // packed with no padding (a rowstride of kSize * 4).
    GBytes* bytes = g_bytes_new(context.icon.rgba.data(), context.icon.rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, app::WindowIcon::kSize,
                                                  app::WindowIcon::kSize, app::WindowIcon::kSize * 4);
    g_bytes_unref(bytes);
    GError* error = nullptr;
    const std::string icon_path = (dir / "meterlo-tray.png").string();
    const gboolean saved = gdk_pixbuf_save(pixbuf, icon_path.c_str(), "png", &error, nullptr);
    g_object_unref(pixbuf);
    if (!saved) {
      std::string text = error != nullptr ? error->message : "unknown error";
      g_clear_error(&error);
      return meterlo::fail("cannot write the tray icon: " + text);
    }

    menu_ = gtk_menu_new();
    // Sinking the floating reference makes the tray own the menu until its destructor, whatever it
    // is attached to.
    g_object_ref_sink(menu_);
    add_item(std::string(kTrayShowLabel), kTrayShowId);
    add_item(std::string(kTrayQuitLabel), kTrayQuitId);
    // Not shown in the menu: the target of the indicator's middle click.
    GtkWidget* toggle = gtk_menu_item_new_with_label("toggle");
    g_signal_connect(toggle, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                       guard_c_callback([data] {
                         on_tray_icon_event(static_cast<IndicatorTray*>(data)->main_, TrayMouseEvent{});
                       });
                     }),
                     this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), toggle);

    // The icon name is the PNG written above without its extension, looked up in that same folder.
    indicator_ = app_indicator_new_with_path("meterlo", "meterlo-tray", APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                             dir.string().c_str());
    // The menu already built is released by the destructor when build_tray drops this tray.
    if (indicator_ == nullptr) return meterlo::fail(std::string("cannot create the tray icon"));
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    app_indicator_set_menu(indicator_, GTK_MENU(menu_));
    app_indicator_set_secondary_activate_target(indicator_, toggle);
    return {};
  }

 private:
  void add_item(const std::string& label, std::string_view id) {
    GtkWidget* item = gtk_menu_item_new_with_label(label.c_str());
    // The id is copied into the item and freed with it, so the handler reads it from the item
    // instead of keeping the caller's view.
    g_object_set_data_full(G_OBJECT(item), "meterlo-id", g_strdup(std::string(id).c_str()), g_free);
    g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* menu_item, gpointer data) {
                       guard_c_callback([&] {
                         const auto* item_id =
                             static_cast<const char*>(g_object_get_data(G_OBJECT(menu_item), "meterlo-id"));
                         on_tray_menu_event(static_cast<IndicatorTray*>(data)->main_, item_id);
                       });
                     }),
                     this);
    // Only these items are shown; the toggle item stays hidden.
    gtk_widget_show(item);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item);
  }

  MainWindowControl& main_;
  AppIndicator* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
};

}  // namespace

meterlo::Result<std::unique_ptr<Tray>, std::string> build_tray(const app::AppContext& context,
                                                               MainWindowControl& main) {
  auto tray = std::make_unique<IndicatorTray>(main);
  // On failure the unique_ptr destroys the partly built tray, freeing whatever build created.
  if (auto built = tray->build(context); !built) return meterlo::fail(built.error());
  return std::unique_ptr<Tray>(std::move(tray));
}

}  // namespace meterlo::shell
