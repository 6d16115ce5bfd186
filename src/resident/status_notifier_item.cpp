#include "resident/status_notifier_item.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "logger_setup/log.h"
#include "connection/c_boundary.h"

namespace meterlo::shell {
namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kWatcherInterface = "org.kde.StatusNotifierWatcher";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
// Sizes panels draw tray icons at; they scale the nearest one.
constexpr int kIconSizes[] = {16, 22, 24, 32, 48, 64, 128};
// Numbered names tried before the connection's unique name: programs in
// other PID namespaces share the session bus and may hold ours.
constexpr int kNumberedNames = 4;
// A watcher that has not answered a registration by then is asked again.
constexpr int kRegisterTimeoutMs = 10'000;
// Waits before registering again after a failure: doubling, at most this.
constexpr guint kFirstRetrySeconds = 1;
constexpr guint kLastRetrySeconds = 32;

constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <method name="ProvideXdgActivationToken"><arg name="token" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// Icons in the item's pixmap form: ARGB32, bytes in network order.
GVariant* icon_pixmaps(const std::vector<IconImage>& images) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  for (const IconImage& image : images) {
    const int size = image.size;
    if (size <= 0 || image.rgba.size() != static_cast<std::size_t>(size) * size * 4) continue;
    std::vector<guint8> argb(image.rgba.size());
    for (std::size_t i = 0; i < argb.size(); i += 4) {
      argb[i] = image.rgba[i + 3];
      argb[i + 1] = image.rgba[i];
      argb[i + 2] = image.rgba[i + 1];
      argb[i + 3] = image.rgba[i + 2];
    }
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    g_variant_builder_add(&builder, "(ii@ay)", size, size, bytes);
  }
  return g_variant_ref_sink(g_variant_builder_end(&builder));
}

// The program's icon scaled to the sizes panels ask for most.
std::vector<IconImage> scaled_icons(GdkPixbuf* icon) {
  std::vector<IconImage> images;
  for (int size : kIconSizes) {
    GdkPixbuf* scaled = gdk_pixbuf_scale_simple(icon, size, size, GDK_INTERP_HYPER);
    if (scaled == nullptr) continue;
    GdkPixbuf* rgba = gdk_pixbuf_get_has_alpha(scaled) ? g_object_ref(scaled) : gdk_pixbuf_add_alpha(scaled, FALSE, 0, 0, 0);
    g_object_unref(scaled);
    const int stride = gdk_pixbuf_get_rowstride(rgba);
    const guint8* pixels = gdk_pixbuf_read_pixels(rgba);
    IconImage image{size, std::vector<unsigned char>(static_cast<std::size_t>(size) * size * 4)};
    for (int y = 0; y < size; ++y) {
      std::copy_n(pixels + y * stride, size * 4, image.rgba.data() + static_cast<std::size_t>(y) * size * 4);
    }
    g_object_unref(rgba);
    images.push_back(std::move(image));
  }
  return images;
}

std::string error_text(GError* error) {
  std::string text = error != nullptr ? error->message : "unknown error";
  g_clear_error(&error);
  return text;
}

// A finished asynchronous D-Bus call: its reply or its error, owned.
class CallAnswer {
 public:
  CallAnswer(GObject* source, GAsyncResult* result)
      : reply_(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error_)) {}
  ~CallAnswer() {
    if (reply_ != nullptr) g_variant_unref(reply_);
    g_clear_error(&error_);
  }
  CallAnswer(const CallAnswer&) = delete;
  CallAnswer& operator=(const CallAnswer&) = delete;

  // A cancelled call was made for an item or a watcher that is gone.
  bool cancelled() const { return g_error_matches(error_, G_IO_ERROR, G_IO_ERROR_CANCELLED); }
  // Null after an error.
  GVariant* reply() const { return reply_; }
  std::string error() const { return error_ != nullptr ? error_->message : "unknown error"; }

 private:
  GError* error_ = nullptr;
  GVariant* reply_;
};

}  // namespace

