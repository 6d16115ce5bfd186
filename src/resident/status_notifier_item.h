// The tray icon as a StatusNotifierItem: the D-Bus object that panels of
// today (KDE, Xfce, the GNOME extension, waybar, …) draw in their tray, with
// its menu exported through libdbusmenu. The panel tells us about clicks:
// Activate for a left click, ContextMenu where it does not draw the
// exported menu itself.
//
// Threads: create, use and destroy on the GTK thread; every callback runs
// there.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

typedef struct _GdkPixbuf GdkPixbuf;

namespace meterlo::shell {

// One size of an icon: `size` × `size` pixels, rows of straight
// (not premultiplied) RGBA bytes, as a GdkPixbuf holds them.
struct IconImage {
  int size = 0;
  std::vector<unsigned char> rgba;
};

struct StatusNotifierMenuItem {
  std::string id;
  std::string label;
};

struct StatusNotifierCallbacks {
  // A left click on the icon (Activate). x and y are the screen position
  // the panel gives, often 0.
  std::function<void()> activate;
  // The panel asks us to show our own menu at (x, y).
  std::function<void(int x, int y)> context_menu;
  // A menu item of the exported menu was chosen.
  std::function<void(const std::string& id)> menu_item;
  // Whether a panel shows the item: a StatusNotifierWatcher is on the bus,
  // took the item and has a host. Called when that changes (a host that
  // registers or leaves included), and when it is first known.
  std::function<void(bool)> shown_changed;
};

class StatusNotifierItem {
 public:
  // Exports the item (an own bus name "org.kde.StatusNotifierItem-PID-1",
  // the object "/StatusNotifierItem") and its menu ("/MenuBar") on the
  // session bus, and registers it with the watcher now and whenever a
  // watcher appears. When another connection holds that name (a program in
  // another PID namespace), the next numbers are tried, then the
  // connection's unique name. A failed registration is tried again, after
  // 1 s doubling up to 32 s, until it succeeds or the watcher leaves.
  // `icon` is drawn at the sizes panels ask for most. Null when there is no
  // session bus (the error text says why).
  static std::unique_ptr<StatusNotifierItem> create(const std::string& id, GdkPixbuf* icon,
                                                    const std::vector<StatusNotifierMenuItem>& menu,
                                                    StatusNotifierCallbacks callbacks, std::string& error);
  ~StatusNotifierItem();
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

  // Whether a panel shows the item now (see shown_changed).
  bool shown() const;
  // Whether shown() is known yet: false until the bus has told whether a
  // watcher is there and, with one, whether it took the item; false again
  // while a watcher that came back is asked anew.
  bool decided() const;

  // Replaces the icon with these drawings (panels pick the size nearest
  // theirs); empty: the icon given at creation again. Panels are told.
  void set_icon(const std::vector<IconImage>& images);
  // Replaces the tooltip (empty texts: none); `text` is plain text, lines
  // apart by "\n". Panels are told.
  void set_tooltip(const std::string& title, const std::string& text);
  // Relabels the exported menu's items, matched by id; panels are told.
  void set_menu_labels(const std::vector<StatusNotifierMenuItem>& items);

 private:
  StatusNotifierItem() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace meterlo::shell
