"""End-to-end checks of the tray icon of the real program, on a private
session bus and X server of its own (run under dbus-run-session and
xvfb-run): the StatusNotifier item as a panel sees it (a stand-in watcher
that reports a host), the XEmbed icon docked in a tray of the test's own,
a second launch's start-up id, a start in the tray without any tray, and
stderr free of GTK and GLib warnings.

usage: tray_e2e_test.py METERLO_BINARY METERLO_INVOKE
"""
import os
import re
import subprocess
import sys
import threading
import time
import unittest

from gi.repository import Gio, GLib
from Xlib import X, Xatom, display, protocol
from Xlib.ext import xtest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import shell_e2e_test as shell  # noqa: E402
from shell_e2e_test import Desktop, ProgramRun, wait_until  # noqa: E402

ITEM_PATH = "/StatusNotifierItem"
ITEM_INTERFACE = "org.kde.StatusNotifierItem"
MENU_PATH = "/MenuBar"
# What GTK, GDK and GLib print when something is wrong.
TOOLKIT_WARNING = re.compile(r"\b(Gtk|Gdk|GLib|GLib-GObject|GLib-GIO|GdkPixbuf)-(CRITICAL|WARNING)\b")


def toolkit_warnings(run):
    with open(run.stderr_path, encoding="utf-8", errors="replace") as f:
        return [line.rstrip("\n") for line in f if TOOLKIT_WARNING.search(line)]


class StandInWatcher:
    """tests/e2e/stand_in_watcher.py in a process of its own."""

    def __init__(self):
        self.lines = []
        self.proc = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "stand_in_watcher.py")],
                                     stdout=subprocess.PIPE, text=True)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        wait_until(lambda: "ready" in self.lines, "the stand-in watcher never took its name")

    def _read(self):
        for line in self.proc.stdout:
            self.lines.append(line.rstrip("\n"))

    def registrations(self):
        return [line.split()[2] for line in self.lines if line.startswith("registered ")]

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)
        self.reader.join(timeout=10)
        self.proc.stdout.close()


class Bus:
    """Calls on the session bus, as a panel makes them."""

    def __init__(self):
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)

    def call(self, name, path, interface, method, args=None, reply=None):
        result = self.bus.call_sync(name, path, interface, method, args, GLib.VariantType(reply) if reply else None,
                                    Gio.DBusCallFlags.NONE, 10000, None)
        return result.unpack() if result is not None else None

    def prop(self, name, path, interface, prop):
        return self.call(name, path, "org.freedesktop.DBus.Properties", "Get",
                         GLib.Variant("(ss)", (interface, prop)), "(v)")[0]


