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

from stand_in_bus import serve

PATH = "/org/freedesktop/login1"
INTERFACE = "org.freedesktop.login1.Manager"


def main():
    address = os.environ["DBUS_SYSTEM_BUS_ADDRESS"]
    flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
    bus = Gio.DBusConnection.new_for_address_sync(address, flags, None, None)

    def command(words):
        if words == ["sleep"] or words == ["wake"]:
            bus.emit_signal(None, PATH, INTERFACE, "PrepareForSleep", GLib.Variant("(b)", (words[0] == "sleep",)))
            bus.flush_sync(None)
            print("slept" if words[0] == "sleep" else "woke", flush=True)

    # No interface of its own: the signal is all the program listens to.
    return serve(bus, "org.freedesktop.login1", [], command, end_with_input=True)


if __name__ == "__main__":
    sys.exit(main())
