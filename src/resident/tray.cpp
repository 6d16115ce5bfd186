#include "resident/tray.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "logger_setup/log.h"
#include "meterlo/endpoints.h"
#include "connection/c_boundary.h"
#include "resident/status_notifier_item.h"
#include "resident/tray_usage_icon.h"

namespace meterlo::shell {
namespace {

// The usage icon's sizes for StatusNotifier panels: the sizes panels ask
// for, each drawn for itself so that it stays sharp.
constexpr int kUsageIconSizes[] = {16, 22, 24, 32, 48};
// An XEmbed tray that has not told its size yet.
constexpr int kDefaultXembedSize = 22;

GdkPixbuf* pixbuf_of(const IconImage& image) {
  GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, image.size, image.size, image.size * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

// Pops `menu` up at a screen position the panel gave (0, 0: at the
// pointer) when no event of ours started it: GTK needs a trigger event to
// grab the pointer for the menu, so it gets a stand-in right-button press.
void popup_menu_at(GtkMenu* menu, int x, int y) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return;
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  GdkWindow* root = gdk_get_default_root_window();
  if ((x == 0 && y == 0) && pointer != nullptr) gdk_window_get_device_position(root, pointer, &x, &y, nullptr);
  GdkEvent* event = gdk_event_new(GDK_BUTTON_PRESS);
  event->button.window = GDK_WINDOW(g_object_ref(root));
  event->button.send_event = TRUE;
  event->button.time = GDK_CURRENT_TIME;
  event->button.x = event->button.x_root = x;
  event->button.y = event->button.y_root = y;
  event->button.button = GDK_BUTTON_SECONDARY;
  if (pointer != nullptr) gdk_event_set_device(event, pointer);
  const GdkRectangle rect{x, y, 1, 1};
  gtk_menu_popup_at_rect(menu, root, &rect, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, event);
  gdk_event_free(event);
}

class DesktopTray final : public Tray {
 public:
  explicit DesktopTray(TrayActions actions) : actions_(std::move(actions)) {}
  ~DesktopTray() override {
    if (wait_timer_ != 0) g_source_remove(wait_timer_);
    item_.reset();
    show_status_icon(false);
    if (icon_ != nullptr) g_object_unref(icon_);
    if (menu_ != nullptr) gtk_widget_destroy(menu_);
    if (menu_ != nullptr) g_object_unref(menu_);
  }

  meterlo::Result<void, std::string> build(const app::AppContext& context, const TrayMenuLabels& labels) {
    labels_ = labels;
    const std::vector<StatusNotifierMenuItem> items = menu_items();
    menu_ = gtk_menu_new();
    g_object_ref_sink(menu_);
    for (const auto& item : items) add_menu_item(item);

    icon_ = program_icon(context);
    std::string error;
    item_ = StatusNotifierItem::create(
        "meterlo", icon_, items,
        StatusNotifierCallbacks{
            [this] { actions_.click(); },
            [this](int x, int y) { popup_menu_at(GTK_MENU(menu_), x, y); },
            [this](const std::string& id) { actions_.menu(id); },
            [this](bool) { update(); }},
        error);
    if (!item_) METERLO_LOG_WARN("build_tray", "No StatusNotifier tray icon(error: {})", error);

    update();
    return {};
  }

  bool shown() const override {
    if (item_ && item_->shown()) return true;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    return status_icon_ != nullptr && gtk_status_icon_is_embedded(status_icon_);
    G_GNUC_END_IGNORE_DEPRECATIONS
  }

  void show_usage(const std::optional<glance::TrayUsage>& usage) override {
    auto next = usage && !usage->profiles.empty() ? usage : std::nullopt;
    // Each poll asks again, and the tooltip's times change each minute:
    // only a change of the bars draws the icon again (a redraw costs the
    // hidden program its pixmaps, and GTK a rescale of the program's icon).
    const glance::TrayChange change = glance::tray_change(usage_, next);
    if (!change.icon && !change.tooltip) return;
    usage_ = std::move(next);
    if (item_) {
      if (change.icon) {
        if (trace_draws_) std::fprintf(stderr, "tray-icon-drawn: status-notifier\n");
        std::vector<IconImage> images;
        if (usage_) {
          for (int size : kUsageIconSizes) images.push_back(draw_tray_usage(usage_->profiles, size));
        }
        item_->set_icon(images);
      }
      item_->set_tooltip(usage_ ? usage_->tooltip_title : std::string(), usage_ ? usage_->tooltip_body : std::string());
    }
    update_status_icon(change.icon);
  }

