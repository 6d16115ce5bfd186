"""A stand-in panel for the tray tests: owns org.kde.StatusNotifierWatcher on
the session bus, reports a host, and prints "ready" once it holds the name,
then one line per item that registers ("registered SENDER SERVICE") and per
read of its host property ("host asked SENDER").

Options make it a faulty panel: --refuse N answers the first N registrations
with an error ("refused SENDER SERVICE"), --ignore N never answers them
("ignored SENDER SERVICE"); refused ones come first.

Commands on standard input, one a line, each answered on standard output:
  hold NAME   owns NAME from a connection of its own  -> "held NAME UNIQUE-NAME"
  unhost      its host leaves (StatusNotifierHostUnregistered, and the
              property says false)                    -> "unhosted"
  host        a host registers again                  -> "hosted"

usage: stand_in_watcher.py [--refuse N] [--ignore N]
"""
import argparse
import sys

from gi.repository import Gio, GLib

from stand_in_bus import serve

WATCHER_PATH = "/StatusNotifierWatcher"
WATCHER_INTERFACE = "org.kde.StatusNotifierWatcher"
WATCHER_XML = """<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>"""


class Watcher:
    def __init__(self, bus, refuse, ignore):
        self.bus = bus
        self.refuse = refuse
        self.ignore = ignore
        self.items = []
        self.hosted = True
        # Calls left unanswered stay referenced, as a hung panel keeps them.
        self.unanswered = []
        self.holders = []

    def on_call(self, connection, sender, path, interface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            service = params.unpack()[0]
            if self.refuse > 0:
                self.refuse -= 1
                print("refused %s %s" % (sender, service), flush=True)
                invocation.return_dbus_error("org.freedesktop.DBus.Error.Failed", "the stand-in refuses")
                return
            if self.ignore > 0:
                self.ignore -= 1
                print("ignored %s %s" % (sender, service), flush=True)
                self.unanswered.append(invocation)
                return
            self.items.append(service)
            print("registered %s %s" % (sender, service), flush=True)
            connection.emit_signal(None, path, interface, "StatusNotifierItemRegistered",
                                   GLib.Variant("(s)", (service,)))
        invocation.return_value(None)

    def on_get(self, connection, sender, path, interface, name):
        if name == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", self.items)
        if name == "IsStatusNotifierHostRegistered":
            print("host asked %s" % sender, flush=True)
            return GLib.Variant("b", self.hosted)
        return GLib.Variant("i", 0)

    def command(self, words):
        if words[0] == "hold":
            address = Gio.dbus_address_get_for_bus_sync(Gio.BusType.SESSION, None)
            holder = Gio.DBusConnection.new_for_address_sync(
                address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
                | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
            code = holder.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "RequestName", GLib.Variant("(su)", (words[1], 4)),  # DO_NOT_QUEUE
                                    GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE, -1, None).unpack()[0]
            if code != 1:
                print("hold failed %s %d" % (words[1], code), flush=True)
                return
            self.holders.append(holder)
            print("held %s %s" % (words[1], holder.get_unique_name()), flush=True)
        elif words[0] in ("unhost", "host"):
            self.hosted = words[0] == "host"
            signal = "StatusNotifierHostRegistered" if self.hosted else "StatusNotifierHostUnregistered"
            self.bus.emit_signal(None, WATCHER_PATH, WATCHER_INTERFACE, signal, None)
            self.bus.flush_sync(None)
            print("hosted" if self.hosted else "unhosted", flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--refuse", type=int, default=0)
    parser.add_argument("--ignore", type=int, default=0)
    args = parser.parse_args()

    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    watcher = Watcher(bus, args.refuse, args.ignore)
    return serve(bus, "org.kde.StatusNotifierWatcher",
                 [(WATCHER_PATH, WATCHER_XML, watcher.on_call, watcher.on_get)], watcher.command)


if __name__ == "__main__":
    sys.exit(main())