struct StatusNotifierItem::Impl {
  GDBusConnection* bus = nullptr;
  GDBusNodeInfo* node = nullptr;
  // Calls to the watcher; cancelled and replaced when it comes or goes, so
  // an answer of the one before never counts for the next.
  GCancellable* cancellable = nullptr;
  // The name requests; cancelled with the item.
  GCancellable* name_cancellable = nullptr;
  guint object_id = 0;
  guint watch_id = 0;
  guint host_signal_ids[2] = {0, 0};
  guint retry_source = 0;
  guint retry_seconds = 0;  // the next wait; 0 before any failure
  std::string id;
  std::string bus_name;
  int name_number = 1;  // of "org.kde.StatusNotifierItem-PID-N"
  GVariant* pixmaps = nullptr;
  GVariant* program_pixmaps = nullptr;  // the icon given at creation
  std::string tooltip_title;
  std::string tooltip_text;
  DbusmenuServer* menu_server = nullptr;
  DbusmenuMenuitem* menu_root = nullptr;
  StatusNotifierCallbacks callbacks;

  // Whether bus_name is ours to register: owned, or the unique name.
  bool name_acquired = false;
  // Whether we own a numbered name (given back with the item).
  bool owns_name = false;
  bool watcher_present = false;
  bool registered = false;
  // Whether the watcher reports a host; a watcher that cannot say counts as one.
  bool host_registered = false;
  bool shown = false;
  // Whether we know yet: the watcher's presence found out and, with a
  // watcher, the registration and the host question answered.
  bool decided = false;

  ~Impl() {
    stop_watcher_calls();
    for (guint signal_id : host_signal_ids) {
      if (signal_id != 0) g_dbus_connection_signal_unsubscribe(bus, signal_id);
    }
    if (watch_id != 0) g_bus_unwatch_name(watch_id);
    if (name_cancellable != nullptr) {
      g_cancellable_cancel(name_cancellable);
      g_object_unref(name_cancellable);
    }
    if (owns_name) {
      g_dbus_connection_call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                             "ReleaseName", g_variant_new("(s)", bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                             nullptr, nullptr, nullptr);
    }
    if (object_id != 0) g_dbus_connection_unregister_object(bus, object_id);
    if (menu_server != nullptr) g_object_unref(menu_server);
    if (menu_root != nullptr) g_object_unref(menu_root);
    if (pixmaps != nullptr) g_variant_unref(pixmaps);
    if (program_pixmaps != nullptr) g_variant_unref(program_pixmaps);
    if (node != nullptr) g_dbus_node_info_unref(node);
    if (bus != nullptr) g_object_unref(bus);
  }

  void update_shown() {
    const bool now = watcher_present && registered && host_registered;
    if (now == shown && decided) return;
    shown = now;
    decided = true;
    if (callbacks.shown_changed) callbacks.shown_changed(now);
  }

