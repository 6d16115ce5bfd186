"""A stand-in notification service for the tests: owns
org.freedesktop.Notifications on the session bus, prints "ready" once it
holds the name, then one line per notification it is asked to show:
"notify ID JSON", JSON an object with the call's app_name, app_icon,
summary, body, actions and the names of its hints.

Commands on standard input, one a line:
  click ID    the user clicks notification ID: ActionInvoked(ID, "default"),
              then NotificationClosed(ID, 2)        -> "clicked ID"
  delay S     answer each later Notify call S seconds after it came (a
              service still starting)               -> "delaying S"

usage: stand_in_notifications.py
"""
import json
import sys

from gi.repository import Gio, GLib

from stand_in_bus import serve

PATH = "/org/freedesktop/Notifications"
INTERFACE = "org.freedesktop.Notifications"
XML = """<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>"""


class Service:
    def __init__(self, bus):
        self.bus = bus
        self.next_id = 1
        self.delay = 0.0

    def on_call(self, connection, sender, path, interface, method, params, invocation):
        if method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["actions", "body"],)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("stand-in", "meterlo tests", "1", "1.2")))
        elif method == "Notify":
            app_name, replaces, app_icon, summary, body, actions, hints, _timeout = params.unpack()
            notification_id = replaces or self.next_id
            self.next_id = max(self.next_id, notification_id + 1)
            record = {"app_name": app_name, "app_icon": app_icon, "summary": summary, "body": body,
                      "actions": actions, "hints": sorted(hints.keys())}
            print("notify %d %s" % (notification_id, json.dumps(record, ensure_ascii=False)), flush=True)
            reply = GLib.Variant("(u)", (notification_id,))
            if self.delay > 0:
                def answer():
                    invocation.return_value(reply)
                    return GLib.SOURCE_REMOVE
                GLib.timeout_add(int(self.delay * 1000), answer)
            else:
                invocation.return_value(reply)
        elif method == "CloseNotification":
            notification_id = params.unpack()[0]
            self.bus.emit_signal(None, PATH, INTERFACE, "NotificationClosed", GLib.Variant("(uu)", (notification_id, 3)))
            invocation.return_value(None)
        else:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)

    def command(self, words):
        if words[0] == "click":
            notification_id = int(words[1])
            self.bus.emit_signal(None, PATH, INTERFACE, "ActionInvoked",
                                 GLib.Variant("(us)", (notification_id, "default")))
            self.bus.emit_signal(None, PATH, INTERFACE, "NotificationClosed",
                                 GLib.Variant("(uu)", (notification_id, 2)))
            self.bus.flush_sync(None)
            print("clicked %d" % notification_id, flush=True)
        elif words[0] == "delay":
            self.delay = float(words[1])
            print("delaying %s" % words[1], flush=True)


def main():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    service = Service(bus)
    return serve(bus, "org.freedesktop.Notifications", [(PATH, XML, service.on_call, None)], service.command)


if __name__ == "__main__":
    sys.exit(main())