class StandInTray:
    """An XEmbed system tray: owns _NET_SYSTEM_TRAY_S0, docks the icons that
    ask, 24 px each, in a window of its own at (100, 100)."""

    ICON = 24

    def __init__(self):
        self.d = display.Display()
        screen = self.d.screen()
        self.root = screen.root
        self.window = self.root.create_window(100, 100, 200, 40, 0, screen.root_depth, X.InputOutput,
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
        self.docked.append((icon_id, 100 + x, 108))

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
        self.running = False
        self.thread.join(timeout=10)
        self.window.destroy()
        self.d.close()


def x_server_time(d):
    """The X server's time now (a property change's time stamp)."""
    w = d.screen().root.create_window(0, 0, 1, 1, 0, X.CopyFromParent, event_mask=X.PropertyChangeMask)
    w.change_property(d.intern_atom("METERLO_E2E_TIME"), Xatom.STRING, 8, b"t")
    while True:
        event = d.next_event()
        if event.type == X.PropertyNotify and event.window == w:
            w.destroy()
            d.flush()
            return event.time


class TrayEndToEnd(unittest.TestCase):
    def setUp(self):
        self.desktop = Desktop()
        self.bus = Bus()

    def tearDown(self):
        self.desktop.d.close()

    def focused(self, window):
        focus = self.desktop.d.get_input_focus().focus
        return isinstance(focus, type(window)) and focus.id == window.id

    def start_with_window(self, run):
        window = self.desktop.wait_for_window("Meterlo", timeout=60)
        self.assertIsNotNone(window, "the main window did not appear; the log:\n" + run.log_text()[-3000:])
        return window

    def test_status_notifier_item(self):
        watcher = StandInWatcher()
        run = ProgramRun()
        try:
            window = self.start_with_window(run)
            wait_until(lambda: watcher.registrations(), "the item never registered with the watcher")
            service = watcher.registrations()[0]
            self.assertRegex(service, r"^org\.kde\.StatusNotifierItem-\d+-1$")
            item = lambda prop: self.bus.prop(service, ITEM_PATH, ITEM_INTERFACE, prop)  # noqa: E731
            self.assertEqual(item("ItemIsMenu"), False)
            self.assertEqual(item("Menu"), MENU_PATH)
            self.assertEqual(item("Status"), "Active")
            self.assertEqual((item("Title"), item("ToolTip")), ("", ("", [], "", "")))
            sizes = [(w, h, len(data)) for w, h, data in item("IconPixmap")]
            self.assertIn((22, 22, 22 * 22 * 4), sizes)

            # The menu as the panel reads it: the two items, in order.
            _, layout = self.bus.call(service, MENU_PATH, "com.canonical.dbusmenu", "GetLayout",
                                      GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
            children = [(child[0], child[1].get("label")) for child in layout[2]]
            self.assertEqual([label for _, label in children], ["Meterlo 열기", "종료"])

            activate = lambda method: self.bus.call(service, ITEM_PATH, ITEM_INTERFACE, method,  # noqa: E731
                                                    GLib.Variant("(ii)", (0, 0)))
            # A panel that draws no menu of its own asks for ours.
            self.bus.call(service, ITEM_PATH, ITEM_INTERFACE, "ContextMenu", GLib.Variant("(ii)", (60, 40)))
            wait_until(self.popup_menu_shown, "ContextMenu opened no menu")
            self.press_escape()
            wait_until(lambda: not self.popup_menu_shown(), "the menu did not close")
            # Closed, then a left click (Activate) brings it back, focused.
            self.desktop.request_close(window)
            self.assertIsNotNone(self.desktop.wait_for_window("Meterlo", visible=False), "closing did not hide it")
            activate("SecondaryActivate")
            activate("Activate")
            self.assertIsNotNone(self.desktop.wait_for_window("Meterlo"), "Activate did not show the closed window")
            wait_until(lambda: self.focused(window), "the window came back without the focus")
            # Shown and focused: a middle click does nothing, a left click hides it.
            activate("SecondaryActivate")
            activate("Activate")
            self.assertIsNotNone(self.desktop.wait_for_window("Meterlo", visible=False),
                                 "Activate did not hide the focused window")
            self.assertFalse(self.desktop.viewable(window))
            activate("SecondaryActivate")
            self.bus.call(service, ITEM_PATH, ITEM_INTERFACE, "Scroll", GLib.Variant("(is)", (120, "vertical")))
            self.assertIsNone(self.desktop.wait_for_window("Meterlo", visible=True, timeout=1),
                              "a middle click or a scroll showed the window")

            # A panel that restarts gets the item again.
            watcher.stop()
            watcher = StandInWatcher()
            wait_until(lambda: watcher.registrations(), "the item did not register with a new watcher")

            # Quit from the menu: the program ends with 0.
            quit_id = children[1][0]
            self.bus.call(service, MENU_PATH, "com.canonical.dbusmenu", "Event",
                          GLib.Variant("(isvu)", (quit_id, "clicked", GLib.Variant("i", 0), 0)))
            self.assertEqual(run.proc.wait(timeout=30), 0)
        finally:
            run.stop()
            watcher.stop()
        self.assertEqual(toolkit_warnings(run), [])

    def test_xembed_icon_in_a_tray_without_status_notifier(self):
        tray = StandInTray()
        run = ProgramRun()
        try:
            window = self.start_with_window(run)
            wait_until(lambda: tray.docked, "the icon never asked the tray to dock it")
            self.desktop.request_close(window)
            self.assertIsNotNone(self.desktop.wait_for_window("Meterlo", visible=False), "closing did not hide it")
            # The middle button does nothing; the left one shows the window.
            tray.click(2)
            tray.click(1)
            self.assertIsNotNone(self.desktop.wait_for_window("Meterlo"), "a left click did not show the window")
            wait_until(lambda: self.focused(window), "the window came back without the focus")
            # The right button opens the menu and leaves the window as it is.
            tray.click(3)
            wait_until(self.popup_menu_shown, "a right click opened no menu")
            self.assertTrue(self.desktop.viewable(window))
            self.press_escape()
            wait_until(lambda: not self.popup_menu_shown(), "the menu did not close")
            self.assertEqual(len(tray.docked), 1)
        finally:
            code = run.stop()
            tray.stop()
        self.assertEqual(code, 0)
        self.assertEqual(toolkit_warnings(run), [])

    def press_escape(self):
        d = display.Display()
        keycode = d.keysym_to_keycode(0xFF1B)  # XK_Escape
        xtest.fake_input(d, X.KeyPress, keycode)
        xtest.fake_input(d, X.KeyRelease, keycode)
        d.sync()
        d.close()

    def popup_menu_shown(self):
        menu_type = self.desktop.d.intern_atom("_NET_WM_WINDOW_TYPE_POPUP_MENU")
        for w in self.desktop.root.query_tree().children:
            try:
                value = w.get_full_property(self.desktop.d.intern_atom("_NET_WM_WINDOW_TYPE"), Xatom.ATOM)
                if value and menu_type in value.value and self.desktop.viewable(w):
                    return True
            except Exception:
                pass
        return False

    def test_start_in_tray(self):
        """With a tray the window stays hidden and the icon brings it;
        without any, it shows anyway after a while and the log says why."""
        def in_tray(run):
            settings = run.invoke("get_default_settings")
            settings["startInTray"] = True
            run.invoke("save_settings", {"settings": settings})

        tray = StandInTray()
        run = ProgramRun(prepare=in_tray)
        try:
            wait_until(lambda: tray.docked, "the icon never asked the tray to dock it", 60)
            # Past the program's wait for a tray, it still shows nothing.
            self.assertIsNone(self.desktop.wait_for_window("Meterlo", visible=True, timeout=8),
                              "the window showed although a tray holds the icon")
            tray.click(1)
            self.assertIsNotNone(self.desktop.wait_for_window("Meterlo"), "a left click did not show the window")
        finally:
            self.assertEqual(run.stop(), 0)
            tray.stop()
        self.assertNotIn("No tray shows the icon", run.log_text())

        run = ProgramRun(prepare=in_tray)
        try:
            self.assertIsNotNone(self.desktop.wait_for_window("Meterlo", timeout=60),
                                 "without a tray the window never showed")
            self.assertTrue(run.wait_for_log("No tray shows the icon; showing the main window"), run.log_text())
        finally:
            self.assertEqual(run.stop(), 0)
        self.assertEqual(toolkit_warnings(run), [])

    def test_second_launch_hands_over_its_start_up_id(self):
        run = ProgramRun()
        try:
            window = self.start_with_window(run)
            self.desktop.request_close(window)
            self.assertIsNotNone(self.desktop.wait_for_window("Meterlo", visible=False), "closing did not hide it")
            now = x_server_time(self.desktop.d)
            env = dict(run.env, DESKTOP_STARTUP_ID="meterlo-e2e-launch_TIME%d" % now)
            second = subprocess.run([shell.BINARY], env=env, timeout=30, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
            self.assertEqual(second.returncode, 0)
            self.assertIsNotNone(self.desktop.wait_for_window("Meterlo"), "a second launch did not show the window")
            user_time = self.desktop.d.intern_atom("_NET_WM_USER_TIME")

            def stamped():
                value = window.get_full_property(user_time, Xatom.CARDINAL)
                return value is not None and value.value[0] == now

            wait_until(stamped, "the window does not carry the launch's time")
            wait_until(lambda: self.focused(window), "the window came back without the focus")
        finally:
            self.assertEqual(run.stop(), 0)


if __name__ == "__main__":
    shell.BINARY = sys.argv.pop(1)
    shell.INVOKE = sys.argv.pop(1)
    unittest.main(verbosity=2)
