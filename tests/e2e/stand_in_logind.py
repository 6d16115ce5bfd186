"""A stand-in logind for the tests: owns org.freedesktop.login1 on the bus
at DBUS_SYSTEM_BUS_ADDRESS (a private bus the test starts in place of the
system bus), prints "ready" once it holds the name, and sends the
Manager's PrepareForSleep signal on command.

Commands on standard input, one a line:
  sleep    PrepareForSleep(true): the machine is about to suspend  -> "slept"
  wake     PrepareForSleep(false): it has resumed                  -> "woke"

usage: stand_in_logind.py
"""
import os
import sys

from gi.repository import Gio, GLib

PATH = "/org/freedesktop/login1"
INTERFACE = "org.freedesktop.login1.Manager"


def main():
    address = os.environ["DBUS_SYSTEM_BUS_ADDRESS"]
    flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
    bus = Gio.DBusConnection.new_for_address_sync(address, flags, None, None)
    loop = GLib.MainLoop()
    pending = [b""]

    def on_input(fd, condition):
        data = os.read(fd, 4096)
        if not data:
            loop.quit()
            return GLib.SOURCE_REMOVE
        pending[0] += data
        while b"\n" in pending[0]:
            line, pending[0] = pending[0].split(b"\n", 1)
            word = line.decode().strip()
            if word in ("sleep", "wake"):
                bus.emit_signal(None, PATH, INTERFACE, "PrepareForSleep", GLib.Variant("(b)", (word == "sleep",)))
                bus.flush_sync(None)
                print("slept" if word == "sleep" else "woke", flush=True)
        return GLib.SOURCE_CONTINUE

    GLib.io_add_watch(sys.stdin.fileno(), GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP, on_input)

    def acquired(*_):
        print("ready", flush=True)

    def lost(*_):
        print("name lost", flush=True)
        loop.quit()

    Gio.bus_own_name_on_connection(bus, "org.freedesktop.login1", Gio.BusNameOwnerFlags.NONE, acquired, lost)
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