  GVariant* property(const char* name) {
    const std::string_view p = name;
    if (p == "Category") return g_variant_new_string("ApplicationStatus");
    if (p == "Id") return g_variant_new_string(id.c_str());
    if (p == "Status") return g_variant_new_string("Active");
    if (p == "WindowId") return g_variant_new_int32(0);
    if (p == "IconPixmap") return g_variant_ref(pixmaps);
    if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap") {
      return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
    }
    // No title; a tooltip only while the icon carries the usage.
    if (p == "ToolTip") {
      return g_variant_new("(s@a(iiay)ss)", "", g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                           tooltip_title.c_str(), tooltip_text.c_str());
    }
    if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (p == "Menu") return g_variant_new_object_path(kMenuPath);
    // Title, IconThemePath, IconName, OverlayIconName, AttentionIconName, AttentionMovieName.
    return g_variant_new_string("");
  }

  void method(const char* name, GVariant* parameters, GDBusMethodInvocation* invocation) {
    const std::string_view m = name;
    if (m == "Activate") {
      g_dbus_method_invocation_return_value(invocation, nullptr);
      if (callbacks.activate) callbacks.activate();
    } else if (m == "ContextMenu") {
      gint32 x = 0, y = 0;
      g_variant_get(parameters, "(ii)", &x, &y);
      g_dbus_method_invocation_return_value(invocation, nullptr);
      if (callbacks.context_menu) callbacks.context_menu(x, y);
    } else {
      // SecondaryActivate (a middle click) and Scroll do nothing, nor does
      // ProvideXdgActivationToken: a Wayland token means nothing to our X11
      // windows, which are brought forward with the X server's time.
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  // Drops the pending calls to the watcher and the wait for a retry.
  void stop_watcher_calls() {
    if (cancellable != nullptr) {
      g_cancellable_cancel(cancellable);
      g_object_unref(cancellable);
      cancellable = nullptr;
    }
    if (retry_source != 0) g_source_remove(std::exchange(retry_source, 0));
    retry_seconds = 0;
  }

  void restart_watcher_calls() {
    stop_watcher_calls();
    cancellable = g_cancellable_new();
  }

  static std::string numbered_name(int number) {
    return "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(number);
  }

  // Asks the bus for `bus_name`, never queueing for it.
  void request_name() {
    g_dbus_connection_call(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", bus_name.c_str(), 4u /* DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
        -1, name_cancellable,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          guard_c_callback([&] {
            const CallAnswer answer(source, result);
            if (answer.cancelled()) return;
            guint32 code = 0;
            if (answer.reply() != nullptr) g_variant_get(answer.reply(), "(u)", &code);
            // 1: the primary owner now, 4: already; 3: another connection holds it.
            const std::string refusal = answer.reply() != nullptr ? "held by another connection" : answer.error();
            static_cast<Impl*>(data)->name_answered(code == 1 || code == 4, refusal);
          });
        },
        this);
  }

  // Another connection may hold the name (programs in other PID namespaces
  // share the session bus): the next number, then the connection's unique
  // name, which nobody else can hold and which watchers take as well.
  void name_answered(bool owned, const std::string& refusal) {
    if (owned) {
      owns_name = true;
      name_acquired = true;
      register_with_watcher();
      return;
    }
    const std::string refused = bus_name;
    const bool numbered = name_number < kNumberedNames;
    const char* unique = g_dbus_connection_get_unique_name(bus);
    bus_name = numbered ? numbered_name(++name_number) : (unique != nullptr ? unique : "");
    METERLO_LOG_INFO("StatusNotifierItem::name_answered",
                     "Tray icon's bus name is not free; trying another(name: {}, reason: {}, next: {})", refused,
                     refusal, bus_name);
    if (numbered) {
      request_name();
    } else if (!bus_name.empty()) {
      name_acquired = true;
      register_with_watcher();
    }
  }

  void register_with_watcher() {
    if (!name_acquired || !watcher_present) return;
    g_dbus_connection_call(
        bus, kWatcherName, kWatcherPath, kWatcherInterface, "RegisterStatusNotifierItem",
        g_variant_new("(s)", bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, kRegisterTimeoutMs, cancellable,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          guard_c_callback([&] {
            const CallAnswer answer(source, result);
            if (answer.cancelled()) return;
            auto* self = static_cast<Impl*>(data);
            if (answer.reply() == nullptr) {
              self->registration_failed(answer.error());
              return;
            }
            self->registered = true;
            self->retry_seconds = 0;
            self->read_host_registered(true);
          });
        },
        this);
  }

  // Tries again later while this watcher stays; until then the item counts
  // as not shown, so the XEmbed icon stands in.
  void registration_failed(const std::string& error) {
    const guint wait = retry_seconds == 0 ? kFirstRetrySeconds : retry_seconds;
    retry_seconds = std::min(wait * 2, kLastRetrySeconds);
    // A watcher that keeps refusing is logged at warning level only until
    // the wait stops growing.
    const auto level = wait < kLastRetrySeconds ? logger::Level::Warn : logger::Level::Debug;
    METERLO_LOG(level, "StatusNotifierItem::register_with_watcher", "Failed to register the tray icon(error: {})",
                error);
    METERLO_LOG(level, "StatusNotifierItem::register_with_watcher", "Registering the tray icon again(in: {}s)", wait);
    registered = false;
    retry_source = g_timeout_add_seconds(wait, +[](gpointer data) -> gboolean {
      return guard_c_callback([&]() -> gboolean {
        auto* self = static_cast<Impl*>(data);
        self->retry_source = 0;
        self->register_with_watcher();
        return G_SOURCE_REMOVE;
      });
    }, this);
    update_shown();
  }

  // `unknown` is the answer when the watcher cannot say.
  void read_host_registered(bool unknown) {
    g_dbus_connection_call(bus, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", kWatcherInterface, "IsStatusNotifierHostRegistered"),
                           G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, cancellable,
                           unknown ? &host_read<true> : &host_read<false>, this);
  }

  template <bool kUnknown>
  static void host_read(GObject* source, GAsyncResult* result, gpointer data) {
    guard_c_callback([&] {
      const CallAnswer answer(source, result);
      if (answer.cancelled()) return;
      bool host = kUnknown;
      if (answer.reply() != nullptr) {
        GVariant* value = nullptr;
        g_variant_get(answer.reply(), "(v)", &value);
        if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) host = g_variant_get_boolean(value);
        g_variant_unref(value);
      }
      auto* self = static_cast<Impl*>(data);
      self->host_registered = host;
      self->update_shown();
    });
  }

  void watcher_appeared() {
    restart_watcher_calls();
    watcher_present = true;
    registered = false;
    decided = false;
    register_with_watcher();
  }

  void watcher_vanished() {
    restart_watcher_calls();
    watcher_present = false;
    registered = false;
    host_registered = false;
    update_shown();
  }

  // A host came or went. Only a registered item asks: the registration
  // reads the host itself when it succeeds.
  void host_changed(bool came) {
    if (!registered) return;
    if (came) {
      host_registered = true;
      update_shown();
    } else {
      // Another host may still be there; a watcher that cannot say has none left.
      read_host_registered(false);
    }
  }

  template <bool kCame>
  static void host_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                          gpointer data) {
    guard_c_callback([&] { static_cast<Impl*>(data)->host_changed(kCame); });
  }

  void build_menu(const std::vector<StatusNotifierMenuItem>& items) {
    menu_root = dbusmenu_menuitem_new();
    for (const auto& entry : items) {
      DbusmenuMenuitem* item = dbusmenu_menuitem_new();
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, entry.label.c_str());
      g_object_set_data_full(G_OBJECT(item), "meterlo-id", g_strdup(entry.id.c_str()), g_free);
      g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                       G_CALLBACK(+[](DbusmenuMenuitem* chosen, guint, gpointer data) {
                         guard_c_callback([&] {
                           auto* self = static_cast<Impl*>(data);
                           const auto* item_id = static_cast<const char*>(g_object_get_data(G_OBJECT(chosen), "meterlo-id"));
                           if (self->callbacks.menu_item && item_id != nullptr) self->callbacks.menu_item(item_id);
                         });
                       }),
                       this);
      dbusmenu_menuitem_child_append(menu_root, item);
      g_object_unref(item);  // the root holds it
    }
    menu_server = dbusmenu_server_new(kMenuPath);
    dbusmenu_server_set_root(menu_server, menu_root);
  }
};

