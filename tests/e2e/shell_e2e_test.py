"""End-to-end checks of the real program on an X server (run under
tests/support/with_xvfb.sh and dbus-run-session): the main window, a second launch, closing
the window, the main window's place and its work area (under a stand-in
window manager), the page reaching the native log, the Panel mode (the
floating widget is the resident's own window: see widget_e2e_test.py), a
backup through the settings page
with the restart it ends in, the real file chooser, and screenshots.

usage: shell_e2e_test.py METERLO_BINARY METERLO_INVOKE ARTIFACT_DIR

The Z.ai test stores its key through meterlo-invoke, so it needs the
unlocked Secret Service that scripts/test provides.
"""
import atexit
import base64
import io
import json
import os
import re
import shutil
import select
import signal
import struct
import subprocess
import sys
import tarfile
import tempfile
import threading
import time
import unittest
import zlib

import Xlib.error
from Xlib import X, XK, Xatom, Xutil, display, protocol
from Xlib.ext import damage, xtest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
from tool_test_support import FakeServer, processes_with, rerun_in_private_session, unlock_keyring  # noqa: E402

BINARY = None
INVOKE = None
ARTIFACTS = None


def resident_program():
    """The resident the launcher BINARY starts, as the build tree lays them
    out (lib/meterlo/meterlo beside it, with the windows program)."""
    return os.path.join(os.path.dirname(BINARY), "lib", "meterlo", "meterlo")


def run_in_private_session(script, usage, cases, prefix, tools=(), prepare=None):
    """The command line of an end-to-end file whose cases need a session of
    their own: `script METERLO_BINARY METERLO_INVOKE ARTIFACT_DIR` runs itself
    again as `script --inner ...` inside a D-Bus session (with a throw-away
    gnome-keyring) and an X server of its own, where the keyring is unlocked,
    `prepare` runs and then `cases`' tests. `tools` are the commands the cases
    need besides those. Answers the exit code."""
    global BINARY, INVOKE, ARTIFACTS
    argv = sys.argv
    if argv[1:2] == ["--inner"]:
        BINARY, INVOKE, ARTIFACTS = argv[2], argv[3], argv[4]
        os.makedirs(ARTIFACTS, exist_ok=True)
        unlock_keyring()
        if prepare is not None:
            prepare()
        suite = unittest.TestSuite(unittest.defaultTestLoader.loadTestsFromTestCase(case) for case in cases)
        return 0 if unittest.TextTestRunner(verbosity=2).run(suite).wasSuccessful() else 1
    if len(argv) != 4:
        print(usage, file=sys.stderr)
        return 2
    missing = [tool for tool in ("dbus-run-session", "Xvfb", "xauth", "gnome-keyring-daemon") + tuple(tools)
               if shutil.which(tool) is None]
    if missing:
        print("needs " + ", ".join(missing), file=sys.stderr)
        return 1
    return rerun_in_private_session(script, argv[1:], prefix)
HERE = os.path.dirname(os.path.abspath(__file__))
PROTO = os.path.join(HERE, "..", "..", "src", "relay", "analytics.proto")
ZAI_KEY = "zk-e2e.key"


class FakeServices:
    """Z.ai's quota endpoint and the analytics relay on 127.0.0.1."""

    def __init__(self):
        self.quota_requests = 0
        self.analytics = []
        reset_ms = int((time.time() + 2 * 3600 + 17 * 60) * 1000)
        self.quota = {"code": 200, "success": True, "data": {"limits": [
            {"type": "TOKENS_LIMIT", "unit": 3, "number": 5, "percentage": 37.5, "nextResetTime": reset_ms},
            {"type": "TIME_LIMIT", "unit": 5, "number": 1, "percentage": 12.0, "nextResetTime": reset_ms + 86400000}]}}
        self.server = FakeServer(self.route)
        self.base = self.server.base

    # Routes run one at a time (FakeServer), so the counters need no lock of their own.
    def route(self, method, path, query, headers, body):
        if method == "GET" and path.startswith("/api/monitor/usage/quota/limit"):
            self.quota_requests += 1
            if headers.get("Authorization") == "Bearer " + ZAI_KEY:
                return 200, self.quota
            return 401, {"msg": "bad key"}
        if method == "POST" and path == "/v1/analytics":
            self.analytics.append(body)
            return 200, b"", "text/plain"
        return 404, {}

    def stop(self):
        self.server.stop()


def decode(message, body):
    out = subprocess.run(["protoc", "--decode=meterlo.relay.analytics.wire." + message,
                          "-I", os.path.dirname(os.path.abspath(PROTO)), os.path.abspath(PROTO)],
                         input=body, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=True)
    return out.stdout.decode()


def wait_until(condition, message, timeout=30):
    """Polls `condition` until it gives a true value, which it returns; fails
    with `message` when it still has not after `timeout` seconds."""
    end = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= end:
            raise AssertionError(message)
        time.sleep(0.2)


def write_png(path, width, height, rgb_rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + row for row in rgb_rows)
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def write_picture(path, picture):
    """Writes a picture as X reads it ((width, height, BGRX bytes)) as a PNG file."""
    width, height, data = picture
    stride = len(data) // height
    rows = []
    for r in range(height):
        line = data[r * stride:r * stride + width * 4]
        rows.append(b"".join(bytes((line[i + 2], line[i + 1], line[i])) for i in range(0, len(line), 4)))
    write_png(path, width, height, rows)


class MapRecorder:
    """Watches the top-level windows named `title` from now on (no window
    manager: they are the root's children): each size such a window has
    while mapped, from its map on (ConfigureNotify), and the pictures it
    holds after its map, each read as soon as the X server reports the
    window damaged (a picture that lasts shorter than a read may be
    missed), with the time.time() of the read: all of them with
    `keep_all`, else the first after the last map. `maps` holds the time of
    each map."""

    def __init__(self, title, keep_all=False):
        self.title = title
        self.keep_all = keep_all
        self.d = display.Display()
        # A window gone before its damage was made, or before a read: nothing to see.
        self.d.set_error_handler(lambda *args: None)
        self.d.damage_query_version()
        self.root = self.d.screen().root
        self.root.change_attributes(event_mask=X.SubstructureNotifyMask)
        self.d.sync()
        self.sizes = []  # (width, height) at each map and each configure while mapped
        self.maps = []
        self.pictures = []  # (time, (width, height, BGRX bytes))
        self.window = None
        self.mapped = False
        # Damage is watched from each window's creation on, so that a
        # window's first picture is seen however soon after its map it comes.
        self.damages = {}
        self.lock = threading.Lock()
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def named(self, window):
        try:
            return window.get_wm_name() == self.title
        except Exception:
            return False

    def serve(self):
        while not self.stopping.is_set():
            if not self.d.pending_events():
                select.select([self.d], [], [], 0.05)
                continue
            event = self.d.next_event()
            try:
                self.handle(event)
            except Exception:  # the window went meanwhile
                pass

    def handle(self, event):
        if event.type == X.CreateNotify:
            self.damages[event.window.id] = event.window.damage_create(damage.DamageReportNonEmpty)
            self.d.sync()
        elif event.type == X.MapNotify and self.named(event.window):
            g = event.window.get_geometry()
            with self.lock:
                self.window, self.mapped = event.window, True
                self.maps.append(time.time())
                self.sizes.append((g.width, g.height))
                if not self.keep_all:
                    self.pictures = []
            if event.window.id not in self.damages:
                self.damages[event.window.id] = event.window.damage_create(damage.DamageReportNonEmpty)
                self.d.sync()
        elif event.type == X.UnmapNotify and self.window is not None and event.window.id == self.window.id:
            with self.lock:
                self.mapped = False
        elif event.type == X.ConfigureNotify and self.window is not None and event.window.id == self.window.id:
            with self.lock:
                if self.mapped:
                    self.sizes.append((event.width, event.height))
        elif event.type == self.d.extension_event.DamageNotify and event.drawable.id in self.damages:
            # Repaired before the read: damage meanwhile reports again.
            self.d.damage_subtract(self.damages[event.drawable.id])
            if self.window is None or event.drawable.id != self.window.id or not self.mapped:
                return
            if self.pictures and not self.keep_all:
                return
            g = self.window.get_geometry()
            image = self.window.get_image(0, 0, g.width, g.height, X.ZPixmap, 0xFFFFFFFF)
            with self.lock:
                self.pictures.append((time.time(), (g.width, g.height, image.data)))

    def first_picture(self):
        with self.lock:
            return self.pictures[0][1] if self.pictures else None

    def stop(self):
        self.stopping.set()
        self.thread.join(timeout=10)
        self.d.close()