  void set_menu_labels(const TrayMenuLabels& labels) override {
    if (labels == labels_) return;
    labels_ = labels;
    const std::vector<StatusNotifierMenuItem> items = menu_items();
    // The GTK menu's items are in the same order.
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu_));
    std::size_t at = 0;
    for (GList* child = children; child != nullptr && at < items.size(); child = child->next, ++at) {
      gtk_menu_item_set_label(GTK_MENU_ITEM(child->data), items[at].label.c_str());
    }
    g_list_free(children);
    if (item_) item_->set_menu_labels(items);
  }

  void on_shown_changed(std::function<void(bool)> listener) override {
    shown_listener_ = std::move(listener);
    reported_shown_ = shown();
  }

  void wait_until_shown(std::chrono::milliseconds grace, std::function<void(bool)> done) override {
    if (shown()) {
      done(true);
      return;
    }
    waiting_ = std::move(done);
    wait_timer_ = g_timeout_add(static_cast<guint>(grace.count()), +[](gpointer data) -> gboolean {
      return guard_c_callback([&]() -> gboolean {
        auto* self = static_cast<DesktopTray*>(data);
        self->wait_timer_ = 0;
        self->finish_wait(false);
        return G_SOURCE_REMOVE;
      });
    }, this);
  }

 private:
  std::vector<StatusNotifierMenuItem> menu_items() const {
    return {{std::string(kTrayShowId), labels_.show}, {std::string(kTrayQuitId), labels_.quit}};
  }

