"""A stand-in owner of com.meterlo.so on the session bus, for `meterlo
status` and the bars: with --serve it exports com.meterlo.so.Usage1 and
GetUsage answers DOCUMENT's text; without, it owns the name and exports
nothing, as a Meterlo from before that interface does. SIGUSR1 exports the
interface from then on (the older program replaced by a current one under
the same name). Prints "ready" once it owns the name.

usage: fake_usage_service.py DOCUMENT [--serve]
"""
import signal
import sys

from gi.repository import Gio, GLib

INTROSPECTION = """<node><interface name="com.meterlo.so.Usage1">
<method name="GetUsage"><arg name="usage" type="s" direction="out"/></method>
<signal name="Changed"><arg name="usage" type="s"/></signal></interface></node>"""


def main():
    document_file = sys.argv[1]
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    interface = Gio.DBusNodeInfo.new_for_xml(INTROSPECTION).interfaces[0]

    def on_call(connection, sender, path, name, method, parameters, invocation):
        with open(document_file, encoding="utf-8") as f:
            invocation.return_value(GLib.Variant("(s)", (f.read(),)))

    def serve():
        bus.register_object("/com/meterlo/so", interface, on_call, None, None)

    if "--serve" in sys.argv[2:]:
        serve()

    def on_usr1():
        serve()
        return GLib.SOURCE_CONTINUE

    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, on_usr1)
    reply = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                          GLib.Variant("(su)", ("com.meterlo.so", 4)), GLib.VariantType("(u)"),
                          Gio.DBusCallFlags.NONE, -1, None)
    if reply.unpack()[0] != 1:
        sys.exit("the name is taken")
    print("ready", flush=True)
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, lambda: loop.quit() or GLib.SOURCE_REMOVE)
    loop.run()


if __name__ == "__main__":
    main()