std::unique_ptr<StatusNotifierItem> StatusNotifierItem::create(const std::string& id, GdkPixbuf* icon,
                                                               const std::vector<StatusNotifierMenuItem>& menu,
                                                               StatusNotifierCallbacks callbacks, std::string& error) {
  GError* gerror = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &gerror);
  if (bus == nullptr) {
    error = "no session bus: " + error_text(gerror);
    return nullptr;
  }
  std::unique_ptr<StatusNotifierItem> item(new StatusNotifierItem());
  item->impl_ = std::make_unique<Impl>();
  Impl& impl = *item->impl_;
  impl.bus = bus;
  impl.id = id;
  impl.callbacks = std::move(callbacks);
  impl.cancellable = g_cancellable_new();
  impl.program_pixmaps = icon_pixmaps(scaled_icons(icon));
  impl.pixmaps = g_variant_ref(impl.program_pixmaps);
  impl.bus_name = Impl::numbered_name(impl.name_number);

  impl.node = g_dbus_node_info_new_for_xml(kIntrospection, &gerror);
  if (impl.node == nullptr) {
    error = "bad item interface: " + error_text(gerror);
    return nullptr;
  }
  static const GDBusInterfaceVTable vtable = {
      +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
          GDBusMethodInvocation* invocation, gpointer data) {
        guard_c_callback([&] { static_cast<Impl*>(data)->method(method, parameters, invocation); });
      },
      +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
          gpointer data) -> GVariant* {
        return guard_c_callback([&] { return static_cast<Impl*>(data)->property(property); });
      },
      nullptr,
      {}};
  impl.object_id = g_dbus_connection_register_object(bus, kItemPath,
                                                     g_dbus_node_info_lookup_interface(impl.node, kItemInterface),
                                                     &vtable, &impl, nullptr, &gerror);
  if (impl.object_id == 0) {
    error = "cannot export the tray icon: " + error_text(gerror);
    return nullptr;
  }
  impl.build_menu(menu);

  // Panels that start or stop register or drop their host; the watcher says so.
  const char* host_signals[] = {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"};
  for (int i = 0; i < 2; ++i) {
    impl.host_signal_ids[i] = g_dbus_connection_signal_subscribe(
        bus, kWatcherName, kWatcherInterface, host_signals[i], kWatcherPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        i == 0 ? &Impl::host_signal<true> : &Impl::host_signal<false>, &impl, nullptr);
  }
  impl.name_cancellable = g_cancellable_new();
  impl.request_name();

  impl.watch_id = g_bus_watch_name_on_connection(
      bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, const gchar*, gpointer data) {
        guard_c_callback([&] { static_cast<Impl*>(data)->watcher_appeared(); });
      },
      +[](GDBusConnection*, const gchar*, gpointer data) {
        guard_c_callback([&] { static_cast<Impl*>(data)->watcher_vanished(); });
      },
      &impl, nullptr);
  return item;
}

