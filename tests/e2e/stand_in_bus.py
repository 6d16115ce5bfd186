"""What the tests' stand-in D-Bus services share: their objects exported, a
well-known name owned, "ready" printed once they hold it and "name lost"
if they lose it, and the commands on standard input, one a line, handed on
as words."""
import os
import sys

from gi.repository import Gio, GLib


def serve(bus, name, objects, command=None, end_with_input=False):
    """Exports `objects` on `bus`, each (path, introspection XML of one
    interface, method-call handler, property-get handler or None), hands
    each non-empty line of standard input to `command` as its words, owns
    `name` and runs until the name is lost, or with `end_with_input` until
    standard input ends too. Answers the exit code: 0 at the end of the
    input, 1 once the name is lost."""
    for path, xml, on_call, on_get in objects:
        node = Gio.DBusNodeInfo.new_for_xml(xml)
        bus.register_object(path, node.interfaces[0], on_call, on_get, None)
    loop = GLib.MainLoop()
    outcome = {"code": 1}
    pending = [b""]

    def on_input(fd, condition):
        data = os.read(fd, 4096)
        if not data:
            if end_with_input:
                outcome["code"] = 0
                loop.quit()
            return GLib.SOURCE_REMOVE
        pending[0] += data
        while b"\n" in pending[0]:
            line, pending[0] = pending[0].split(b"\n", 1)
            words = line.decode().split()
            if words and command is not None:
                command(words)
        return GLib.SOURCE_CONTINUE

    GLib.io_add_watch(sys.stdin.fileno(), GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP, on_input)

    def acquired(*_):
        print("ready", flush=True)

    def lost(*_):
        print("name lost", flush=True)
        outcome["code"] = 1
        loop.quit()

    Gio.bus_own_name_on_connection(bus, name, Gio.BusNameOwnerFlags.NONE, acquired, lost)
    loop.run()
    return outcome["code"]