def share_alike(first, second):
    """The share of pixels two pictures (width, height, BGRX bytes) have
    alike; 0 for pictures of different sizes."""
    if first is None or second is None or first[:2] != second[:2]:
        return 0.0
    a, b = first[2], second[2]
    pixels = len(a) // 4
    alike = sum(1 for i in range(0, len(a), 4) if a[i:i + 3] == b[i:i + 3])
    return alike / pixels


def colours(picture):
    """How many colours a picture (width, height, BGRX bytes) holds."""
    data = picture[2]
    return len({data[i:i + 3] for i in range(0, len(data), 4)})


class Desktop:
    def __init__(self):
        self.d = display.Display()
        self.root = self.d.screen().root

    def windows_named(self, title):
        found = []

        def walk(w):
            try:
                if w.get_wm_name() == title:
                    found.append(w)
                for child in w.query_tree().children:
                    walk(child)
            except Exception:
                pass

        walk(self.root)
        return found

    def press_key(self, window, keysym_name, shift=False):
        """Gives `window` the keyboard focus and presses and releases the
        key as a keyboard would (XTest), e.g. "Tab"; with `shift`, while
        Shift is held."""
        keycode = self.d.keysym_to_keycode(XK.string_to_keysym(keysym_name))
        shift_code = self.d.keysym_to_keycode(XK.string_to_keysym("Shift_L"))
        window.set_input_focus(X.RevertToParent, X.CurrentTime)
        if shift:
            xtest.fake_input(self.d, X.KeyPress, shift_code)
        xtest.fake_input(self.d, X.KeyPress, keycode)
        xtest.fake_input(self.d, X.KeyRelease, keycode)
        if shift:
            xtest.fake_input(self.d, X.KeyRelease, shift_code)
        self.d.sync()

    def click_at(self, window, x, y):
        """A real click of the first button (XTest) at (x, y) inside `window`."""
        left, top, _, _ = self.position(window)
        xtest.fake_input(self.d, X.MotionNotify, x=left + x, y=top + y)
        xtest.fake_input(self.d, X.ButtonPress, 1)
        xtest.fake_input(self.d, X.ButtonRelease, 1)
        self.d.sync()

    def window_pid(self, window):
        """The process that says it owns `window` (_NET_WM_PID), or None."""
        try:
            value = window.get_full_property(self.d.intern_atom("_NET_WM_PID"), Xatom.CARDINAL)
        except Exception:
            return None
        return value.value[0] if value and len(value.value) else None

    def viewable(self, window):
        try:
            return window.get_attributes().map_state == X.IsViewable
        except Exception:
            return False

    def wait_for_window(self, title, visible=True, timeout=30):
        end = time.time() + timeout
        while time.time() < end:
            for w in self.windows_named(title):
                if self.viewable(w) == visible:
                    return w
            time.sleep(0.2)
        return None

    def request_close(self, window):
        wm_protocols = self.d.intern_atom("WM_PROTOCOLS")
        wm_delete = self.d.intern_atom("WM_DELETE_WINDOW")
        event = protocol.event.ClientMessage(window=window, client_type=wm_protocols,
                                             data=(32, [wm_delete, X.CurrentTime, 0, 0, 0]))
        window.send_event(event, event_mask=X.NoEventMask)
        self.d.flush()

    def grab(self, window):
        """The window's pixels as the screen shows them: (width, height, BGRX bytes)."""
        g = window.get_geometry()
        pos = window.translate_coords(self.root, 0, 0)
        image = self.root.get_image(-pos.x, -pos.y, g.width, g.height, X.ZPixmap, 0xFFFFFFFF)
        return g.width, g.height, image.data

    def wait_for_still_picture(self, window, message, timeout=30):
        """Waits until the window shows a painted page (more than one colour)
        that stays the same over three looks in a row."""
        seen = []

        def still():
            grabbed = self.grab(window)
            data = grabbed[2]
            if data == data[:4] * (len(data) // 4):
                seen.clear()  # not painted yet
                return False
            seen.append(grabbed)
            del seen[:-3]
            return len(seen) == 3 and seen[0] == seen[1] == seen[2]

        wait_until(still, message, timeout)

    def position(self, window):
        """The window's outer rectangle on the screen: (x, y, width, height)."""
        g = window.get_geometry()
        pos = window.translate_coords(self.root, 0, 0)
        return -pos.x, -pos.y, g.width, g.height

    def net_wm_state(self, window):
        value = window.get_full_property(self.d.intern_atom("_NET_WM_STATE"), Xatom.ATOM)
        return {self.d.get_atom_name(atom) for atom in (value.value if value else [])}

    def solid_root(self, rgb):
        """Paints the root with one colour through a root pixmap named in
        _XROOTPMAP_ID, where compositing managers look for the background."""
        screen = self.d.screen()
        pixmap = self.root.create_pixmap(screen.width_in_pixels, screen.height_in_pixels, screen.root_depth)
        gc = pixmap.create_gc(foreground=(rgb[0] << 16) | (rgb[1] << 8) | rgb[2])
        pixmap.fill_rectangle(gc, 0, 0, screen.width_in_pixels, screen.height_in_pixels)
        self.root.change_attributes(background_pixmap=pixmap)
        self.root.change_property(self.d.intern_atom("_XROOTPMAP_ID"), Xatom.PIXMAP, 32, [pixmap.id])
        self.root.clear_area(0, 0, 0, 0)
        self.d.sync()

    def screen_pixel(self, x, y):
        """The colour the screen shows at (x, y), as (r, g, b)."""
        data = self.root.get_image(x, y, 1, 1, X.ZPixmap, 0xFFFFFFFF).data
        return data[2], data[1], data[0]

    def screenshot(self, window, path):
        write_picture(path, self.grab(window))


class StandInWindowManager:
    """What the tests' window managers share: the root window's substructure
    redirected to them (one window manager per display), a thread that
    handles the X server's events (handle(event)), and the fields of a
    configure request."""

    EVENT_MASK = X.SubstructureRedirectMask

    def __init__(self):
        self.d = display.Display()
        self.root = self.d.screen().root
        errors = []
        self.root.change_attributes(event_mask=self.EVENT_MASK, onerror=lambda *args: errors.append(args))
        self.d.sync()
        if errors:
            raise AssertionError("another window manager runs on this display")

    def start(self):
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while not self.stopping.is_set():
            while self.d.pending_events():
                self.handle(self.d.next_event())
            time.sleep(0.01)

    @staticmethod
    def requested(event):
        """The geometry and stacking a ConfigureRequest asks for, as configure() takes them."""
        fields = {}
        for bit, name in ((X.CWX, "x"), (X.CWY, "y"), (X.CWWidth, "width"), (X.CWHeight, "height"),
                          (X.CWBorderWidth, "border_width"), (X.CWStackMode, "stack_mode")):
            if event.value_mask & bit:
                fields[name] = getattr(event, name)
        if event.value_mask & X.CWSibling:
            fields["sibling"] = event.sibling
        return fields

    def stop(self):
        self.stopping.set()
        self.thread.join(timeout=10)
        self.clean_up()
        self.d.close()  # gives the redirect back

    def clean_up(self):
        """What a window manager took on the display besides the redirect."""


class PlacingWindowManager(StandInWindowManager):
    """A window manager for the tests of the main window's place, on the
    test's X server: it says it is one (_NET_SUPPORTING_WM_CHECK) and
    publishes a work area (_NET_WORKAREA: x, y, width, height), as a desktop
    with a panel does. A window that maps with a position of its own (the
    USPosition or PPosition hint) maps there; any other one at `new_at`
    (x, y), as window managers choose a place for a window that names none.
    It grants every configure request, does not reparent, and keeps every
    geometry the X server reports for a shown window of `title` (x, y,
    width, height) in `geometries`."""

    EVENT_MASK = X.SubstructureRedirectMask | X.SubstructureNotifyMask
    PROPERTIES = ("_NET_SUPPORTING_WM_CHECK", "_NET_SUPPORTED", "_NET_NUMBER_OF_DESKTOPS", "_NET_CURRENT_DESKTOP",
                  "_NET_WORKAREA")

    def __init__(self, work_area, new_at, title="Meterlo"):
        self.work_area = work_area
        self.new_at = new_at
        self.title = title
        self.geometries = []
        self.lock = threading.Lock()
        super().__init__()
        atom = self.d.intern_atom
        self.check = self.root.create_window(-10, -10, 1, 1, 0, X.CopyFromParent, override_redirect=True)
        self.check.change_property(atom("_NET_SUPPORTING_WM_CHECK"), Xatom.WINDOW, 32, [self.check.id])
        self.check.change_property(atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8, b"meterlo-e2e")
        self.root.change_property(atom("_NET_SUPPORTING_WM_CHECK"), Xatom.WINDOW, 32, [self.check.id])
        # Only the work area: GTK then does everything else as without a window manager.
        self.root.change_property(atom("_NET_SUPPORTED"), Xatom.ATOM, 32, [atom("_NET_WORKAREA")])
        self.root.change_property(atom("_NET_NUMBER_OF_DESKTOPS"), Xatom.CARDINAL, 32, [1])
        self.root.change_property(atom("_NET_CURRENT_DESKTOP"), Xatom.CARDINAL, 32, [0])
        self.root.change_property(atom("_NET_WORKAREA"), Xatom.CARDINAL, 32, list(work_area))
        self.d.sync()
        self.titled = {}
        self.shown = set()
        self.start()

    def handle(self, event):
        try:
            if event.type == X.MapRequest:
                hints = event.window.get_wm_normal_hints()
                if hints is None or not hints.flags & (Xutil.USPosition | Xutil.PPosition):
                    event.window.configure(x=self.new_at[0], y=self.new_at[1])
                event.window.map()
            elif event.type == X.ConfigureRequest:
                event.window.configure(**self.requested(event))
            elif event.type in (X.MapNotify, X.UnmapNotify) and self.is_titled(event.window):
                if event.type == X.MapNotify:
                    self.shown.add(event.window.id)
                else:
                    self.shown.discard(event.window.id)
            elif event.type == X.ConfigureNotify and event.window.id in self.shown:
                with self.lock:
                    self.geometries.append((event.x, event.y, event.width, event.height))
            self.d.flush()
        except Xlib.error.XError:  # a window gone meanwhile
            pass

    def is_titled(self, window):
        if window.id not in self.titled:
            self.titled[window.id] = window.get_wm_name() == self.title
        return self.titled[window.id]

    def seen(self):
        with self.lock:
            return list(self.geometries)

    def clean_up(self):
        for name in self.PROPERTIES:
            self.root.delete_property(self.d.intern_atom(name))
        self.check.destroy()


class StandInTray:
    """An XEmbed system tray: owns _NET_SYSTEM_TRAY_S0, docks the icons that
    ask, 24 px each, in a window of its own where neither the main window
    (top left) nor the widget (bottom right) covers it."""

    ICON = 24
    X, Y = 1200, 600

    def __init__(self):
        self.d = display.Display()
        screen = self.d.screen()
        self.root = screen.root
        self.window = self.root.create_window(self.X, self.Y, 200, 40, 0, screen.root_depth, X.InputOutput,
                                              X.CopyFromParent, background_pixel=screen.white_pixel,
                                              override_redirect=True, event_mask=X.StructureNotifyMask)
        self.window.map()
        self.selection = self.d.intern_atom("_NET_SYSTEM_TRAY_S%d" % self.d.get_default_screen())
        self.opcode = self.d.intern_atom("_NET_SYSTEM_TRAY_OPCODE")
        self.xembed = self.d.intern_atom("_XEMBED")
        self.docked = []
        self.window.set_selection_owner(self.selection, X.CurrentTime)
        self.d.sync()
        manager = protocol.event.ClientMessage(window=self.root, client_type=self.d.intern_atom("MANAGER"),
                                               data=(32, [X.CurrentTime, self.selection, self.window.id, 0, 0]))
        self.root.send_event(manager, event_mask=X.StructureNotifyMask)
        self.d.flush()
        self.running = True
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while self.running:
            while self.d.pending_events():
                event = self.d.next_event()
                if event.type == X.ClientMessage and event.client_type == self.opcode:
                    time_stamp, message, icon_id = event.data[1][:3]
                    if message == 0:  # SYSTEM_TRAY_REQUEST_DOCK
                        self._dock(icon_id, time_stamp)
            time.sleep(0.05)

    def _dock(self, icon_id, time_stamp):
        icon = self.d.create_resource_object("window", icon_id)
        x = 8 + len(self.docked) * (self.ICON + 8)
        icon.reparent(self.window, x, 8)
        icon.configure(width=self.ICON, height=self.ICON)
        icon.map()
        notify = protocol.event.ClientMessage(window=icon, client_type=self.xembed,
                                              data=(32, [time_stamp, 0, 0, self.window.id, 0]))
        icon.send_event(notify, event_mask=X.NoEventMask)
        self.d.flush()
        self.docked.append((icon_id, self.X + x, self.Y + 8))

    def exists(self, icon_id):
        """Whether the icon's window is still there (the program drops it)."""
        d = display.Display()
        try:
            d.create_resource_object("window", icon_id).get_attributes()
            return True
        except Xlib.error.BadWindow:
            return False
        finally:
            d.close()

    def click(self, button, index=0):
        """A real click (press, release) on the docked icon, through XTEST."""
        _, x, y = self.docked[index]
        d = display.Display()
        xtest.fake_input(d, X.MotionNotify, x=x + self.ICON // 2, y=y + self.ICON // 2)
        xtest.fake_input(d, X.ButtonPress, button)
        xtest.fake_input(d, X.ButtonRelease, button)
        d.sync()
        d.close()

    def stop(self):
        """Ends the tray as a tray program that quits does: the icons still
        docked go back to the root window before its own window goes."""
        self.running = False
        self.thread.join(timeout=10)
        for icon_id, _, _ in self.docked:
            icon = self.d.create_resource_object("window", icon_id)
            icon.unmap(onerror=lambda *args: None)  # the program may have dropped it
            icon.reparent(self.root, 0, 0, onerror=lambda *args: None)
        self.d.sync()
        self.window.destroy()
        self.d.close()


# The program runs and temporary folders the tests have made and not yet
# discarded. EndToEndCase discards a test's own when it ends, passed or
# failed; what a test case of another kind made goes when this process ends.
_RUNS = []
_FOLDERS = []


def temporary_folder(prefix):
    """A fresh folder under the system's temporary folder, removed with
    everything in it when the test that made it ends."""
    folder = tempfile.mkdtemp(prefix=prefix)
    _FOLDERS.append(folder)
    return folder


def processes_with_home(home):
    """The processes whose environment names `home` as HOME: a program run's
    own, its web processes and whatever else it started."""
    return processes_with("HOME", home)


def remove_folder(folder):
    """Removes `folder` and everything in it; False when some of it stays."""
    def writable(function, path, _):
        # A test may have taken away the owner's rights on a folder inside.
        os.chmod(os.path.dirname(path), 0o700)
        function(path)

    try:
        shutil.rmtree(folder, onerror=writable)
    except OSError:
        pass
    return not os.path.lexists(folder)


def discard_made(runs_from=0, folders_from=0, test=None, failed=False):
    """Ends the program runs made since `runs_from` and removes the folders
    made since `folders_from`. When `test` (its id) `failed`, the runs' logs
    go to ARTIFACTS/failed/<test id>/ first; when it passed, what an earlier
    failure left there goes. What could not be removed."""
    runs, _RUNS[runs_from:] = _RUNS[runs_from:], []
    folders, _FOLDERS[folders_from:] = _FOLDERS[folders_from:], []
    logs = os.path.join(ARTIFACTS, "failed", test) if test is not None and ARTIFACTS is not None else None
    if logs is not None:
        shutil.rmtree(logs, ignore_errors=True)
    left = []
    for index, run in enumerate(runs):
        try:
            run.end()
        except AssertionError as e:
            left.append("%s: %s" % (run.home, e))
        if logs is not None and failed:
            run.save_logs(os.path.join(logs, "run-%d" % (index + 1)))
    for folder in folders:
        # A file that a process still writes can come back once: try again.
        try:
            wait_until(lambda: remove_folder(folder), "", timeout=10)
        except AssertionError:
            left.append("%s: could not be removed" % folder)
    return left


atexit.register(discard_made)


class EndToEndCase(unittest.TestCase):
    """A test case that leaves nothing behind: when each test ends, passed
    or failed, its program runs are ended and its temporary folders (their
    homes among them) removed; a failed test's program logs are kept under
    ARTIFACTS first. Something that cannot be removed fails the test."""

    def run(self, result=None):
        if result is None:
            result = self.defaultTestResult()
        runs_from, folders_from = len(_RUNS), len(_FOLDERS)
        problems = len(result.failures) + len(result.errors)
        try:
            return super().run(result)
        finally:
            failed = len(result.failures) + len(result.errors) > problems
            left = discard_made(runs_from, folders_from, self.id(), failed)
            if left:
                try:
                    raise AssertionError("the test left things behind: %s" % "; ".join(left))
                except AssertionError:
                    result.addError(self, sys.exc_info())


class ProgramRun:
    """One program run with a home folder of its own, removed with its
    program's other processes when the test ends (see EndToEndCase)."""

    def __init__(self, settings_text=None, prepare=None, extra_env=None, binary=None):
        self.home = temporary_folder("meterlo-e2e-")
        self.proc = None
        self.env = dict(os.environ)
        self.env.update({
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
        })
        self.env.pop("USERPROFILE", None)
        os.makedirs(os.path.join(self.home, ".meterlo"), exist_ok=True)
        if settings_text is not None:
            with open(os.path.join(self.home, ".meterlo", "settings.json"), "w") as f:
                f.write(settings_text)
        self.env.update(extra_env or {})
        if prepare is not None:
            prepare(self)
        if self.env.get("METERLO_TEST_PAGE_SCRIPT"):
            self.env["METERLO_TEST_PAGE_SCRIPT"] = self.with_page_prelude(self.env["METERLO_TEST_PAGE_SCRIPT"])
        self.stderr_path = os.path.join(self.home, "stderr.txt")
        # Test builds write the pages' console to standard output.
        with open(self.stderr_path, "wb") as stderr, open(os.path.join(self.home, "stdout.txt"), "wb") as stdout:
            self.proc = subprocess.Popen([binary or BINARY], env=self.env, stdout=stdout, stderr=stderr)
        _RUNS.append(self)

    def launch_again(self):
        """A second launch, which hands over to this run and ends quietly (no
        GLib warning or critical on its standard error): the running program
        shows its main window (starting its windows process, whose main page
        runs METERLO_TEST_PAGE_SCRIPT)."""
        second = subprocess.run([BINARY], env=self.env, timeout=60, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, text=True, errors="replace")
        if second.returncode != 0:
            raise AssertionError("the second launch ended with %d:\n%s" % (second.returncode, second.stderr))
        complaints = [line for line in second.stderr.splitlines() if re.search(r"-(WARNING|CRITICAL) \*\*", line)]
        if complaints:
            raise AssertionError("the second launch complained:\n" + "\n".join(complaints))

    def with_page_prelude(self, script):
        """The program runs one file as a page's script: a copy of `script`
        behind page_prelude.js (the waits the scripts share), in the home."""
        combined = os.path.join(self.home, "prelude-" + os.path.basename(script))
        with open(os.path.join(HERE, "page_prelude.js"), encoding="utf-8") as prelude, \
                open(script, encoding="utf-8") as body, open(combined, "w", encoding="utf-8") as out:
            out.write(prelude.read() + "\n" + body.read())
        return combined

    def page_script_answer(self, timeout=30):
        end = time.time() + timeout
        while time.time() < end:
            with open(self.stderr_path, encoding="utf-8", errors="replace") as f:
                for line in f:
                    if line.startswith("page-script"):
                        return line.rstrip("\n")
            time.sleep(0.2)
        return None

    def stderr_lines(self, prefix):
        with open(self.stderr_path, encoding="utf-8", errors="replace") as f:
            return [line.rstrip("\n") for line in f if line.startswith(prefix)]

    def page_script_answers(self, count, timeout=60):
        """The first `count` page-script answers (one per start of the page), or fewer after `timeout`."""
        end = time.time() + timeout
        while time.time() < end:
            lines = self.stderr_lines("page-script")
            if len(lines) >= count:
                return lines
            time.sleep(0.2)
        return self.stderr_lines("page-script")

    def save_english_settings(self):
        settings = self.invoke("get_default_settings")
        settings["language"] = "en"
        self.invoke("save_settings", {"settings": settings})

    def invoke(self, command, args=None):
        r = subprocess.run([INVOKE, command] + ([json.dumps(args)] if args is not None else []), env=self.env,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=60)
        if r.returncode != 0:
            raise AssertionError("%s failed: %s %s" % (command, r.stdout, r.stderr))
        return json.loads(r.stdout)

    def log_text(self):
        try:
            with open(os.path.join(self.home, ".meterlo", "logs", "Meterlo.log"), encoding="utf-8") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def wait_for_log(self, needle, timeout=30):
        end = time.time() + timeout
        while time.time() < end:
            if needle in self.log_text():
                return True
            time.sleep(0.2)
        return False

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        return self.proc.wait(timeout=20)

    def end(self):
        """Ends the program, if still running, and waits until every process
        of this run has gone (its web processes write into the home until
        then). Called when the test ends."""
        if self.proc.poll() is None:
            try:
                self.stop()
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        try:
            wait_until(lambda: not processes_with_home(self.home), "", timeout=30)
        except AssertionError:
            for pid in processes_with_home(self.home):
                try:
                    os.kill(pid, signal.SIGKILL)
                except OSError:
                    pass
            wait_until(lambda: not processes_with_home(self.home), "processes of a program run outlived it")

    def save_logs(self, folder):
        """Copies what tells how the run went (its standard output and error,
        the program's log files) into `folder`."""
        os.makedirs(folder, exist_ok=True)
        for name in ("stderr.txt", "stdout.txt"):
            if os.path.exists(os.path.join(self.home, name)):
                shutil.copy(os.path.join(self.home, name), folder)
        logs = os.path.join(self.home, ".meterlo", "logs")
        if os.path.isdir(logs):
            shutil.copytree(logs, os.path.join(folder, "logs"), dirs_exist_ok=True)


def project_version():
    """This build's version, as the project names it."""
    with open(os.path.join(HERE, "..", "..", "CMakeLists.txt"), encoding="utf-8") as f:
        return re.search(r"project\(meterlo VERSION (\d+\.\d+\.\d+)", f.read()).group(1)


VERSION = project_version()
# One above it (its patch number plus one): what the fake feeds offer as an
# update.
NEWER_VERSION = "%s.%s.%d" % (*VERSION.split(".")[:2], int(VERSION.split(".")[2]) + 1)


class FakeUpdateServer:
    """The update feed, the payload and the analytics relay on 127.0.0.1. The
    feed offers NEWER_VERSION until the payload has been fetched, then
    answers 204."""

    FEED_PATH = "/public-release/Meterlo/latest.json"

    def __init__(self, payload, signature_text):
        self.payload = payload
        self.signature_text = signature_text
        self.feed_requests = 0
        self.feed_requests_after_payload = 0
        self.payload_fetched = False
        self.analytics = []
        self.server = FakeServer(self.route)
        self.base = self.server.base

    def route(self, method, path, query, headers, body):
        if method == "GET" and path == self.FEED_PATH:
            self.feed_requests += 1
            if self.payload_fetched:
                self.feed_requests_after_payload += 1
                return 204, b""
            return 200, {"version": NEWER_VERSION, "notes": "e2e", "pub_date": "2026-01-01T00:00:00Z",
                         "url": self.base + "/meterlo-" + NEWER_VERSION,
                         "signature": base64.b64encode(self.signature_text).decode()}
        if method == "GET" and path == "/meterlo-" + NEWER_VERSION:
            self.payload_fetched = True
            return 200, self.payload, "application/octet-stream"
        if method == "POST":
            if path == "/v1/analytics":
                self.analytics.append(body)
            return 200, b"", "text/plain"
        return 404, {}

    def stop(self):
        self.server.stop()


def minisign_pair(folder, name):
    public, secret = os.path.join(folder, name + ".pub"), os.path.join(folder, name + ".key")
    subprocess.run(["minisign", "-G", "-W", "-p", public, "-s", secret], check=True, stdout=subprocess.DEVNULL)
    return public, secret


def minisign_sign(secret, path):
    subprocess.run(["minisign", "-S", "-s", secret, "-m", path, "-x", path + ".minisig", "-t", "meterlo " + NEWER_VERSION],
                   check=True, stdout=subprocess.DEVNULL)
    with open(path + ".minisig", "rb") as f:
        return f.read()


def file_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def program_file(pid):
    """The file process `pid` runs ("… (deleted)" once replaced), or None."""
    try:
        return os.readlink("/proc/%d/exe" % pid)
    except OSError:
        return None


def program_pair_archive(path, programs):
    """Writes the update's archive to `path`: a tar holding each of
    `programs` ({name: bytes}) as a plain file of that name."""
    with tarfile.open(path, "w", format=tarfile.PAX_FORMAT) as archive:
        for name, data in programs.items():
            entry = tarfile.TarInfo(name)
            entry.size = len(data)
            entry.mode = 0o755
            entry.mtime = int(time.time())
            archive.addfile(entry, io.BytesIO(data))


class UpdateEndToEnd(EndToEndCase):
    """A copy of the program in a folder of its own, laid out as installed
    (bin/meterlo the launcher, lib/meterlo/ the resident and the windows
    program), updates itself from a fake feed: the page's pill starts the
    install, the three programs are replaced from the release's archive, and
    the new resident takes the process's place."""

    def run_update(self, sign_with_other_key, leftovers=False):
        folder = temporary_folder("meterlo-e2e-update-")
        os.makedirs(os.path.join(folder, "bin"))
        os.makedirs(os.path.join(folder, "lib", "meterlo"))
        launcher = os.path.join(folder, "bin", "meterlo")
        program = os.path.join(folder, "lib", "meterlo", "meterlo")
        windows_program = os.path.join(folder, "lib", "meterlo", "meterlo-windows")
        shutil.copy2(BINARY, launcher)
        shutil.copy2(resident_program(), program)
        shutil.copy2(os.path.join(os.path.dirname(resident_program()), "meterlo-windows"), windows_program)
        # What an earlier run cut off in a download, in a legacy copy and in saves left.
        an_hour_ago = time.time() - 3600
        left = [os.path.join(os.path.dirname(program), ".meterlo-update-Ab12Cd"),
                os.path.join(folder, "bin", ".meterlo-update-Ef34Gh")] if leftovers else []
        original = {"meterlo": file_bytes(program), "meterlo-windows": file_bytes(windows_program),
                    "meterlo-launcher": file_bytes(launcher)}
        # The three programs of the same (test) version, each changed: the new set.
        new = {name: data + b"\0appended by the update test" for name, data in original.items()}
        payload_path = os.path.join(folder, "payload")
        program_pair_archive(payload_path, new)
        payload = file_bytes(payload_path)
        public, secret = minisign_pair(folder, "test")
        if sign_with_other_key:
            secret = minisign_pair(folder, "other")[1]
        signature = minisign_sign(secret, payload_path)
        key_file = os.path.join(folder, "updater.pub.b64")
        with open(key_file, "w") as f:
            f.write(base64.b64encode(file_bytes(public)).decode())
        fake = FakeUpdateServer(payload, signature)

        def prepare(run):
            endpoints = os.path.join(run.home, "endpoints.json")
            with open(endpoints, "w") as f:
                json.dump({"update_feed": fake.base, "relay": fake.base}, f)
            run.env["METERLO_ENDPOINTS_FILE"] = endpoints
            run.env["METERLO_UPDATER_PUBKEY_FILE"] = key_file
            run.env["METERLO_TEST_PAGE_SCRIPT"] = os.path.join(HERE, "update_pill.js")
            run.env["LANG"] = "en_US.UTF-8"
            run.env.pop("APPIMAGE", None)
            run.env.pop("APPDIR", None)
            if leftovers:
                left.extend(os.path.join(run.home, ".meterlo", name)
                            for name in (".settings.json.migrating-Xy34Zw", ".settings.json.Qr56St",
                                         ".app-config.yaml.Uv78Wx"))
                for path in left:
                    with open(path, "wb") as f:
                        f.write(b"cut off")
                    os.utime(path, (an_hour_ago, an_hour_ago))

        # Started as users start it: through the launcher.
        run = ProgramRun(prepare=prepare, binary=launcher)
        run.leftovers = left
        run.launcher = launcher
        return run, fake, program, windows_program, original, new

    def test_a_signed_update_replaces_the_three_programs_and_runs_in_the_same_process(self):
        run, fake, program, windows_program, original, new = self.run_update(sign_with_other_key=False)
        try:
            pid = run.proc.pid
            wait_until(lambda: fake.payload_fetched, "the payload was never fetched", 60)
            # The new image of the same process checks the feed again.
            wait_until(lambda: fake.feed_requests_after_payload > 0, "the updated program never checked the feed", 60)
            self.assertIsNone(run.proc.poll(), "the program ended")
            self.assertEqual(file_bytes(program), new["meterlo"])
            self.assertEqual(file_bytes(windows_program), new["meterlo-windows"])
            self.assertEqual(file_bytes(run.launcher), new["meterlo-launcher"])
            self.assertEqual(os.readlink("/proc/%d/exe" % pid), program)  # not "(deleted)": the new file runs
            for folder in (os.path.dirname(program), os.path.dirname(run.launcher)):
                self.assertEqual([n for n in os.listdir(folder) if n.startswith(".meterlo-")], [])
            # A window still shows: the new resident started the new windows
            # program (its file, not the old one's deleted copy), whose hello
            # it took, and that process mapped the main window.
            windows_pid = wait_until(lambda: next((p for p in processes_with_home(run.home) if p != pid
                                                   and program_file(p) == windows_program), None),
                                     "the new windows program never ran", 60)
            desktop = Desktop()
            wait_until(lambda: any(desktop.viewable(w) and desktop.window_pid(w) == windows_pid
                                   for w in desktop.windows_named("Meterlo")),
                       "the new windows process showed no window", 60)
            self.assertNotIn("of another version", run.log_text())
            # It holds the single-instance name: a further launch hands over and ends.
            second = subprocess.run([run.launcher], env=run.env, timeout=30, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
            self.assertEqual(second.returncode, 0)
            self.assertIsNone(run.proc.poll(), "the updated program ended")
        finally:
            code = run.stop()
            fake.stop()
        self.assertEqual(code, 0)
        kinds = [decode("AppEvent", body) for body in fake.analytics]
        self.assertEqual(sum("event_kind: APP_UPDATE_INSTALL_REQUESTED" in k for k in kinds), 1, kinds)
        # The old image sent no exit event; the new one started and exited once.
        self.assertEqual(sum("event_kind: APP_STARTED" in k for k in kinds), 2, kinds)
        self.assertEqual(sum("event_kind: APP_EXITED" in k for k in kinds), 1, kinds)

    def test_a_build_without_a_key_never_checks_and_says_so(self):
        fake = FakeUpdateServer(b"", b"")

        def prepare(run):
            endpoints = os.path.join(run.home, "endpoints.json")
            with open(endpoints, "w") as f:
                json.dump({"update_feed": fake.base, "relay": fake.base}, f)
            run.env["METERLO_ENDPOINTS_FILE"] = endpoints
            run.env.pop("METERLO_UPDATER_PUBKEY_FILE", None)
            run.env["LANG"] = "en_US.UTF-8"

        run = ProgramRun(prepare=prepare, extra_env={"METERLO_TEST_PAGE_SCRIPT": os.path.join(HERE, "update_off.js")})
        try:
            line = run.page_script_answer(timeout=60)
        finally:
            code = run.stop()
            fake.stop()
        self.assertEqual(code, 0)
        self.assertIsNotNone(line, "the page script never answered")
        self.assertTrue(line.startswith("page-script: "), "%s\n%s" % (line, run.log_text()[-4000:]))
        self.assertEqual(json.loads(line[len("page-script: "):]), {
            "status": "Updates are off in this build.", "statusLines": 1, "checkDisabled": True, "install": False,
            "pill": False, "toasts": []})
        self.assertEqual(fake.feed_requests, 0)
        self.assertIn("App updates are off(reason: no update key)", run.log_text())
        self.assertNotIn("App updater failure", run.log_text())

    def test_a_wrongly_signed_update_changes_nothing(self):
        run, fake, program, windows_program, original, new = self.run_update(sign_with_other_key=True,
                                                                             leftovers=True)
        try:
            pid = run.proc.pid
            line = run.page_script_answer(timeout=60)
            self.assertIsNotNone(line, "the page script never answered")
            self.assertEqual(line, 'page-script: {"toast":"Failed to install app update"}',
                             "feed requests: %d\n%s" % (fake.feed_requests, run.log_text()))
            self.assertTrue(fake.payload_fetched)
            self.assertIsNone(run.proc.poll(), "the program ended")
            self.assertEqual(file_bytes(program), original["meterlo"])
            self.assertEqual(file_bytes(windows_program), original["meterlo-windows"])
            self.assertEqual(file_bytes(run.launcher), original["meterlo-launcher"])
            self.assertEqual(os.readlink("/proc/%d/exe" % pid), program)
            # The failed download left nothing, and the start removed what earlier runs had.
            self.assertEqual(sorted(os.listdir(os.path.dirname(program))), ["meterlo", "meterlo-windows"])
            self.assertEqual(os.listdir(os.path.dirname(run.launcher)), ["meterlo"])
            self.assertEqual(sorted(os.listdir(os.path.dirname(os.path.dirname(os.path.dirname(program))))),
                             sorted(["bin", "lib", "payload", "payload.minisig", "test.pub", "test.key", "other.pub",
                                     "other.key", "updater.pub.b64"]))
            self.assertEqual([path for path in run.leftovers if os.path.exists(path)], [])
            self.assertIn("the update's signature does not hold", run.log_text())
        finally:
            code = run.stop()
            fake.stop()
        self.assertEqual(code, 0)


class ShellEndToEnd(EndToEndCase):
    def setUp(self):
        self.desktop = Desktop()

    def test_main_window_second_launch_and_close(self):
        # An autostart entry an earlier version wrote for this program: no
        # TryExec, and a key the desktop added.
        program = os.path.realpath(BINARY)
        earlier = ("[Desktop Entry]\nType=Application\nName=Meterlo\nExec=%s\nTerminal=false\n"
                   "X-GNOME-Autostart-enabled=true\nX-GNOME-Autostart-Delay=5\n" % program)

        def prepare(r):
            # The settings keep the start at login the entry stands for: the
            # page, which runs before the window shows, leaves it as it is.
            settings = r.invoke("get_default_settings")
            settings["autoStartOnBoot"] = True
            r.invoke("save_settings", {"settings": settings})
            os.makedirs(os.path.join(r.env["XDG_CONFIG_HOME"], "autostart"))
            with open(os.path.join(r.env["XDG_CONFIG_HOME"], "autostart", "meterlo.desktop"), "w") as f:
                f.write(earlier)

        run = ProgramRun(prepare=prepare)
        try:
            window = self.desktop.wait_for_window("Meterlo")
            self.assertIsNotNone(window, "the main window did not appear")
            # The start gave it its TryExec and changed nothing else.
            with open(os.path.join(run.env["XDG_CONFIG_HOME"], "autostart", "meterlo.desktop")) as f:
                self.assertEqual(f.read(), earlier.replace("\nTerminal", "\nTryExec=%s\nTerminal" % program, 1))
            self.assertEqual(window.get_geometry().width, 610)
            # The page sizes the window to its content, at least 382 high without
            # profiles and at most 85 % of the 1080-pixel screen (plus 2).
            # A loaded machine (the whole suite at once) can take long to start
            # the web process; the log says where it stopped if it never comes.
            try:
                wait_until(lambda: window.get_geometry().height != 410, "", 60)
            except AssertionError:
                self.fail("the page never sized the main window; the program's log:\n" + run.log_text()[-4000:])
            self.assertGreaterEqual(window.get_geometry().height, 382)
            self.assertLessEqual(window.get_geometry().height, 920)
            self.desktop.wait_for_still_picture(window, "the main window never showed a settled page")
            self.desktop.screenshot(window, os.path.join(ARTIFACTS, "main-window.png"))

            run.launch_again()
            self.assertIsNone(run.proc.poll(), "the first instance ended")

            self.desktop.request_close(window)
            self.assertIsNotNone(self.desktop.wait_for_window("Meterlo", visible=False),
                                 "closing did not hide the main window")
            self.assertIsNone(run.proc.poll(), "closing the window ended the program")

            # A second launch brings the hidden window back: the first instance
            # lived on after the close and answered it.
            subprocess.run([BINARY], env=run.env, timeout=30, check=True)
            self.assertIsNotNone(self.desktop.wait_for_window("Meterlo"), "a second launch did not show the window")
            self.assertIsNone(run.proc.poll(), "closing the window ended the program")
        finally:
            code = run.stop()
        self.assertEqual(code, 0)
        self.assertNotIn("Failed to update window size", run.log_text())

    def tooltips_shown(self):
        """GTK's tooltip windows on the screen now."""
        tooltip = self.desktop.d.intern_atom("_NET_WM_WINDOW_TYPE_TOOLTIP")
        kind = self.desktop.d.intern_atom("_NET_WM_WINDOW_TYPE")
        shown = []
        for w in self.desktop.root.query_tree().children:
            try:
                types = w.get_full_property(kind, Xatom.ATOM)
                if types and tooltip in types.value and self.desktop.viewable(w):
                    shown.append(w)
            except Xlib.error.XError:  # gone meanwhile
                pass
        return shown

    def test_a_tooltip_closes_when_the_window_moves(self):
        """The pointer rests on the title bar's "Add Z.ai" button until its
        tooltip shows; the window then moves up (as it does when it grows
        near the bottom of the screen) with the pointer still inside it, so
        that no pointer event tells the page, and the tooltip closes rather
        than stand over whatever came under it."""
        run = ProgramRun(extra_env={"METERLO_TEST_PAGE_SCRIPT": os.path.join(HERE, "tooltip_target.js")})
        try:
            window = self.desktop.wait_for_window("Meterlo", timeout=60)
            self.assertIsNotNone(window, "the main window did not appear")
            line = run.page_script_answer(timeout=90)
            self.assertIsNotNone(line, "the page script never answered; the log:\n" + run.log_text()[-3000:])
            target = json.loads(line[len("page-script: "):])
            self.assertTrue(target["title"], target)
            d = self.desktop.d
            # Low enough on the screen to move up by a card's height.
            window.configure(x=100, y=400)
            d.sync()
            wait_until(lambda: self.desktop.position(window)[:2] == (100, 400), "the window never moved down")
            for dx in (-4, 0):
                xtest.fake_input(d, X.MotionNotify, x=100 + target["x"] + dx, y=400 + target["y"])
                d.sync()
            wait_until(self.tooltips_shown, "the button's tooltip never showed")
            window.configure(x=100, y=280)
            d.sync()
            wait_until(lambda: self.desktop.position(window)[:2] == (100, 280), "the window never moved up")
            wait_until(lambda: not self.tooltips_shown(), "the tooltip stayed after the window moved", 15)
        finally:
            code = run.stop()
        self.assertEqual(code, 0)

    def test_broken_settings_reach_the_log_through_the_page(self):
        run = ProgramRun(settings_text='{"startInTray": true, ')
        try:
            self.assertIsNotNone(self.desktop.wait_for_window("Meterlo"), "the main window was not shown")
            self.assertTrue(run.wait_for_log("Frontend log(message: Failed to load settings on startup"),
                            run.log_text())
        finally:
            self.assertEqual(run.stop(), 0)


    def test_the_bridge_answers_only_what_the_page_may_do(self):
        probe = os.path.join(HERE, "bridge_probe.js")
        run = ProgramRun(extra_env={"METERLO_TEST_PAGE_SCRIPT": probe})
        try:
            line = run.page_script_answer()
            # The probe's move to about:blank was refused, not merely slow.
            self.assertTrue(run.wait_for_log("Refused navigation away from the program's pages"),
                            "the navigation away from the page was not refused")
        finally:
            self.assertEqual(run.stop(), 0)
        self.assertIsNotNone(line, "the page script never answered")
        self.assertTrue(line.startswith("page-script: "), line)
        r = json.loads(line[len("page-script: "):])
        self.assertEqual(r["label"], "main")
        # No taskbar to embed into; the tray icon shows the usage instead.
        self.assertEqual((r.get("taskbarWidget"), r.get("trayUsage")), (False, True))
        self.assertEqual([p["kind"] for p in r["providers"]["ok"]], ["openai", "anthropic", "google", "z_ai"])
        self.assertEqual(r["unknown"], {"error": "command Get_providers not found"})
        self.assertIn("invalid args `providerKind` for command `create_provider_profile`", r["badArgs"]["error"])
        self.assertEqual(r["denied"], {"error": "plugin:window|set_title not allowed on window main"})
        self.assertEqual(r["unsupported"], {"error": "not supported by this shell: plugin:webview|get_all_webviews"})
        self.assertEqual(r["scale"], {"ok": 1})
        self.assertEqual(r["version"], {"ok": VERSION})
        invalid = {"ok": False, "error": "invalid bridge message"}
        self.assertEqual(r["raw"], {"plain": {"ok": True, "value": VERSION}, "duplicate": invalid, "tooDeep": invalid,
                                    "malformed": invalid, "notText": invalid, "argsNotObject": invalid})
        self.assertEqual(r["loneSurrogate"], {"ok": None})
        self.assertIn("probe cut \ufffd|", run.log_text())
        self.assertEqual(r["sizes"], {"wraps": {"error": "width must be from 1 to 32767 pixels"},
                                      "zero": {"error": "height must be from 1 to 32767 pixels"},
                                      "minimum": {"error": "width must be from 1 to 32767 pixels"},
                                      "maximum": {"error": "height must be from 1 to 32767 pixels"}})
        self.assertIn("error", r["fileUrl"])
        self.assertEqual(r["event"], {"isRefreshing": True})
        self.assertTrue(r["shellKept"])
        self.assertIsNone(r["popup"])
        self.assertEqual(r["stillHere"], "meterlo://localhost/index.html")
        self.assertEqual(r["afterNavigation"], {"ok": "object"})

    def test_signed_in_zai_card_and_the_exit_event(self):
        fake = FakeServices()

        def prepare(run):
            endpoints = os.path.join(run.home, "endpoints.json")
            with open(endpoints, "w") as f:
                json.dump({"z_ai_api": fake.base, "relay": fake.base}, f)
            run.env["METERLO_ENDPOINTS_FILE"] = endpoints
            run.env["LANG"] = "en_US.UTF-8"
            profile = run.invoke("create_provider_profile", {"providerKind": "z_ai"})
            settings = run.invoke("get_default_settings")
            settings["providerProfiles"] = [profile]
            settings["providerRefreshIntervals"] = {profile["id"]: 300}
            settings["language"] = "en"
            run.invoke("save_settings", {"settings": settings})
            run.invoke("set_z_ai_api_key", {"providerProfileId": profile["id"], "apiKey": ZAI_KEY})

        try:
            run = ProgramRun(prepare=prepare,
                             extra_env={"METERLO_TEST_PAGE_SCRIPT": os.path.join(HERE, "usage_shown.js")})
            before = fake.quota_requests
            try:
                window = self.desktop.wait_for_window("Meterlo")
                self.assertIsNotNone(window, "the main window did not appear")
                wait_until(lambda: fake.quota_requests > before, "the card never asked for its usage")
                self.assertGreater(fake.quota_requests, before, "the card never asked for its usage")
                line = run.page_script_answer()
                self.assertIsNotNone(line, "the page script never answered")
                self.assertTrue(line.startswith("page-script: "), line)
                # The fake answer's two limits (37.5 % and 12 %), as the card rounds them.
                shown = json.loads(line[len("page-script: "):])
                self.assertIn("38%", shown)
                self.assertIn("12%", shown)
                self.desktop.wait_for_still_picture(window, "the Z.ai card never settled")
                self.desktop.screenshot(window, os.path.join(ARTIFACTS, "zai-card.png"))
            finally:
                code = run.stop()
            self.assertEqual(code, 0)
            # The relay heard the start and exactly one normal exit.
            kinds = [decode("AppEvent", body) for body in fake.analytics]
            self.assertEqual(sum("event_kind: APP_STARTED" in k for k in kinds), 1, kinds)
            exits = [body for body, k in zip(fake.analytics, kinds) if "event_kind: APP_EXITED" in k]
            self.assertEqual(len(exits), 1, kinds)
            self.assertIn("exit_reason: NORMAL", decode("AppExitedEvent", exits[0]))
            self.assertNotIn(ZAI_KEY, run.log_text())
        finally:
            fake.stop()

    def test_backup_export_and_import_restart_the_same_process(self):
        answers = {}

        def prepare(run):
            run.save_english_settings()
            answers["folder"] = os.path.join(run.home, "backups")
            os.makedirs(answers["folder"])
            answers["file"] = os.path.join(run.home, "dialog-answers.txt")
            with open(answers["file"], "w") as f:
                f.write(answers["folder"] + "\n")
            run.env["METERLO_TEST_DIALOG_ANSWERS"] = answers["file"]

        run = ProgramRun(prepare=prepare,
                         extra_env={"METERLO_TEST_PAGE_SCRIPT": os.path.join(HERE, "settings_backup.js")})
        try:
            self.assertIsNotNone(self.desktop.wait_for_window("Meterlo"), "the main window did not appear")
            # The page exports into the folder; the next chooser answers the file.
            wait_until(lambda: any(name.endswith(".age") for name in os.listdir(answers["folder"])),
                       "no backup file was exported", 180)
            exported = [name for name in os.listdir(answers["folder"]) if name.endswith(".age")]
            self.assertEqual(len(exported), 1, exported)
            self.assertRegex(exported[0], r"^Meterlo-backup-\d{4}-\d\d-\d\d-\d\d-\d\d-\d\d\.age$")
            with open(answers["file"], "w") as f:
                f.write(os.path.join(answers["folder"], exported[0]) + "\n")

            # The import restarts the program in the same process; the page
            # script runs again in the new page and finds the restored mode.
            lines = run.page_script_answers(1, timeout=240)
            self.assertEqual(len(lines), 1, lines + [run.log_text()[-3000:]])
            self.assertTrue(lines[0].startswith("page-script: "), lines[0])
            self.assertEqual(json.loads(lines[0][len("page-script: "):]),
                             {"phase": "restored", "dark": True, "saved": "dark"})
            self.assertIsNone(run.proc.poll(), "the program ended instead of starting again")
            window = self.desktop.wait_for_window("Meterlo")
            self.assertIsNotNone(window, "the main window did not come back")
            self.desktop.wait_for_still_picture(window, "the restored page never settled")
            self.desktop.screenshot(window, os.path.join(ARTIFACTS, "restored-dark-after-import.png"))

            requests = [json.loads(line[len("dialog: "):]) for line in run.stderr_lines("dialog: ")]
            page_requests = [r for r in requests if r["title"] != "e2e: waiting for the backup file"]
            self.assertEqual(page_requests, [
                {"directory": True, "multiple": False, "title": "Choose a folder for the backup", "filters": []},
                {"directory": False, "multiple": False, "title": "Choose a backup file",
                 "filters": [{"name": "Meterlo backup", "extensions": ["age"]}]},
            ])

            # The restarted program still holds the single-instance name.
            second = subprocess.run([BINARY], env=run.env, timeout=30, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
            self.assertEqual(second.returncode, 0)
            self.assertIsNone(run.proc.poll(), "the restarted instance ended")
        finally:
            code = run.stop()
        self.assertEqual(code, 0)
        self.assertNotIn("Failed to restart", run.log_text())

    def test_real_chooser_and_launch_at_login(self):
        run = ProgramRun(prepare=lambda r: r.save_english_settings(),
                         extra_env={"METERLO_TEST_PAGE_SCRIPT": os.path.join(HERE, "chooser_and_autostart.js")})
        try:
            chooser = self.desktop.wait_for_window("Choose a backup file", timeout=60)
            self.assertIsNotNone(chooser, "the file chooser did not appear")
            self.desktop.request_close(chooser)
            line = run.page_script_answer(timeout=60)
            self.assertIsNotNone(line, "the page script never answered")
            self.assertTrue(line.startswith("page-script: "), line)
            self.assertEqual(json.loads(line[len("page-script: "):]),
                             {"enabled": True, "disabledAgain": True, "answer": None})
            self.assertEqual(run.stderr_lines("dialog: "), [])
            entry = os.path.join(run.env["XDG_CONFIG_HOME"], "autostart", "meterlo.desktop")
            with open(entry, encoding="utf-8") as f:
                text = f.read()
            self.assertIn("\nHidden=true\n", text)
            self.assertIn("Exec=", text)
        finally:
            self.assertEqual(run.stop(), 0)


    def test_stored_taskbar_mode_is_the_panel(self):
        """The taskbar mode (stored on Windows, or the Panel chosen here) is
        the Panel on this desktop, where the tray icon shows the usage (in a
        tray here): the main page polls the pinned profile, no widget window
        shows, no fallback line is written, and settings.json stays as it
        was."""
        fake = FakeServices()
        tray = StandInTray()
        stored = {}

        def prepare(run):
            endpoints = os.path.join(run.home, "endpoints.json")
            with open(endpoints, "w") as f:
                json.dump({"z_ai_api": fake.base, "relay": fake.base}, f)
            run.env["METERLO_ENDPOINTS_FILE"] = endpoints
            profile = run.invoke("create_provider_profile", {"providerKind": "z_ai"})
            settings = run.invoke("get_default_settings")
            settings["providerProfiles"] = [profile]
            settings["widgetProviderIds"] = [profile["id"]]
            settings["providerRefreshIntervals"] = {profile["id"]: 300}
            settings["language"] = "en"
            run.invoke("save_settings", {"settings": settings})
            run.invoke("set_z_ai_api_key", {"providerProfileId": profile["id"], "apiKey": ZAI_KEY})
            settings["widgetDisplayMode"] = "taskbar"
            settings["widgetMonitorId"] = "name:screen"  # the virtual X server's one monitor, the primary
            stored["bytes"] = json.dumps(settings, indent=1).encode()
            with open(os.path.join(run.home, ".meterlo", "settings.json"), "wb") as f:
                f.write(stored["bytes"])

        try:
            run = ProgramRun(prepare=prepare, extra_env={"METERLO_TEST_TRACE_BRIDGE": "1"})
            try:
                self.assertIsNotNone(self.desktop.wait_for_window("Meterlo"), "the main window was not shown")
                calls = lambda: run.stderr_lines("bridge-call: ")
                # The main page starts from the usage the program last received
                # (asking the provider once it is due), or asks at once.
                wait_until(lambda: {"bridge-call: main get_usage", "bridge-call: main get_last_usage"} & set(calls()),
                           "the main page never asked for the usage")
                self.assertFalse(any(self.desktop.viewable(w) for w in self.desktop.windows_named("Meterlo Widget")),
                                 "the widget window shows in the Panel mode")
            finally:
                self.assertEqual(run.stop(), 0)
            log = run.log_text()
            self.assertNotIn("Taskbar widget is not available on this desktop", log)
            self.assertNotIn("Failed to sync widget", log)
            with open(os.path.join(run.home, ".meterlo", "settings.json"), "rb") as f:
                self.assertEqual(f.read(), stored["bytes"])
            self.assertTrue(tray.docked, "the tray never got the icon")
        finally:
            fake.stop()
            tray.stop()

    # A 900-pixel-high desktop on the test's screen: a 33-pixel panel on top,
    # nothing usable below 900.
    WORK_AREA = (0, 33, 1920, 867)

    def test_the_main_window_shows_again_where_it_was_left(self):
        """Moved (as a drag ends) and closed, the main window shows again
        where it was when a second launch brings it back, not where the
        window manager puts a window that names no place (the work area's
        corner, under the panel)."""
        wm = PlacingWindowManager(self.WORK_AREA, new_at=self.WORK_AREA[:2])
        try:
            run = ProgramRun()
            try:
                window = self.desktop.wait_for_window("Meterlo", timeout=60)
                self.assertIsNotNone(window, "the main window did not appear")
                self.assertEqual(self.desktop.position(window)[:2], (0, 33))
                wait_until(lambda: window.get_geometry().height != 410, "the page never sized the main window", 60)
                for place in ((300, 283), (1100, 420)):
                    with self.subTest(place=place):
                        window.configure(x=place[0], y=place[1])
                        self.desktop.d.flush()
                        wait_until(lambda: self.desktop.position(window)[:2] == place, "the window never moved")
                        self.desktop.request_close(window)
                        self.assertIsNotNone(self.desktop.wait_for_window("Meterlo", visible=False),
                                             "closing did not hide the main window")
                        subprocess.run([BINARY], env=run.env, timeout=30, check=True)
                        self.assertIsNotNone(self.desktop.wait_for_window("Meterlo"),
                                             "a second launch did not show the window")
                        try:
                            wait_until(lambda: self.desktop.position(window)[:2] == place, "", 10)
                        except AssertionError:
                            self.fail("shown again at %r, not at %r" % (self.desktop.position(window)[:2], place))
            finally:
                code = run.stop()
        finally:
            wm.stop()
        self.assertEqual(code, 0)

    def test_a_growing_main_window_stays_inside_the_work_area(self):
        """The main window at y = 335 on a desktop whose work area ends at
        900, then profiles added in two steps (window_grow.js): with five
        cards it grows and moves up just far enough to keep its bottom at
        900; with eight it stands at the work area's top, as high as the
        work area, and the page scrolls. Its bottom never passes 900."""
        top, bottom = self.WORK_AREA[1], self.WORK_AREA[1] + self.WORK_AREA[3]
        wm = PlacingWindowManager(self.WORK_AREA, new_at=(300, 335))
        try:
            run = ProgramRun(extra_env={"METERLO_TEST_PAGE_SCRIPT": os.path.join(HERE, "window_grow.js"),
                                        "LANG": "en_US.UTF-8"})
            try:
                line = run.page_script_answer(timeout=240)
            finally:
                code = run.stop()
        finally:
            wm.stop()
        self.assertEqual(code, 0)
        self.assertIsNotNone(line, "the page script never answered")
        self.assertTrue(line.startswith("page-script: "), "%s\n%s" % (line, run.log_text()[-4000:]))
        seen = json.loads(line[len("page-script: "):])
        geometries = wm.seen()
        self.assertTrue(geometries, "the window manager saw no geometry of the main window")
        # Five cards: taller than the room below 335, but not than the work area.
        self.assertGreater(seen["five"], bottom - 335, seen)
        self.assertLess(seen["five"], bottom - top, seen)
        self.assertIn((300, bottom - seen["five"], 610, seen["five"]), geometries)
        # Eight: the work area's height, at its top, and the page scrolls.
        self.assertEqual(seen["eight"], bottom - top, seen)
        self.assertEqual(geometries[-1], (300, top, 610, bottom - top))
        self.assertGreater(seen["scrollable"], 0, seen)
        self.assertEqual(seen["scrolledTo"], seen["scrollable"], seen)
        outside = [g for g in geometries if g[1] < top or g[1] + g[3] > bottom]
        self.assertEqual(outside, [], "the window left the work area")

if __name__ == "__main__":
    BINARY = sys.argv.pop(1)
    INVOKE = sys.argv.pop(1)
    ARTIFACTS = sys.argv.pop(1)
    os.makedirs(ARTIFACTS, exist_ok=True)
    unittest.main(verbosity=2)