  void add_menu_item(const StatusNotifierMenuItem& entry) {
    GtkWidget* item = gtk_menu_item_new_with_label(entry.label.c_str());
    g_object_set_data_full(G_OBJECT(item), "meterlo-id", g_strdup(entry.id.c_str()), g_free);
    g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* menu_item, gpointer data) {
                       guard_c_callback([&] {
                         const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(menu_item), "meterlo-id"));
                         static_cast<DesktopTray*>(data)->actions_.menu(id);
                       });
                     }),
                     this);
    gtk_widget_show(item);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item);
  }

  // One icon at a time: the StatusNotifier item while a panel shows it,
  // else the XEmbed icon (a tray that takes both would show two).
  // Until the bus has answered, the XEmbed icon stays as it is, so a tray
  // that takes both kinds does not flash it.
  void update() {
    if (!item_ || item_->decided()) {
      const bool xembed = !(item_ && item_->shown());
      if (xembed && status_icon_ == nullptr) {
        METERLO_LOG_INFO("DesktopTray::update", "No StatusNotifier panel shows the tray icon; using the XEmbed icon");
      } else if (!xembed && status_icon_ != nullptr) {
        METERLO_LOG_INFO("DesktopTray::update", "A StatusNotifier panel shows the tray icon; dropping the XEmbed icon");
      }
      show_status_icon(xembed);
    }
    const bool now = shown();
    if (now) finish_wait(true);
    if (shown_listener_ && now != reported_shown_) {
      reported_shown_ = now;
      shown_listener_(now);
    }
  }

  // The XEmbed icon, for trays without StatusNotifier support. GTK
  // deprecated it, but nothing else docks into those trays. It is made
  // anew each time it shows and dropped when it hides, never hidden and
  // shown again: that (like naming it once made) unrealizes its tray window
  // while GTK still counts a resize of the old one, and the new window then
  // takes one thaw too many (a Gdk-CRITICAL at every start).
  void show_status_icon(bool show) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (!show) {
      // Our handlers go first: hiding it notifies "embedded".
      if (GtkStatusIcon* icon = std::exchange(status_icon_, nullptr); icon != nullptr) {
        g_signal_handlers_disconnect_by_data(icon, this);
        gtk_status_icon_set_visible(icon, FALSE);
        g_object_unref(icon);
      }
      return;
    }
    if (status_icon_ != nullptr) return;
    status_icon_ = gtk_status_icon_new_from_pixbuf(icon_);
    G_GNUC_END_IGNORE_DEPRECATIONS
    // A left click counts on release; GTK's own "activate" comes on the press.
    g_signal_connect(status_icon_, "button-release-event",
                     G_CALLBACK(+[](GtkStatusIcon*, GdkEventButton* event, gpointer data) -> gboolean {
                       return guard_c_callback([&]() -> gboolean {
                         if (event->button != GDK_BUTTON_PRIMARY) return FALSE;
                         static_cast<DesktopTray*>(data)->actions_.click();
                         return TRUE;
                       });
                     }),
                     this);
    // Emitted for the right button's press (the context-menu trigger).
    g_signal_connect(status_icon_, "popup-menu", G_CALLBACK(+[](GtkStatusIcon*, guint, guint, gpointer data) {
                       guard_c_callback([&] {
                         gtk_menu_popup_at_pointer(GTK_MENU(static_cast<DesktopTray*>(data)->menu_), nullptr);
                       });
                     }),
                     this);
    g_signal_connect(status_icon_, "notify::embedded", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer data) {
                       guard_c_callback([&] { static_cast<DesktopTray*>(data)->update(); });
                     }),
                     this);
    // The tray tells its size once it has docked the icon, and again when it changes.
    g_signal_connect(status_icon_, "size-changed", G_CALLBACK(+[](GtkStatusIcon*, gint, gpointer data) -> gboolean {
                       return guard_c_callback([&]() -> gboolean {
                         auto* self = static_cast<DesktopTray*>(data);
                         if (!self->usage_) return FALSE;  // GTK scales the program's icon itself
                         self->update_status_icon();
                         return TRUE;
                       });
                     }),
                     this);
    update_status_icon();
  }

  // The XEmbed icon draws the usage at the tray's own size; `redraw`
  // false: only its tooltip changed.
  void update_status_icon(bool redraw = true) {
    if (status_icon_ == nullptr) return;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (!usage_) {
      if (redraw) gtk_status_icon_set_from_pixbuf(status_icon_, icon_);
      gtk_status_icon_set_has_tooltip(status_icon_, FALSE);
    } else {
      if (redraw) {
        if (trace_draws_) std::fprintf(stderr, "tray-icon-drawn: xembed\n");
        int size = gtk_status_icon_get_size(status_icon_);
        if (size <= 0) size = kDefaultXembedSize;
        GdkPixbuf* drawn = pixbuf_of(draw_tray_usage(usage_->profiles, size));
        gtk_status_icon_set_from_pixbuf(status_icon_, drawn);
        g_object_unref(drawn);
      }
      const std::string tooltip = usage_->tooltip_title + "\n" + usage_->tooltip_body;
      gtk_status_icon_set_tooltip_text(status_icon_, tooltip.c_str());
    }
    G_GNUC_END_IGNORE_DEPRECATIONS
  }

  void finish_wait(bool shown) {
    if (!waiting_) return;
    if (wait_timer_ != 0) {
      g_source_remove(wait_timer_);
      wait_timer_ = 0;
    }
    auto done = std::move(waiting_);
    waiting_ = nullptr;
    done(shown);
  }

  TrayActions actions_;
  TrayMenuLabels labels_;
  GtkWidget* menu_ = nullptr;
  std::unique_ptr<StatusNotifierItem> item_;
  GdkPixbuf* icon_ = nullptr;
  GtkStatusIcon* status_icon_ = nullptr;
  std::function<void(bool)> waiting_;
  guint wait_timer_ = 0;
  std::function<void(bool)> shown_listener_;
  bool reported_shown_ = false;
  std::optional<glance::TrayUsage> usage_;
  // Test builds with METERLO_TEST_TRACE_TRAY set: "tray-icon-drawn: KIND"
  // on stderr each time the usage icon's pixmaps are drawn (all sizes of
  // the StatusNotifier item, or the XEmbed icon).
  const bool trace_draws_ =
      meterlo::endpoints::is_test_build() && std::getenv("METERLO_TEST_TRACE_TRAY") != nullptr;
};

}  // namespace

GdkPixbuf* program_icon(const app::AppContext& context) {
  GBytes* bytes = g_bytes_new(context.icon.rgba.data(), context.icon.rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, app::WindowIcon::kSize,
                                                app::WindowIcon::kSize, app::WindowIcon::kSize * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

TrayMenuLabels tray_menu_labels(const glance::GlanceTexts& texts) {
  return {texts.text("tray.menuOpen"), texts.text("tray.menuQuit")};
}

meterlo::Result<std::unique_ptr<Tray>, std::string> build_tray(const app::AppContext& context, TrayActions actions,
                                                               const TrayMenuLabels& labels) {
  auto tray = std::make_unique<DesktopTray>(std::move(actions));
  if (auto built = tray->build(context, labels); !built) return meterlo::fail(built.error());
  return std::unique_ptr<Tray>(std::move(tray));
}

}  // namespace meterlo::shell
