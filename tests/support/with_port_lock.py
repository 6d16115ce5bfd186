"""Runs a command while it holds this machine's lock of a fixed loopback port:

    with_port_lock.py PORT COMMAND [ARGUMENT...]

Tests that must listen on a fixed port (OpenAI's sign-in redirect, 1455)
meet the same tests of any other run on this machine: another build tree, or
a chroot or container on the same network. CTest's resource lock orders the
tests of one run; this lock orders every run's. It is an abstract Unix
socket, whose names belong to the network namespace as the port does, and
it is held by the command itself (its descriptor passes through exec), so it
goes with the command however that ends.
"""
import errno
import os
import socket
import sys
import time

# Longer than any of these tests holds the port, short of CTest's time limit.
WAIT_SECONDS = 240

if len(sys.argv) < 3 or not sys.argv[1].isdigit():
    print(__doc__, file=sys.stderr)
    sys.exit(2)
port, command = sys.argv[1], sys.argv[2:]
lock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
deadline = time.monotonic() + WAIT_SECONDS
while True:
    try:
        lock.bind("\0meterlo-tests-port-" + port)
        break
    except OSError as error:
        if error.errno != errno.EADDRINUSE:
            raise
        if time.monotonic() > deadline:
            print("with_port_lock.py: port %s stayed locked by another run for %d s" % (port, WAIT_SECONDS),
                  file=sys.stderr)
            sys.exit(1)
        time.sleep(0.05)  # until the holder ends
lock.set_inheritable(True)
os.execvp(command[0], command)