StatusNotifierItem::~StatusNotifierItem() = default;

bool StatusNotifierItem::shown() const { return impl_->shown; }

bool StatusNotifierItem::decided() const { return impl_->decided; }

void StatusNotifierItem::set_icon(const std::vector<IconImage>& images) {
  GVariant* next = images.empty() ? g_variant_ref(impl_->program_pixmaps) : icon_pixmaps(images);
  if (g_variant_equal(next, impl_->pixmaps)) {
    g_variant_unref(next);
    return;
  }
  g_variant_unref(std::exchange(impl_->pixmaps, next));
  g_dbus_connection_emit_signal(impl_->bus, nullptr, kItemPath, kItemInterface, "NewIcon", nullptr, nullptr);
}

void StatusNotifierItem::set_tooltip(const std::string& title, const std::string& text) {
  // Hosts read the text as markup (a subset of HTML); ours is plain.
  gchar* escaped = g_markup_escape_text(text.c_str(), static_cast<gssize>(text.size()));
  std::string markup = escaped;
  g_free(escaped);
  if (title == impl_->tooltip_title && markup == impl_->tooltip_text) return;
  impl_->tooltip_title = title;
  impl_->tooltip_text = std::move(markup);
  g_dbus_connection_emit_signal(impl_->bus, nullptr, kItemPath, kItemInterface, "NewToolTip", nullptr, nullptr);
}

void StatusNotifierItem::set_menu_labels(const std::vector<StatusNotifierMenuItem>& items) {
  // The server sends the changed labels to panels (ItemsPropertiesUpdated).
  for (GList* child = dbusmenu_menuitem_get_children(impl_->menu_root); child != nullptr; child = child->next) {
    auto* item = static_cast<DbusmenuMenuitem*>(child->data);
    const auto* item_id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "meterlo-id"));
    for (const auto& entry : items) {
      if (item_id != nullptr && entry.id == item_id) {
        dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, entry.label.c_str());
      }
    }
  }
}

}  // namespace meterlo::shell
