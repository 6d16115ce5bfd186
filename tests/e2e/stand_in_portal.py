"""A stand-in desktop portal for the tests: owns org.freedesktop.portal.Desktop
on the session bus with the Settings interface's colour scheme (Read, and
SettingChanged), prints "ready" once it holds the name, then "read" for each
Read of the colour scheme.

Commands on standard input, one a line:
  scheme N    the desktop's colour scheme becomes N (0 none, 1 dark, 2 light):
              SettingChanged("org.freedesktop.appearance", "color-scheme", N)
                                                    -> "scheme N"

usage: stand_in_portal.py [INITIAL_SCHEME (2)]
"""
import sys

from gi.repository import Gio, GLib

from stand_in_bus import serve

PATH = "/org/freedesktop/portal/desktop"
INTERFACE = "org.freedesktop.portal.Settings"
XML = """<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="Read"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
    <signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
  </interface>
</node>"""


class Service:
    def __init__(self, bus, scheme):
        self.bus = bus
        self.scheme = scheme

    def on_call(self, connection, sender, path, interface, method, params, invocation):
        if method == "Read" and tuple(params.unpack()) == ("org.freedesktop.appearance", "color-scheme"):
            print("read", flush=True)
            # Read wraps the value in one more variant.
            invocation.return_value(GLib.Variant("(v)", (GLib.Variant("v", GLib.Variant("u", self.scheme)),)))
        elif method == "Read":
            invocation.return_dbus_error("org.freedesktop.portal.Error.NotFound", "Requested setting not found")
        else:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)

    def command(self, words):
        if words[0] == "scheme":
            self.scheme = int(words[1])
            self.bus.emit_signal(None, PATH, INTERFACE, "SettingChanged",
                                 GLib.Variant("(ssv)", ("org.freedesktop.appearance", "color-scheme",
                                                        GLib.Variant("u", self.scheme))))
            self.bus.flush_sync(None)
            print("scheme %d" % self.scheme, flush=True)


def main():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    service = Service(bus, int(sys.argv[1]) if len(sys.argv) > 1 else 2)
    return serve(bus, "org.freedesktop.portal.Desktop", [(PATH, XML, service.on_call, None)], service.command)


if __name__ == "__main__":
    sys.exit(main())
